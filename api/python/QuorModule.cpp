// quor._quor: the core of the quor Python package, over the host's core.
//
// Outputs of rows of numbers come back as read-only NumPy arrays over the
// structure's own doubles; the array holds the rows alive. Every other
// structure comes back as the dicts and lists of its JSON text. Inputs given
// as arrays of numbers are copied once into rows of doubles; other Python
// values become the JSON values a composition file would hold. The GIL is
// released while the core works, and the core is entered under the process's
// evaluation lock. Patches and compositions belong to the thread that made
// them; a host is only read once opened, so any thread may use it.
//
// The package's Python layer (quor/__init__.py and its neighbours) gives these
// classes their public names, signatures and documentation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/EmbeddedComposition.h"
#include "api/EmbeddedHost.h"
#include "api/EmbeddedPatch.h"
#include "api/EvaluationLock.h"
#include "api/IsolatedHost.h"
#include "api/MacroPatch.h"
#include "api/OutputRows.h"
#include "api/python/FramePicture.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/PortAssignment.h"
#include "host/core/StructureConversion.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"
#include "platform/ShortestText.h"

namespace py = pybind11;
using namespace py::literals;

namespace {

using quor::Json;
using quor::PortInfo;
using quor::UsageError;
using quor::api::EmbeddedComposition;
using quor::api::EmbeddedHost;
using quor::api::EmbeddedPatch;
using quor::api::IsolatedComposition;
using quor::api::IsolatedHost;
using quor::api::IsolatedOutput;
using quor::api::IsolatedPatch;
using quor::api::MacroPatch;
using quor::api::evaluationLock;

struct WrongThread : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A Python TypeError raised from the core's side of the module.
struct WrongType : std::runtime_error {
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

// quor.QuorWarning, made with the module.
PyObject* quorWarning = nullptr;

void warn(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        if (PyErr_WarnEx(quorWarning, w.c_str(), 2) != 0) throw py::error_already_set();
}

// The ident of the interpreter's main thread, the one that finalises it.
unsigned long mainThread = 0;

bool interpreterEnding() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// True while the interpreter ends, for every thread but the one ending it.
bool endingAround() noexcept { return interpreterEnding() && PyThread_get_thread_ident() != mainThread; }

// Takes the GIL back after work in the core. A thread that comes back while
// the interpreter ends would be stopped inside PyEval_RestoreThread by an
// unwinding that may not cross a noexcept frame (and that would drop its
// Python objects without the GIL): it waits here instead, holding no lock,
// until the process is gone.
void takeGilBack(PyThreadState* state) {
    if (endingAround())
        for (;;) ::pause();
    PyEval_RestoreThread(state);
}

// Runs work in the core: without the GIL, under the evaluation lock. Work on
// an isolated host's objects (inWorker) touches no platform object here and
// takes no lock, so isolated hosts on different threads run in parallel; a
// signal whose handler raises (Ctrl-C) stops it and is raised.
template <class Work>
void inCore(Work&& work, bool inWorker = false) {
    PyThreadState* state = PyEval_SaveThread();
    bool interrupted = false;
    try {
        std::unique_lock<quor::api::EvaluationLock> lock;
        if (!inWorker) lock = std::unique_lock(evaluationLock());
        work();
    } catch (const quor::api::CallInterrupted&) {
        interrupted = true;
    } catch (...) {
        takeGilBack(state);
        throw;
    }
    takeGilBack(state);
    if (interrupted) {
        if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

// Asked while an isolated call waits: on the main thread, runs the pending
// signal handlers; true when one raised (Ctrl-C's KeyboardInterrupt).
bool signalRaised() {
    if (PyThread_get_thread_ident() != mainThread || interpreterEnding()) return false;
    const PyGILState_STATE held = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(held);
    return raised;
}

// A core object that is destroyed under the evaluation lock, from whatever
// thread drops the last Python reference. While the interpreter ends, one
// that another thread's work in the core holds up is left for the process's
// end to reclaim, so that the end never waits on a bundle.
template <class T>
struct LockedDelete {
    void operator()(T* object) const {
        if (interpreterEnding()) {
            if (!evaluationLock().try_lock()) return;
            std::lock_guard lock(evaluationLock(), std::adopt_lock);
            delete object;
            return;
        }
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
    char scalar = 0;  // 'n' a number output, 'i' an index output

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
    if (const auto* n = as<NSNumber>(value)) {
        ReadOutput out;
        out.scalar = n->kind() == NSNumber::Kind::UnsignedInteger ? 'i' : 'n';
        quor::appendJson(out.json, value, 0);
        return out;
    }
    ReadOutput out{quor::api::outputRows(value), {}};
    if (!out.rows) quor::appendJson(out.json, value, 0);
    return out;
}

// A number output as a float, an index output as an int, from the JSON text
// (the shortest round trip; NaN and the infinities as strings).
py::object scalarToPython(char kind, const std::string& json) {
    if (kind == 'i') return py::int_(py::module_::import("builtins").attr("int")(json));
    if (json == "\"NaN\"") return py::float_(std::numeric_limits<double>::quiet_NaN());
    if (json == "\"Infinity\"") return py::float_(std::numeric_limits<double>::infinity());
    if (json == "\"-Infinity\"") return py::float_(-std::numeric_limits<double>::infinity());
    return py::float_(py::module_::import("builtins").attr("float")(json));
}

py::object toPython(ReadOutput&& output) {
    if (output.scalar) return scalarToPython(output.scalar, output.json);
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

// An output an isolated host's worker formatted: its rows copied into an
// array of their own, or else its JSON text.
py::object toPython(IsolatedOutput&& output) {
    if (output.scalar) return scalarToPython(output.scalar, output.json);
    if (!output.hasRows) return py::module_::import("json").attr("loads")(output.json);
    auto* rows = new std::vector<double>(std::move(output.rows));
    py::capsule base(rows, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    const auto count = static_cast<py::ssize_t>(output.count), width = static_cast<py::ssize_t>(output.width);
    py::array_t<double> array = output.width == 1 ? py::array_t<double>({count}, rows->data(), base)
                                                  : py::array_t<double>({count, width}, rows->data(), base);
    array.attr("flags").attr("writeable") = false;
    return array;
}

// A picture as render() answers it: the PNG's bytes, or its pixels as an
// (height, width, 4) array of RGBA bytes.
py::object toPython(quor::api::FramePicture&& picture, bool png) {
    if (png) return py::bytes(picture.png);
    const quor::Image& image = picture.image;
    py::array_t<std::uint8_t> rgba({static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width),
                                    py::ssize_t{4}});
    std::uint8_t* at = rgba.mutable_data();
    for (const std::uint32_t p : image.pixels) {
        *at++ = static_cast<std::uint8_t>(p >> 16);
        *at++ = static_cast<std::uint8_t>(p >> 8);
        *at++ = static_cast<std::uint8_t>(p);
        *at++ = static_cast<std::uint8_t>(p >> 24);
    }
    return rgba;
}

// The Seed input of a patch instance, which render's legend shows.
std::optional<std::uint64_t> seedOf(const quor::PatchInstance& instance) {
    const PortInfo* port = instance.patchClass().findPort("Seed");
    if (port == nullptr || !port->isInput() || port->kind != QCPortKind::Index) return std::nullopt;
    return instance.value(*port).index;
}

const char* const kRenderInProcess =
    ": render draws in this process, and an isolated host keeps its outputs' structures in its worker; "
    "draw them with a host that is not isolated";

// ---- Python values as the core takes them ----

std::string typeName(const py::handle& value) {
    const py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    const std::string module = py::str(type.attr("__module__")).cast<std::string>();
    const std::string name = py::str(type.attr("__qualname__")).cast<std::string>();
    return module == "builtins" ? name : module + "." + name;
}

// Held for the life of the process and never released: the interpreter may
// be gone when static objects are destroyed.
const py::module_& numbersModule() {
    static const py::module_* numbers = new py::module_(py::module_::import("numbers"));
    return *numbers;
}
const py::module_& abcModule() {
    static const py::module_* abc = new py::module_(py::module_::import("collections.abc"));
    return *abc;
}

bool isInteger(const py::handle& v) {
    return !py::isinstance<py::bool_>(v) &&
           (PyLong_Check(v.ptr()) || py::isinstance(v, numbersModule().attr("Integral")));
}
bool isReal(const py::handle& v) {
    return PyFloat_Check(v.ptr()) || py::isinstance(v, numbersModule().attr("Real"));
}
bool isText(const py::handle& v) { return PyUnicode_Check(v.ptr()); }
bool isBytesLike(const py::handle& v) {
    return PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr()) || PyMemoryView_Check(v.ptr());
}
bool isMapping(const py::handle& v) {
    return PyDict_Check(v.ptr()) || py::isinstance(v, abcModule().attr("Mapping"));
}
bool isSequence(const py::handle& v) {
    return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()) ||
           (!isText(v) && !isBytesLike(v) && py::isinstance(v, abcModule().attr("Sequence")));
}
// Anything NumPy reads as an array without guessing: an ndarray, an object
// with the buffer protocol, or one that offers __array__ or the array
// interface. A memoryview is one too.
bool isArrayLike(const py::handle& v) {
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr())) return false;
    return py::isinstance<py::array>(v) || PyObject_CheckBuffer(v.ptr()) || py::hasattr(v, "__array__") ||
           py::hasattr(v, "__array_interface__");
}

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(a.shape(i)) + (a.ndim() == 1 ? "," : "");
    return text + ")";
}

const char* const kStructureTypes =
    "a structure: an array of numbers of shape (N,) or (N, 3) (a NumPy array or any buffer), a list, a tuple, a "
    "dict, or its JSON text";
const char* const kConstantTypes = "a bool, an int, a float, a str, a list, a tuple, a dict or an array of numbers";

// An array-like as an array NumPy can read; raises WrongType for one whose
// numbers are not real.
py::array asArray(const py::handle& value, const std::string& where, const char* accepted) {
    const py::module_ numpy = py::module_::import("numpy");
    if (py::isinstance(value, numpy.attr("ma").attr("MaskedArray")))
        throw WrongType(where + ": expected " + accepted + ", got a masked array, whose mask a port cannot hold; " +
                        "give a.filled(value) or a.compressed()");
    py::array array = numpy.attr("asarray")(value);
    const char kind = array.dtype().kind();
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return array;
    if (kind == 'U' || kind == 'O') return array;  // read member by member, as a list
    throw WrongType(where + ": expected " + accepted + ", got " + typeName(value) + " of dtype " +
                    py::str(array.dtype()).cast<std::string>());
}

using ContiguousDoubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The array as C-contiguous doubles, copied only when it is not already.
// NumPy's own error (MemoryError for a copy that does not fit) is raised as
// it is; ContiguousDoubles::ensure would clear it.
ContiguousDoubles contiguousDoubles(const py::array& array) { return ContiguousDoubles(array); }

Json numberJson(double v) {
    // JSON has no NaN nor infinities; the core reads these strings as them.
    if (std::isnan(v)) return Json("NaN");
    if (std::isinf(v)) return Json(v > 0 ? "Infinity" : "-Infinity");
    return Json(v);
}

Json integerJson(const py::handle& value, const std::string& where) {
    int overflow = 0;
    const py::int_ whole(py::reinterpret_borrow<py::object>(value));
    const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return Json(v);
    PyErr_Clear();
    return quor::parseJson(py::str(py::handle(whole)).cast<std::string>(), where);  // beyond 64 bits, exactly as written
}

// A Python value as the JSON value a composition file would hold. Raises
// WrongType naming where and the accepted types for anything else.
Json jsonOf(const py::handle& value, const std::string& where, const char* accepted, int depth = 0) {
    if (depth > quor::kMaxJsonDepth)
        throw UsageError(where + ": nested deeper than " + std::to_string(quor::kMaxJsonDepth) + " levels");
    if (py::isinstance<py::bool_>(value)) return Json(value.cast<bool>());
    if (isInteger(value)) return integerJson(value, where);
    if (isReal(value)) return numberJson(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
    if (isText(value)) return Json(value.cast<std::string>());
    if (isMapping(value)) {
        Json object = Json::object();
        for (const py::handle key : py::iter(value)) {
            if (!isText(key))
                throw WrongType(where + ": a dict's keys must be str, got " + typeName(key) + " (" +
                                py::repr(key).cast<std::string>() + ")");
            const std::string k = key.cast<std::string>();
            object[k] = jsonOf(value[key], where + " member \"" + k + "\"", accepted, depth + 1);
        }
        return object;
    }
    if (isSequence(value)) {
        Json array = Json::array();
        std::size_t i = 0;
        for (const py::handle item : py::iter(value))
            array.push_back(jsonOf(item, where + " member " + std::to_string(i++), accepted, depth + 1));
        return array;
    }
    if (isArrayLike(value)) {
        py::array array = asArray(value, where, accepted);
        const char kind = array.dtype().kind();
        if (kind == 'U' || kind == 'O') return jsonOf(array.attr("tolist")(), where, accepted, depth);
        if (array.ndim() == 0) return jsonOf(array.attr("item")(), where, accepted, depth);
        const ContiguousDoubles doubles = contiguousDoubles(array);
        const double* at = doubles.data();
        // Nested arrays, row after row, as tolist would give them.
        auto build = [&](auto&& self, py::ssize_t dimension) -> Json {
            Json out = Json::array();
            for (py::ssize_t i = 0; i < doubles.shape(dimension); ++i)
                out.push_back(dimension + 1 == doubles.ndim() ? numberJson(*at++) : self(self, dimension + 1));
            return out;
        };
        return build(build, 0);
    }
    throw WrongType(where + ": expected " + accepted + ", got " + typeName(value));
}

// ---- The host ----

py::object optionalNumber(const std::optional<double>& value) {
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// A valid Python name for a display name: lower case, each run of other
// characters one underscore ("Lerp position" -> "lerp_position").
std::string snakeName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

py::dict portDict(const PortInfo& p) {
    py::dict port("key"_a = p.key, "name"_a = p.displayName, "direction"_a = p.isInput() ? "input" : "output",
                  "kind"_a = quor::kindName(p.kind));
    port["default"] = p.defaultValue && p.kind == QCPortKind::Index ? py::object(py::int_(p.defaultIndex()))
                                                                    : optionalNumber(p.defaultValue);
    port["minimum"] = optionalNumber(p.minimum);
    port["maximum"] = optionalNumber(p.maximum);
    port["menu"] = py::cast(p.menuItems);
    port["keyword"] = snakeName(p.displayName);
    return port;
}

class Host : Owned {
public:
    Host(const std::optional<std::string>& pluginPath, const std::optional<std::string>& installedRelative,
         bool isolated, std::optional<double> timeout) {
        // The GIL stays held: a host is opened once, and before anything uses it.
        std::lock_guard lock(evaluationLock());
        const std::string relative = installedRelative.value_or(QUOR_EMBED_PLUGIN_RELATIVE_DIR);
        host_ = EmbeddedHost::open(pluginPath ? pluginPath->c_str() : nullptr, relative.c_str());
        if (isolated) {
            isolated_.reset(new IsolatedHost(*host_));
            isolated_->setTimeLimit(timeout.value_or(0));
            isolated_->setInterruptionCheck(signalRaised);
        }
    }

    const quor::PatchRegistry& registry() const noexcept { return host_->registry(); }
    // The worker host, checked to be used from the thread that made it; null
    // for a host that evaluates in process.
    IsolatedHost* isolated() const {
        if (!isolated_) return nullptr;
        check("this isolated quor.Host and what is made from it");
        if (forkedAway())
            throw UsageError("this isolated quor.Host was made in process " + std::to_string(madeIn_) +
                             ", whose worker it talks to; after a fork, make a new Host in this process");
        return isolated_.get();
    }
    // True in a child forked after the worker's host was made: the worker and
    // its pipes are the parent's, so the child neither uses nor stops them.
    bool forkedAway() const noexcept { return isolated_ && ::getpid() != madeIn_; }

    ~Host() {
        if (forkedAway()) (void)isolated_.release();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    bool isIsolated() const noexcept { return isolated_ != nullptr; }
    int workerPid() const noexcept { return isolated_ ? isolated_->workerPid() : -1; }

    std::vector<std::string> folders() const {
        std::vector<std::string> folders;
        for (const auto& f : host_->folders()) folders.push_back(f.string());
        return folders;
    }
    std::vector<std::string> warnings() const { return host_->warnings(); }

    py::dict patches() const {
        py::dict result;
        for (const auto& c : registry().classes()) {
            py::list ports;
            for (const PortInfo& p : c->ports) ports.append(portDict(p));
            result[py::str(c->displayName)] = py::dict("class"_a = c->className, "bundle"_a = c->bundleName,
                                                       "description"_a = c->description, "ports"_a = ports);
        }
        return result;
    }

private:
    std::unique_ptr<EmbeddedHost> host_;  // only read once made
    CorePtr<IsolatedHost> isolated_;      // its worker, for a host that evaluates out of process
    pid_t madeIn_ = ::getpid();
};

// ---- Patches ----

// A port of a patch class by its key, its display name or the snake_case
// form of its display name, in that order. Raises the command line's
// unknown-port UsageError for none, and UsageError when two ports share the
// snake_case name.
const PortInfo& portNamed(const quor::PatchClass& patchClass, const std::string& name) {
    if (const PortInfo* p = patchClass.findPort(name)) return *p;
    const PortInfo* found = nullptr;
    for (const PortInfo& p : patchClass.ports) {
        if (snakeName(p.displayName) != name) continue;
        if (found != nullptr)
            throw UsageError(patchClass.displayName + ": \"" + name + "\" names both \"" + found->displayName +
                             "\" (" + found->key + ") and \"" + p.displayName + "\" (" + p.key +
                             "); give the key or the display name");
        found = &p;
    }
    return found != nullptr ? *found : patchClass.port(name);
}

// One input value, converted with the GIL held and set in the core.
struct PendingInput {
    const PortInfo* port = nullptr;
    std::string given;  // the name it was given by
    py::object original;  // the value as given
    enum class Form { Text, Json, Numbers, Points } form = Form::Text;
    std::string text;
    Json json;
    ContiguousDoubles numbers;  // (N,) or (N, 3) doubles, held until copied
};

// An int or a real number (never a bool: True is not a seed) as its text.
std::string numberText(const py::handle& value) {
    if (isInteger(value)) return py::str(py::handle(py::int_(py::reinterpret_borrow<py::object>(value)))).cast<std::string>();
    return quor::shortestText(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
}

PendingInput pendingInput(const quor::PatchClass& patchClass, const std::string& patchName, const std::string& name,
                          const py::handle& value) {
    PendingInput in;
    in.port = &portNamed(patchClass, name);
    in.given = name;
    in.original = py::reinterpret_borrow<py::object>(value);
    const PortInfo& port = *in.port;
    const std::string where = patchName + "." + port.displayName;
    if (!port.isInput()) throw UsageError(where + ": is an output port and takes no value");
    if (port.kind != QCPortKind::StructureIn) {
        if (isText(value)) {
            in.text = value.cast<std::string>();
        } else if (!py::isinstance<py::bool_>(value) && (isInteger(value) || isReal(value))) {
            in.text = numberText(value);
        } else {
            throw WrongType(where + ": expected " +
                            (port.kind == QCPortKind::Index
                                 ? std::string(port.isMenu() ? "an int or a menu item (a str)" : "an int")
                                 : std::string("a number (an int or a float)")) +
                            (port.isMenu() ? "" : " or its text (a str)") + ", got " + typeName(value));
        }
        return in;
    }
    if (isText(value)) {
        in.text = value.cast<std::string>();  // JSON text or "@FILE", as on the command line
        return in;
    }
    if (isArrayLike(value)) {
        py::array array = asArray(value, where, kStructureTypes);
        const char kind = array.dtype().kind();
        const bool numeric = kind != 'U' && kind != 'O';
        if (numeric && (array.ndim() == 1 || (array.ndim() == 2 && array.shape(1) == 3))) {
            in.form = array.ndim() == 1 ? PendingInput::Form::Numbers : PendingInput::Form::Points;
            in.numbers = contiguousDoubles(array);  // no copy for C-contiguous float64
            return in;
        }
        if (numeric && array.ndim() == 2)  // a fourth column, say, would be dropped as JSON
            throw UsageError(where + ": expected an array of numbers of shape (N,) or (N, 3), got shape " +
                             shapeText(array));
        if (numeric && array.ndim() == 0)
            throw WrongType(where + ": expected " + kStructureTypes + ", got a 0-dimensional " + typeName(value));
        if (numeric && array.ndim() > 2)
            throw WrongType(where + ": expected " + kStructureTypes + ", got " + typeName(value) + " of shape " +
                            shapeText(array));
    } else if (!isSequence(value) && !isMapping(value)) {
        throw WrongType(where + ": expected " + kStructureTypes + ", got " + typeName(value));
    }
    in.form = PendingInput::Form::Json;
    in.json = jsonOf(value, where, kStructureTypes);
    return in;
}

// Rows of doubles copied from a contiguous (N,) or (N, 3) array.
Ref<NSArray> rowsInput(const ContiguousDoubles& numbers, bool points) {
    Ref<NSArray> keys;
    if (points) keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                      NSString::stringWithUTF8String("Z"));
    Ref<quor::NumberRows> rows = quor::NumberRows::make(static_cast<std::size_t>(numbers.shape(0)), keys.get());
    if (const std::size_t bytes = rows->valueBytes(); bytes != 0) std::memcpy(rows->row(0), numbers.data(), bytes);
    return quor::inputStructureOfRows(std::move(rows));
}

class Patch : Owned {
public:
    // A name ending in ".json" that no class has is a macro file.
    Patch(py::object host, const std::string& name) : host_(std::move(host)) {
        const quor::PatchRegistry& registry = host_.cast<const Host&>().registry();
        IsolatedHost* isolated = host_.cast<const Host&>().isolated();
        if (registry.find(name) == nullptr && quor::namesMacroFile(name)) {
            if (isolated != nullptr)
                throw UsageError(name + ": a macro file is not made a patch on an isolated host; open it as a quor.Composition");
            std::vector<std::string> warnings;
            inCore([&] {
                macro_.reset(new MacroPatch(name, registry, warnings));
                source_ = std::filesystem::absolute(name).lexically_normal().string();
                class_ = &macro_->patchClass();
            });
            warn(warnings);
            return;
        }
        class_ = &registry.get(name);
        inCore(
            [&] {
                if (isolated != nullptr)
                    isolated_.reset(new IsolatedPatch(*isolated, class_->displayName));
                else
                    patch_.reset(new EmbeddedPatch(*class_));
            },
            isolated != nullptr);
    }

    // The owning thread only; on an isolated host, its process only.
    void checkUse() const {
        check("this quor.Patch");
        if (isolated_) host_.cast<const Host&>().isolated();
    }

    // In a forked child, the worker's objects are the parent's to release.
    ~Patch() {
        if (isolated_ && host_.cast<const Host&>().forkedAway()) (void)isolated_.release();
    }
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    // Sets every input given, or none: a refused value, a warning raised as
    // an error or a copy beyond memory leaves the patch as it was. Inputs
    // are named by key, display name or snake_case name.
    void assign(const py::dict& inputs) {
        checkUse();
        const std::string patchName = class_->displayName;
        std::vector<PendingInput> pending;
        std::map<const PortInfo*, std::string> given;
        for (const auto& [name, value] : inputs) {
            if (!isText(name)) throw WrongType("input names must be str, got " + typeName(name));
            pending.push_back(pendingInput(*class_, patchName, name.cast<std::string>(), value));
            const PendingInput& in = pending.back();
            const auto [at, fresh] = given.emplace(in.port, in.given);
            if (!fresh)
                throw UsageError(patchName + "." + in.port->displayName + ": given twice (as \"" + at->second +
                                 "\" and \"" + in.given + "\")");
        }
        std::vector<std::string> warnings;
        if (isolated_) {
            assignIsolated(pending, warnings);
            warn(warnings);
            return;
        }
        if (macro_) {
            assignMacro(pending, warnings);
            return;
        }
        // First every value that can be refused or warned about, then the
        // warnings (which may be errors), then the arrays, which only memory
        // can fail. Anything raised on the way puts the inputs back.
        quor::PatchInstance& instance = patch_->instance();
        std::vector<QCPortValue> before;
        auto putBack = [&] {
            for (std::size_t i = 0; i < pending.size(); ++i) restore(instance, *pending[i].port, before[i]);
        };
        inCore([&] {
            for (const PendingInput& in : pending) before.push_back(instance.value(*in.port));
            try {
                const std::filesystem::path here = std::filesystem::current_path();
                for (const PendingInput& in : pending) {
                    if (in.form == PendingInput::Form::Text)
                        quor::assignFromText(instance, *in.port, in.text, here, warnings);
                    else if (in.form == PendingInput::Form::Json)
                        quor::assignFromJson(instance, *in.port, in.json, here, warnings);
                }
            } catch (...) {
                putBack();
                throw;
            }
        });
        try {
            warn(warnings);
        } catch (...) {
            inCore(putBack);
            throw;
        }
        // Every copy is made before any is set, so that running out of
        // memory changes nothing either.
        inCore([&] {
            std::vector<std::pair<const PortInfo*, Ref<NSArray>>> rows;
            try {
                for (const PendingInput& in : pending)
                    if (in.form == PendingInput::Form::Numbers || in.form == PendingInput::Form::Points)
                        rows.emplace_back(in.port, rowsInput(in.numbers, in.form == PendingInput::Form::Points));
            } catch (...) {
                putBack();
                throw;
            }
            for (auto& [port, structure] : rows) instance.setStructure(*port, std::move(structure));
        });
    }

    // The value an input holds now: an int for an index, a float for a
    // number, the structure as an output would come back (None when unset).
    py::object value(const std::string& name) const {
        checkUse();
        const PortInfo& port = portNamed(*class_, name);
        if (isolated_)
            throw UsageError(class_->displayName + "." + port.displayName +
                             ": the inputs of a patch on an isolated host stay in its worker and are not read back");
        if (!port.isInput())
            throw UsageError(class_->displayName + "." + port.displayName +
                             ": is the output port; call the patch for its value");
        const QCPortValue& v = inputValue(port);
        if (port.kind == QCPortKind::Index) return py::int_(v.index);
        if (port.kind == QCPortKind::Number) return py::float_(v.number);
        if (!v.object) return py::none();
        ReadOutput out;
        inCore([&] { out = readOutput(v.object.get()); });
        return toPython(std::move(out));
    }

    // Each input as (keyword, is a structure, shown value), for repr: a
    // structure as its member count. Any thread may ask: the values are read
    // under the evaluation lock, which every change holds, and made Python
    // values after it.
    py::list inputs() const {
        py::list result;
        if (isolated_) {  // what was given, in the order given; changed only with the GIL held
            for (const auto& [keyword, structure, shown, original] : given_)
                result.append(py::make_tuple(keyword, structure, shown));
            return result;
        }
        struct Shown {
            std::string keyword;
            const PortInfo* port;
            std::uint64_t index = 0;
            double number = 0;
            std::optional<std::size_t> members;
        };
        std::vector<Shown> shown;
        {
            std::lock_guard lock(evaluationLock());
            for (const PortInfo& port : class_->ports) {
                if (!port.isInput()) continue;
                const std::string keyword = &portNamed(*class_, snakeName(port.displayName)) == &port
                                                ? snakeName(port.displayName)
                                                : port.key;
                const QCPortValue& v = inputValue(port);
                std::optional<std::size_t> members;
                if (v.object) members = static_cast<const NSArray*>(v.object.get())->count();
                shown.push_back({keyword, &port, v.index, v.number, members});
            }
        }
        for (const Shown& s : shown) {
            const PortInfo& port = *s.port;
            py::object value;
            if (port.kind == QCPortKind::Index && port.isMenu() && s.index < port.menuItems.size())
                value = py::str(port.menuItems[s.index]);
            else if (port.kind == QCPortKind::Index)
                value = py::int_(s.index);
            else if (port.kind == QCPortKind::Number)
                value = py::float_(s.number);
            else
                value = s.members ? py::object(py::int_(*s.members)) : py::object(py::none());
            result.append(py::make_tuple(s.keyword, port.kind == QCPortKind::StructureIn, value));
        }
        return result;
    }

    // Every input as (name, value) that assign takes back to the same
    // value: an int, a float, the structure (unset ones left out); on an
    // isolated host, the values as given. Any thread may ask, as for repr:
    // copying and pickling only read.
    py::list settings() const {
        py::list result;
        if (isolated_) {
            for (const auto& [keyword, structure, shown, original] : given_) result.append(py::make_tuple(keyword, original));
            return result;
        }
        struct Held {
            const PortInfo* port;
            QCPortValue value;
            ReadOutput structure;
        };
        std::vector<Held> held;
        {
            std::lock_guard lock(evaluationLock());
            for (const PortInfo& port : class_->ports) {
                if (!port.isInput()) continue;
                const QCPortValue& v = inputValue(port);
                Held h{&port, {v.index, v.number, nullptr}, {}};
                if (port.kind == QCPortKind::StructureIn && v.object) h.structure = readOutput(v.object.get());
                held.push_back(std::move(h));
            }
        }
        for (Held& h : held) {
            if (h.port->kind == QCPortKind::Index)
                result.append(py::make_tuple(h.port->key, py::int_(h.value.index)));
            else if (h.port->kind == QCPortKind::Number)
                result.append(py::make_tuple(h.port->key, py::float_(h.value.number)));
            else if (h.structure.rows || !h.structure.json.empty())
                result.append(py::make_tuple(h.port->key, toPython(std::move(h.structure))));
        }
        return result;
    }

    // What quor render draws of the output at time.
    py::object render(double time, const quor::api::PictureOptions& options, bool png) {
        checkUse();
        if (isolated_) throw UsageError(class_->displayName + kRenderInProcess);
        if (macro_)
            throw UsageError(source_ + ": a macro file is drawn as a composition: quor.Composition(FILE).render()");
        if (class_->structureOutputPort() == nullptr)
            throw UsageError(class_->displayName + " publishes no structure to draw; render draws structure outputs");
        quor::api::FramePicture picture;
        std::vector<std::string> warnings;
        inCore([&] {
            patch_->evaluate(time, warnings);
            picture = quor::api::drawFrame(patch_->output(), patch_->instance().name(), time,
                                           seedOf(patch_->instance()), options, png, warnings);
        });
        warn(warnings);
        return toPython(std::move(picture), png);
    }

    py::object call(double time) {
        checkUse();
        if (isolated_) {
            IsolatedOutput output;
            std::vector<std::string> warnings;
            inCore(
                [&] {
                    isolated_->evaluate(time, warnings);
                    output = isolated_->output();
                },
                true);
            warn(warnings);
            return toPython(std::move(output));
        }
        if (macro_) return callMacro(time);
        ReadOutput output;
        std::vector<std::string> warnings;
        inCore([&] {
            patch_->evaluate(time, warnings);
            output = readOutput(patch_->output());
        });
        warn(warnings);
        return toPython(std::move(output));
    }

    std::string name() const { return class_->displayName; }
    // What makes the patch again: its class's display name, or the macro file.
    std::string source() const { return macro_ ? source_ : class_->displayName; }
    py::list ports() const {
        py::list ports;
        for (const PortInfo& p : class_->ports) ports.append(portDict(p));
        return ports;
    }

private:
    const QCPortValue& inputValue(const PortInfo& port) const {
        return macro_ ? macro_->value(port) : patch_->instance().value(port);
    }

    // A macro file's inputs, all or none: the one-use composition is
    // rebuilt once with every value, and put back when a warning is raised.
    void assignMacro(const std::vector<PendingInput>& pending, std::vector<std::string>& warnings) {
        std::vector<std::pair<std::string, Json>> values;
        for (const PendingInput& in : pending) {
            if (in.form == PendingInput::Form::Text)
                values.emplace_back(in.port->key, MacroPatch::textValue(*in.port, in.text));
            else if (in.form == PendingInput::Form::Json)
                values.emplace_back(in.port->key, in.json);
            else
                values.emplace_back(in.port->key,
                                    jsonOf(in.numbers, class_->displayName + "." + in.port->displayName, kStructureTypes));
        }
        Json before;
        inCore([&] {
            before = macro_->inputs();
            macro_->assignAll(values, warnings);
        });
        try {
            warn(warnings);
        } catch (...) {
            std::vector<std::string> ignored;
            inCore([&] { macro_->restore(std::move(before), ignored); });
            throw;
        }
    }

    // One published output as its value; several as a dict of name -> value.
    py::object callMacro(double time) {
        std::vector<std::pair<std::string, ReadOutput>> outputs;
        std::vector<std::string> warnings;
        inCore([&] {
            macro_->evaluate(time, warnings);
            for (const auto& out : macro_->outputs()) outputs.emplace_back(out.name, readOutput(out.value));
        });
        warn(warnings);
        if (outputs.size() == 1) return toPython(std::move(outputs[0].second));
        py::dict result;
        for (auto& [name, value] : outputs) result[py::str(name)] = toPython(std::move(value));
        return result;
    }

    // On an isolated host: each input in turn, in the worker. A refused value
    // leaves those before it set, as the worker has them.
    void assignIsolated(const std::vector<PendingInput>& pending, std::vector<std::string>& warnings) {
        host_.cast<const Host&>().isolated();  // the owning thread only
        for (const PendingInput& in : pending) {
            Json json = in.json;
            if (in.form == PendingInput::Form::Numbers || in.form == PendingInput::Form::Points)
                json = jsonOf(in.numbers, class_->displayName + "." + in.port->displayName, kStructureTypes);
            inCore(
                [&] {
                    if (in.form == PendingInput::Form::Text)
                        isolated_->assignTexts({in.port->key + "=" + in.text}, warnings);
                    else
                        isolated_->assign(in.port->key, json, warnings);
                },
                true);
            // For repr: a structure as its member count, as in process.
            const bool structure = in.port->kind == QCPortKind::StructureIn;
            py::object shown = in.original;
            if (structure) shown = py::hasattr(in.original, "__len__") && !isText(in.original)
                                       ? py::object(py::int_(py::len(in.original)))
                                       : py::object(py::none());
            const std::string keyword = snakeName(in.port->displayName);
            std::erase_if(given_, [&](const auto& g) { return std::get<0>(g) == keyword; });
            given_.emplace_back(keyword, structure, shown, in.original);
        }
    }

    static void restore(quor::PatchInstance& instance, const PortInfo& port, const QCPortValue& value) {
        instance.setIndex(port, value.index);
        instance.setNumber(port, value.number);
        if (port.kind == QCPortKind::StructureIn)
            instance.setStructure(port, Ref<NSArray>::retain(static_cast<NSArray*>(value.object.get())));
    }

    py::object host_;  // holds the patch class alive
    const quor::PatchClass* class_ = nullptr;
    CorePtr<EmbeddedPatch> patch_;
    CorePtr<IsolatedPatch> isolated_;  // instead of patch_, on an isolated host
    CorePtr<MacroPatch> macro_;        // instead of patch_, for a macro file
    std::string source_;               // the macro file, absolute
    // On an isolated host, for repr and copies: each input given, shown and as given.
    std::vector<std::tuple<std::string, bool, py::object, py::object>> given_;
};

// ---- Compositions ----

class Composition : Owned {
public:
    // From a file (text unset) or from a JSON document given as text or as a
    // Python value; source names it in messages.
    Composition(py::object host, const std::string& source, const std::optional<std::string>& text,
                const py::object& document)
        : host_(std::move(host)) {
        const quor::PatchRegistry& registry = host_.cast<const Host&>().registry();
        IsolatedHost* isolated = host_.cast<const Host&>().isolated();
        std::vector<std::string> warnings;
        std::optional<Json> json;
        if (!document.is_none()) json = jsonOf(document, source, "a dict of JSON values");
        if (isolated != nullptr) {
            inCore(
                [&] {
                    if (json)
                        isolated_.reset(
                            IsolatedComposition::fromText(*isolated, json->dump(), source, warnings).release());
                    else if (text)
                        isolated_.reset(IsolatedComposition::fromText(*isolated, *text, source, warnings).release());
                    else
                        isolated_.reset(IsolatedComposition::fromFile(*isolated, source, warnings).release());
                },
                true);
            warn(warnings);
            return;
        }
        inCore([&] {
            if (json)
                composition_.reset(EmbeddedComposition::fromJson(std::move(*json), source, registry, warnings).release());
            else if (text)
                composition_.reset(EmbeddedComposition::fromText(*text, source, registry, warnings).release());
            else
                composition_.reset(EmbeddedComposition::fromFile(source, registry, warnings).release());
        });
        warn(warnings);
    }

    void checkUse() const {
        check("this quor.Composition");
        if (isolated_) host_.cast<const Host&>().isolated();
    }

    ~Composition() {
        if (isolated_ && host_.cast<const Host&>().forkedAway()) (void)isolated_.release();
    }
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    void set(const std::string& patchPort, const py::object& value) {
        checkUse();
        const Json constant = jsonOf(value, patchPort, kConstantTypes);
        std::vector<std::string> warnings;
        std::optional<Json> before;  // in process: the document to go back to
        inCore(
            [&] {
                if (isolated_) {
                    isolated_->set(patchPort, constant, warnings);
                } else {
                    before = composition_->document();
                    composition_->set(patchPort, constant, warnings);
                }
            },
            isolated_ != nullptr);
        try {
            warn(warnings);
        } catch (...) {  // a warning raised as an error: the composition as it was
            if (before) {
                const quor::PatchRegistry& registry = host_.cast<const Host&>().registry();
                std::vector<std::string> again;
                inCore([&] {
                    const std::string source = composition_->composition().file.string();
                    composition_.reset(EmbeddedComposition::fromJson(std::move(*before), source, registry, again).release());
                });
            }
            throw;
        }
    }

    py::dict call(double time) {
        checkUse();
        if (isolated_) {
            std::vector<IsolatedOutput> outputs;
            std::vector<std::string> warnings;
            inCore(
                [&] {
                    isolated_->evaluate(time, warnings);
                    for (std::size_t k = 0; k < isolated_->outputNames().size(); ++k)
                        outputs.push_back(isolated_->output(k));
                },
                true);
            warn(warnings);
            py::dict result;
            for (std::size_t k = 0; k < outputs.size(); ++k)
                result[py::str(isolated_->outputNames()[k])] = toPython(std::move(outputs[k]));
            return result;
        }
        std::vector<std::pair<std::string, ReadOutput>> outputs;
        std::vector<std::string> warnings;
        inCore([&] {
            composition_->evaluate(time, warnings);
            for (const auto& out : composition_->outputs()) outputs.emplace_back(out.name, readOutput(out.value));
        });
        warn(warnings);
        py::dict result;
        for (auto& [name, output] : outputs) result[py::str(name)] = toPython(std::move(output));
        return result;
    }

    // What quor render draws of one output (the first structure output when
    // none is named) at time.
    py::object render(double time, const std::optional<std::string>& output, const quor::api::PictureOptions& options,
                      bool png) {
        checkUse();
        if (isolated_) throw UsageError("this quor.Composition" + std::string(kRenderInProcess));
        const quor::Composition& c = composition_->composition();
        const std::string file = c.file.filename().string();
        std::optional<std::size_t> chosen;
        std::string known, drawable;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            known += (i ? ", " : "") + c.outputs[i].text;
            if (c.outputs[i].port->kind != QCPortKind::StructureOut) continue;
            drawable += (drawable.empty() ? "" : ", ") + c.outputs[i].text;
            if (!output && !chosen) chosen = i;
        }
        if (c.outputs.empty()) throw UsageError(file + ": publishes no outputs to draw");
        if (output) {
            for (std::size_t i = 0; i < c.outputs.size(); ++i)
                if (c.outputs[i].text == *output) chosen = i;
            if (!chosen) throw UsageError(file + ": no output \"" + *output + "\"; it publishes " + known);
        }
        if (!chosen || c.outputs[*chosen].port->kind != QCPortKind::StructureOut)
            throw UsageError(file + ": " + (chosen ? "\"" + c.outputs[*chosen].text + "\" is not a structure output"
                                                   : std::string("publishes no structure output")) +
                             ", which render does not draw" +
                             (drawable.empty() ? "" : "; structure outputs it can draw: " + drawable));
        const std::size_t k = *chosen;
        quor::api::FramePicture picture;
        std::vector<std::string> warnings;
        inCore([&] {
            composition_->evaluate(time, warnings);
            const quor::CompositionPatch& patch = c.patches[c.outputs[k].patch];
            std::optional<std::uint64_t> seed;
            if (const PortInfo* port = patch.patchClass->findPort("Seed");
                port != nullptr && port->isInput() && port->kind == QCPortKind::Index)
                seed = composition_->input(patch.name + "." + port->key).first->index;
            picture = quor::api::drawFrame(composition_->outputs()[k].value, file + ": " + c.outputs[k].text, time,
                                           seed, options, png, warnings);
        });
        warn(warnings);
        return toPython(std::move(picture), png);
    }

    std::vector<std::string> outputs() const {
        checkUse();
        if (isolated_) return isolated_->outputNames();
        std::vector<std::string> names;
        for (const auto& o : composition_->composition().outputs) names.push_back(o.text);
        return names;
    }

    // The patches as (name, class display name), in the composition's order.
    std::vector<std::pair<std::string, std::string>> patches() const {
        checkUse();
        if (isolated_)
            throw UsageError("the patches of a composition on an isolated host stay in its worker and are not listed");
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& p : composition_->composition().patches)
            result.emplace_back(p.name, p.patchClass->displayName);
        return result;
    }

    // (patches or None on an isolated host, outputs), for repr from any
    // thread: read under the evaluation lock, which set() holds.
    py::tuple describe() const {
        std::vector<std::string> names;
        std::optional<std::vector<std::pair<std::string, std::string>>> patches;
        {
            std::lock_guard lock(evaluationLock());
            if (isolated_) {
                names = isolated_->outputNames();
            } else {
                patches.emplace();
                for (const auto& o : composition_->composition().outputs) names.push_back(o.text);
                for (const auto& p : composition_->composition().patches)
                    patches->emplace_back(p.name, p.patchClass->displayName);
            }
        }
        py::object shown = py::none();
        if (patches) {
            py::dict d;
            for (const auto& [name, className] : *patches) d[py::str(name)] = className;
            shown = d;
        }
        return py::make_tuple(shown, py::cast(names));
    }

private:
    py::object host_;
    CorePtr<EmbeddedComposition> composition_;
    CorePtr<IsolatedComposition> isolated_;  // instead of composition_, on an isolated host
};

// The frame times of a run over duration at fps, with Python's words.
std::vector<double> frameTimes(double duration, double fps) {
    if (!std::isfinite(duration) || duration <= 0)
        throw UsageError("duration must be a positive number of seconds, got " + quor::shortestText(duration));
    if (!std::isfinite(fps) || fps <= 0)
        throw UsageError("fps must be a positive number, got " + quor::shortestText(fps));
    if (std::ceil(duration * fps - 1e-9) > static_cast<double>(quor::kMaxFrames))
        throw UsageError("duration " + quor::shortestText(duration) + " at fps " + quor::shortestText(fps) +
                         " makes more than " + std::to_string(quor::kMaxFrames) + " frames");
    return quor::frameTimes(std::nullopt, duration, fps);
}

}  // namespace

PYBIND11_MODULE(_quor, m) {
    m.doc() = "The compiled core of the quor package; use the quor package itself.";
    m.attr("__version__") = QUOR_VERSION;

    static py::exception<quor::UsageError> usageError(m, "UsageError", PyExc_ValueError);
    static py::exception<quor::EvaluationError> evaluationError(m, "EvaluationError", PyExc_RuntimeError);
    static py::exception<WrongThread> threadError(m, "ThreadError", PyExc_RuntimeError);
    quorWarning = PyErr_NewExceptionWithDoc(
        "quor.QuorWarning",
        "A warning of the quor command, in its words: a value clamped into its port's range, a skipped bundle, a "
        "frame whose outputs hold NaN or an infinity, a patch given structures of unequal member counts. A "
        "UserWarning.",
        PyExc_UserWarning, nullptr);
    if (quorWarning == nullptr) throw py::error_already_set();
    m.attr("QuorWarning") = py::reinterpret_borrow<py::object>(quorWarning);
    usageError.attr("__module__") = "quor";
    evaluationError.attr("__module__") = "quor";
    threadError.attr("__module__") = "quor";
    usageError.doc() =
        "Bad input: an unknown patch or port, a value a port cannot take, a malformed composition, a file that "
        "cannot be read. The message is the quor command's for the same input. A ValueError.";
    evaluationError.doc() =
        "An evaluation failed: a patch raised an error or published nothing. The message names the patch, as the "
        "quor command's does; the patch keeps its last good output. A RuntimeError.";
    threadError.doc() =
        "A patch or composition was used from a thread other than the one that made it; nothing was changed. A "
        "RuntimeError.";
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
        } catch (const WrongType& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });

    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    // A fork waits for the core's current call, so that the child never
    // starts with the evaluation lock held by a thread it does not have.
    py::module_::import("os").attr("register_at_fork")(
        "before"_a = py::cpp_function([] { evaluationLock().lock(); }),
        "after_in_parent"_a = py::cpp_function([] { evaluationLock().unlock(); }),
        "after_in_child"_a = py::cpp_function([] { evaluationLock().unlock(); }));

    m.def(
        "_live_objects",
        [] {
            std::lock_guard lock(evaluationLock());
            return NSObject::liveObjectCount();
        },
        "Objects alive in the process (for leak checks).");
    m.def("number_text", &quor::shortestText, "value"_a, "A number as quor's messages write it: its shortest form.");
    m.def("frame_times", &frameTimes, "duration"_a, "fps"_a, "The frame times of a run over duration at fps.");

    py::class_<quor::api::PictureOptions>(m, "PictureOptions")
        .def(py::init([](std::string view, std::string bounds, std::string background, std::string colormap,
                         bool lines, double pointSize, int width, int height) {
                 return quor::api::PictureOptions{std::move(view), std::move(bounds), std::move(background),
                                                  std::move(colormap), lines, pointSize, width, height};
             }),
             "view"_a, "bounds"_a, "background"_a, "colormap"_a, "lines"_a, "point_size"_a, "width"_a, "height"_a);

    py::class_<Host>(m, "Host")
        .def(py::init<const std::optional<std::string>&, const std::optional<std::string>&, bool,
                      std::optional<double>>(),
             "plugin_path"_a, "installed_relative"_a, "isolated"_a, "timeout"_a = py::none())
        .def_property_readonly("isolated", &Host::isIsolated)
        .def_property_readonly("_worker_pid", &Host::workerPid)
        .def_property_readonly("folders", &Host::folders)
        .def_property_readonly("warnings", &Host::warnings)
        .def("patches", &Host::patches);

    py::class_<Patch>(m, "Patch")
        .def(py::init<py::object, const std::string&>(), "host"_a, "name"_a)
        .def("assign", &Patch::assign, "inputs"_a)
        .def("value", &Patch::value, "name"_a)
        .def("inputs", &Patch::inputs)
        .def("settings", &Patch::settings)
        .def("ports", &Patch::ports)
        .def("__call__", &Patch::call, "time"_a)
        .def("render", &Patch::render, "time"_a, "options"_a, "png"_a)
        .def_property_readonly("name", &Patch::name)
        .def_property_readonly("source", &Patch::source);

    py::class_<Composition>(m, "Composition")
        .def(py::init<py::object, const std::string&, const std::optional<std::string>&, const py::object&>(),
             "host"_a, "source"_a, "text"_a, "document"_a)
        .def("set", &Composition::set, "input"_a, "value"_a)
        .def("__call__", &Composition::call, "time"_a)
        .def("render", &Composition::render, "time"_a, "output"_a, "options"_a, "png"_a)
        .def("patches", &Composition::patches)
        .def("_describe", &Composition::describe)
        .def_property_readonly("outputs", &Composition::outputs);
}
