// The quor Python module: patches and compositions over the host's core.
//
// Outputs of rows of numbers come back as read-only NumPy arrays over the
// structure's own doubles; the array holds the rows alive. Every other
// structure comes back as the dicts and lists of its JSON text. The GIL is
// released while the core works, and the core is entered under the process's
// evaluation lock. Objects belong to the thread that made them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/EmbeddedComposition.h"
#include "api/EmbeddedHost.h"
#include "api/EmbeddedPatch.h"
#include "api/EvaluationLock.h"
#include "api/OutputRows.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"

namespace py = pybind11;
using namespace py::literals;

namespace {

using quor::Json;
using quor::api::EmbeddedComposition;
using quor::api::EmbeddedHost;
using quor::api::EmbeddedPatch;
using quor::api::evaluationLock;

struct WrongThread : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string threadText(std::thread::id id) {
    std::ostringstream out;
    out << id;
    return out.str();
}

// Remembers the thread that made an object and refuses every other.
class Owned {
public:
    void check(const char* what) const {
        if (owner_ != std::this_thread::get_id())
            throw WrongThread(std::string(what) + " belongs to the thread that made it (" + threadText(owner_) +
                              "); it was used from thread " + threadText(std::this_thread::get_id()));
    }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

// Made on first use, from QUOR_PLUGIN_PATH or the installed plug-in folder,
// with the GIL held so that it is made once; only read afterwards, so any
// thread may use it.
const EmbeddedHost& host() {
    static std::unique_ptr<EmbeddedHost> made;
    if (!made) {
        std::unique_ptr<EmbeddedHost> opened;
        {
            std::lock_guard lock(evaluationLock());
            opened = EmbeddedHost::open(nullptr, QUOR_EMBED_PLUGIN_RELATIVE_DIR);
        }
        made = std::move(opened);
        for (const std::string& w : made->warnings()) PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1);
    }
    return *made;
}

void warn(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();
}

// Runs work in the core: without the GIL, under the evaluation lock.
template <class Work>
void inCore(Work&& work) {
    py::gil_scoped_release released;
    std::lock_guard lock(evaluationLock());
    work();
}

// A core object that is destroyed under the evaluation lock, from whatever
// thread drops the last Python reference.
template <class T>
struct LockedDelete {
    void operator()(T* object) const {
        std::lock_guard lock(evaluationLock());
        delete object;
    }
};
template <class T>
using CorePtr = std::unique_ptr<T, LockedDelete<T>>;

// One published output, read in the core: its rows, or else its JSON text.
// Rows not handed to an array are released under the lock.
struct ReadOutput {
    std::optional<quor::api::OutputRows> rows;
    std::string json;

