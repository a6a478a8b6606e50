/*
 * Keeps the calls into a patch's plug-in, its port values and its failures together behind one
 * host object. Callers write inputs into storage_, whose address the plug-in gets at construction;
 * execute starts the patch if needed, runs it, then moves what it left in storage_ to output_ and
 * scalars_, where readers find it. The lifecycle calls run under a BundleCall carrying the subject
 * and the call's name. Failures while creating, starting or executing pass through rethrowFailure,
 * while those during destruction are swallowed.
 */
#include "host/core/PatchInstance.h"


#include "host/core/BundleCall.h"
#include "host/core/HostError.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

// The display name is added only when it differs: "noise" of class "Perlin" gives patch "noise"
// (Perlin), and an unnamed instance gives just patch "Perlin".
std::string callSubject(const std::string& name, const std::string& displayName) {
    std::string s = "patch \"" + name + "\"";
    if (name != displayName) s += " (" + displayName + ")";
    return s;
}

}  // namespace

// Inside a catch handler: the failure of a call into the patch as an
// EvaluationError naming the patch, whatever was thrown.
[[noreturn]] void PatchInstance::rethrowFailure(const char* doing) const {
    // The bare throw raises the current exception again to sort it by type, so this must run
    // inside a handler; with no exception active it would end the program.
    try {
        throw;
    } catch (const HostError&) {
        throw;
    } catch (const NSException& e) {
        // A patch's own message already names it; do not name it twice.
        if (e.reason().starts_with(name_ + ":")) throw EvaluationError(e.reason());
        // For a patch named noise, the reason "bad seed" becomes "noise: evaluation failed: bad
        // seed".
        throw EvaluationError(name_ + ": " + doing + ": " + e.reason());
    } catch (const std::exception& e) {
        throw EvaluationError(name_ + ": " + doing + ": " + e.what());
    } catch (...) {
        throw NonExceptionThrow(name_ + ": " + doing + ": the patch threw " + thrownValueText() +
                                ", which is not an exception");
    }
}

// Keeps a pointer to patchClass, which must outlive the instance. name_ is declared before
// subject_, so it is ready when subject_ is built from it.
PatchInstance::PatchInstance(const PatchClass& patchClass, std::string name)
    : class_(&patchClass),
      name_(name.empty() ? patchClass.displayName : std::move(name)),
      subject_(callSubject(name_, patchClass.displayName)),
      storage_(std::span(patchClass.descriptor->ports, patchClass.descriptor->portCount)),
      arguments_(NSDictionary::dictionary()),
      scalars_(patchClass.ports.size()),
      scalarDefaults_(patchClass.ports.size()) {
    for (const PortInfo& p : patchClass.ports) {
        if (p.kind == QCPortKind::IndexOut)
            scalarDefaults_[p.position] = NSNumber::numberWithUnsignedInteger(p.defaultIndex());
        if (p.kind == QCPortKind::NumberOut)
            scalarDefaults_[p.position] = NSNumber::numberWithDouble(p.defaultValue.value_or(0.0));
        // Scalar outputs thus hold a number even before the first execution; the slots of other
        // ports stay null.
        scalars_[p.position] = scalarDefaults_[p.position];
        if (!p.defaultValue) continue;
        if (p.kind == QCPortKind::Index) storage_[p.position].index = p.defaultIndex();
        if (p.kind == QCPortKind::Number) storage_[p.position].number = *p.defaultValue;
    }
    try {
        BundleCall call(subject_, "create");
        plugin_ = patchClass.descriptor->create();
    } catch (...) {
        rethrowFailure("the patch could not be created");
    }
    if (!plugin_) throw EvaluationError(name_ + ": the patch could not be created");
    plugin_->attachPortStorage(&storage_);
}

PatchInstance::~PatchInstance() {
    // started_ is true only once starting and enabling have both succeeded, so an instance that
    // was never run makes neither call.
    if (started_) {
        try {
            {
                BundleCall call(subject_, "disableExecution");
                plugin_->disableExecution(&context_);
            }
            BundleCall call(subject_, "stopExecution");
            plugin_->stopExecution(&context_);
        } catch (...) {
            // Stopping must not throw out of a destructor; the instance goes anyway.
        }
    }
}

void PatchInstance::setIndex(const PortInfo& port, std::uint64_t value) { storage_[port.position].index = value; }

void PatchInstance::setNumber(const PortInfo& port, double value) { storage_[port.position].number = value; }

void PatchInstance::setStructure(const PortInfo& port, Ref<NSArray> value) {
    storage_[port.position].object = std::move(value);
}

void PatchInstance::start() {
    if (started_) return;
    bool refused = false;
    try {
        {
            BundleCall call(subject_, "startExecution");
            refused = !plugin_->startExecution(&context_);
        }
        if (!refused) {
            BundleCall call(subject_, "enableExecution");
            plugin_->enableExecution(&context_);
        }
    } catch (...) {
        rethrowFailure("starting failed");
    }
    if (refused) throw EvaluationError(name_ + ": the patch refused to start");
    // Set last, so after a refusal or a failure the next start begins again with startExecution.
    started_ = true;
}


const NSObject* PatchInstance::output(const PortInfo& port) const noexcept {
    if (port.isScalarOutput()) return scalars_[port.position].get();
    return port.kind == QCPortKind::StructureOut ? output_.get() : nullptr;
}

bool PatchInstance::execute(double time) {
    start();
    // Limited to scalar outputs because a structure input keeps its value in the same object field
    // and must survive from run to run.
    const auto discardScalars = [&] {
        for (const PortInfo& p : class_->ports)
            if (p.isScalarOutput()) storage_[p.position].object = nullptr;
    };
    try {
        storage_.discardPendingOutput();
        discardScalars();
        bool ok = false;
        {
            BundleCall call(subject_, "execute", time);
            ok = plugin_->executeAtTimeWithArguments(&context_, time, arguments_.get());
        }
        // Runs that answer false are counted too, runs that throw are not.
        ++executions_;
        // Taken before ok is checked, so a run that answers false leaves no structure pending
        // either.
        Ref<NSDictionary> published = storage_.takePendingOutput();
        if (!ok) {
            discardScalars();
            return false;
        }
        // Scalar outputs are published by every execution that answers true,
        // set or else at their defaults.
        bool publishedAny = false;
        // Without a new structure the earlier one stays, whereas unset scalars go back to their
        // defaults below.
        if (published) {
            output_ = std::move(published);
            publishedAny = true;
        }
        unset_.clear();
        for (const PortInfo& p : class_->ports) {
            if (!p.isScalarOutput()) continue;
            Ref<NSObject> value = std::move(storage_[p.position].object);
            if (!isKindOf<NSNumber>(value.get())) {
                unset_.push_back(&p);
                value = scalarDefaults_[p.position];
            }
            scalars_[p.position] = std::move(value);
            publishedAny = true;
        }
        // Rises by one for an execution, however many outputs it published.
        if (publishedAny) ++outputVersion_;
        return true;
    } catch (...) {
        storage_.discardPendingOutput();
        discardScalars();
        rethrowFailure("evaluation failed");
    }
}

}  // namespace quor
