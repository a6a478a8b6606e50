#include "host/core/PatchInstance.h"

#include "host/core/HostError.h"
#include "platform/NSException.h"

namespace quor {

PatchInstance::PatchInstance(const PatchClass& patchClass, std::string name)
    : class_(&patchClass),
      name_(name.empty() ? patchClass.displayName : std::move(name)),
      storage_(std::span(patchClass.descriptor->ports, patchClass.descriptor->portCount)),
      arguments_(NSDictionary::dictionary()) {
    for (const PortInfo& p : patchClass.ports) {
        if (!p.defaultValue) continue;
        if (p.kind == QCPortKind::Index) storage_[p.position].index = p.defaultIndex();
        if (p.kind == QCPortKind::Number) storage_[p.position].number = *p.defaultValue;
    }
    try {
        plugin_ = patchClass.descriptor->create();
    } catch (const std::exception& e) {
        throw EvaluationError(name_ + ": the patch could not be created: " + e.what());
    }
    if (!plugin_) throw EvaluationError(name_ + ": the patch could not be created");
    plugin_->attachPortStorage(&storage_);
}

PatchInstance::~PatchInstance() {
    if (started_) {
        try {
            plugin_->disableExecution(&context_);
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
    try {
        if (!plugin_->startExecution(&context_)) throw EvaluationError(name_ + ": the patch refused to start");
        plugin_->enableExecution(&context_);
    } catch (const NSException& e) {
        throw EvaluationError(name_ + ": starting failed: " + e.reason());
    }
    started_ = true;
}

bool PatchInstance::execute(double time) {
    start();
    try {
        storage_.discardPendingOutput();
        const bool ok = plugin_->executeAtTimeWithArguments(&context_, time, arguments_.get());
        ++executions_;
        Ref<NSDictionary> published = storage_.takePendingOutput();
        if (!ok) return false;
        if (published) {
            output_ = std::move(published);
            ++outputVersion_;
        }
        return true;
    } catch (const HostError&) {
        storage_.discardPendingOutput();
        throw;
    } catch (const NSException& e) {
        storage_.discardPendingOutput();
        // A patch's own message already names it; do not name it twice.
        if (e.reason().starts_with(name_ + ":")) throw EvaluationError(e.reason());
        throw EvaluationError(name_ + ": evaluation failed: " + e.reason());
    } catch (const std::exception& e) {
        storage_.discardPendingOutput();
        throw EvaluationError(name_ + ": evaluation failed: " + e.what());
    }
}

}  // namespace quor