    ReadOutput() = default;
    ReadOutput(std::optional<quor::api::OutputRows> r, std::string j) : rows(std::move(r)), json(std::move(j)) {}
    ReadOutput(ReadOutput&&) noexcept = default;
    ReadOutput& operator=(ReadOutput&&) noexcept = default;
    ~ReadOutput() {
        if (rows && rows->owner) {
            std::lock_guard lock(evaluationLock());
            rows->owner = nullptr;
        }
    }
};

ReadOutput readOutput(const NSObject* value) {
    ReadOutput out{quor::api::outputRows(value), {}};
    if (!out.rows) quor::appendJson(out.json, value, 0);
    return out;
}

py::object toPython(ReadOutput&& output) {
    if (!output.rows) return py::module_::import("json").attr("loads")(output.json);
    quor::api::OutputRows& rows = *output.rows;
    auto* keep = new Ref<NSObject>(std::move(rows.owner));
    py::capsule base(keep, [](void* p) { LockedDelete<Ref<NSObject>>()(static_cast<Ref<NSObject>*>(p)); });
    const auto count = static_cast<py::ssize_t>(rows.count), width = static_cast<py::ssize_t>(rows.width);
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    py::array_t<double> array = rows.width == 1
                                    ? py::array_t<double>({count}, {item}, rows.values, base)
                                    : py::array_t<double>({count, width}, {width * item, item}, rows.values, base);
    array.attr("flags").attr("writeable") = false;
    return array;
}

// A Python value as the text after "PORT=" on the command line.
std::string assignmentText(const py::handle& value) {
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "1" : "0";
    const py::module_ numbers = py::module_::import("numbers");
    if (py::isinstance(value, numbers.attr("Number"))) return py::str(value).cast<std::string>();
    return py::module_::import("json")
        .attr("dumps")(value, "default"_a = py::cpp_function([](py::object o) { return o.attr("tolist")(); }))
        .cast<std::string>();
}

// A Python value as a constant in a composition file.
Json constantJson(const py::handle& value, const std::string& where) {
    if (py::isinstance<py::str>(value)) return Json(value.cast<std::string>());
    if (py::isinstance<py::bool_>(value)) return Json(value.cast<bool>());
    if (py::isinstance<py::int_>(value)) {
        const std::string text = py::str(value).cast<std::string>();
        return quor::parseJson(text, where);
    }
    if (py::isinstance<py::float_>(value)) return Json(value.cast<double>());
    const py::module_ numbers = py::module_::import("numbers");
    if (py::isinstance(value, numbers.attr("Integral")))
        return quor::parseJson(py::str(value).cast<std::string>(), where);
    if (py::isinstance(value, numbers.attr("Real")))
        return Json(py::reinterpret_borrow<py::object>(value).cast<double>());
    return quor::parseJson(assignmentText(value), where);
}

class Patch : Owned {
public:
    Patch(const std::string& name, const py::kwargs& inputs) {
        const quor::PatchClass& patchClass = host().registry().get(name);
        std::vector<std::string> assignments;
        for (const auto& [port, value] : inputs)
            assignments.push_back(py::str(port).cast<std::string>() + "=" + assignmentText(value));
        std::vector<std::string> warnings;
        inCore([&] {
            patch_.reset(new EmbeddedPatch(patchClass));
            patch_->assignTexts(assignments, warnings);
        });
        warn(warnings);
    }

    py::object call(double time) {
        check("this quor.Patch");
        ReadOutput output;
        inCore([&] {
            patch_->evaluate(time);
            output = readOutput(patch_->output());
        });
        return toPython(std::move(output));
    }

    std::string name() const { return patch_->instance().patchClass().displayName; }

private:
    CorePtr<EmbeddedPatch> patch_;
};

class Composition : Owned {
public:
    explicit Composition(const std::string& path) {
        const quor::PatchRegistry& registry = host().registry();
        std::vector<std::string> warnings;
        inCore([&] { composition_.reset(EmbeddedComposition::fromFile(path, registry, warnings).release()); });
        warn(warnings);
    }

    void set(const std::string& patchPort, const py::object& value) {
        check("this quor.Composition");
        const Json constant = constantJson(value, patchPort);
        std::vector<std::string> warnings;
        inCore([&] { composition_->set(patchPort, constant, warnings); });
        warn(warnings);
    }

    py::dict call(double time) {
        check("this quor.Composition");
        std::vector<std::pair<std::string, ReadOutput>> outputs;
        inCore([&] {
            composition_->evaluate(time);
            for (const auto& out : composition_->outputs()) outputs.emplace_back(out.name, readOutput(out.value));
        });
        py::dict result;
        for (auto& [name, output] : outputs) result[py::str(name)] = toPython(std::move(output));
        return result;
    }

    std::vector<std::string> outputs() const {
        check("this quor.Composition");
        std::vector<std::string> names;
        for (const auto& o : composition_->composition().outputs) names.push_back(o.text);
        return names;
    }

private:
    CorePtr<EmbeddedComposition> composition_;
};

// The frames of a composition over a duration: (time, {output: value}).
class Frames : Owned {
public:
    Frames(py::object composition, double duration, double fps)
        : composition_(std::move(composition)), times_(quor::frameTimes(std::nullopt, duration, fps)) {}

    py::tuple next() {
        check("this frame iterator");
        if (next_ >= times_.size()) throw py::stop_iteration();
        const double time = times_[next_++];
        return py::make_tuple(time, composition_.cast<Composition&>().call(time));
    }

    std::size_t size() const { return times_.size(); }

private:
    py::object composition_;
    std::vector<double> times_;
    std::size_t next_ = 0;
};

py::object optionalNumber(const std::optional<double>& value) {
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

py::dict patches() {
    py::dict result;
    for (const auto& c : host().registry().classes()) {
        py::list ports;
        for (const quor::PortInfo& p : c->ports) {
            py::dict port("key"_a = p.key, "name"_a = p.displayName, "direction"_a = p.isInput() ? "input" : "output",
                          "kind"_a = quor::kindName(p.kind));
            port["default"] = p.defaultValue && p.kind == QCPortKind::Index ? py::object(py::int_(p.defaultIndex()))
                                                                            : optionalNumber(p.defaultValue);
            port["minimum"] = optionalNumber(p.minimum);
            port["maximum"] = optionalNumber(p.maximum);
            port["menu"] = py::cast(p.menuItems);
            ports.append(port);
        }
        result[py::str(c->displayName)] = py::dict("class"_a = c->className, "bundle"_a = c->bundleName,
                                                   "description"_a = c->description, "ports"_a = ports);
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(quor, m) {
    m.doc() = "Run quor patches and compositions; outputs come back as NumPy arrays.";
    m.attr("__version__") = QUOR_VERSION;

    static py::exception<quor::UsageError> usageError(m, "UsageError", PyExc_ValueError);
    static py::exception<quor::EvaluationError> evaluationError(m, "EvaluationError", PyExc_RuntimeError);
    static py::exception<WrongThread> threadError(m, "ThreadError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const quor::UsageError& e) {
            PyErr_SetString(usageError.ptr(), e.what());
        } catch (const quor::EvaluationError& e) {
            PyErr_SetString(evaluationError.ptr(), e.what());
        } catch (const NSException& e) {
            PyErr_SetString(evaluationError.ptr(), e.what());
        } catch (const WrongThread& e) {
            PyErr_SetString(threadError.ptr(), e.what());
        }
    });

    m.def("patches", &patches, "The loaded patches by display name, with their class, bundle, description and ports.");
    m.def(
        "plugin_path",
        [] {
            std::vector<std::string> folders;
            for (const auto& f : host().folders()) folders.push_back(f.string());
            return folders;
        },
        "The plug-in folders the patches were loaded from.");
    m.def(
        "_live_objects",
        [] {
            std::lock_guard lock(evaluationLock());
            return NSObject::liveObjectCount();
        },
        "Objects alive in the process (for leak checks).");

    py::class_<Patch>(m, "Patch", "One patch instance; its inputs are given as keyword arguments, by port key or name.")
        .def(py::init<const std::string&, const py::kwargs&>(), "name"_a)
        .def("__call__", &Patch::call, "time"_a = 0.0, "Evaluates the patch at time and answers its output.")
        .def_property_readonly("name", &Patch::name);

    py::class_<Composition>(m, "Composition", "A composition file, evaluated as `quor run` evaluates it.")
        .def(py::init<const std::string&>(), "path"_a)
        .def("set", &Composition::set, "input"_a, "value"_a, "Sets the constant of \"patch.port\".")
        .def("__call__", &Composition::call, "time"_a = 0.0, "Evaluates one frame; answers {output: value}.")
        .def(
            "frames",
            [](py::object self, double duration, double fps) {
                self.cast<Composition&>().outputs();  // the owning thread only
                return Frames(self, duration, fps);
            },
            "duration"_a, "fps"_a, "The frames of `quor run --duration --fps`: (time, {output: value}).")
        .def_property_readonly("outputs", &Composition::outputs);

    py::class_<Frames>(m, "Frames")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Frames::next)
        .def("__len__", &Frames::size);
}
