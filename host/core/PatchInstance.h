// One live instance of a patch class, driven through the lifecycle: made and
// given its default port values on construction, started and enabled once
// before its first execution, executed any number of times, then disabled,
// stopped and released on destruction.
//
// The instance keeps the last output that an execution published: a
// structure (NSDictionary) on the structure output, and an NSNumber on each
// index or number output (an unsigned integer or a double). A scalar output
// that an execution leaves unset holds its default (0 when the class gives
// none). An execution that raises or answers false leaves the outputs and
// the inputs untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/PatchClass.h"
#include "plugin/QCPlugIn.h"

namespace quor {

class PatchInstance {
public:
    explicit PatchInstance(const PatchClass& patchClass, std::string name = {});
    ~PatchInstance();
    PatchInstance(const PatchInstance&) = delete;
    PatchInstance& operator=(const PatchInstance&) = delete;

    const PatchClass& patchClass() const noexcept { return *class_; }
    // The instance's name in a composition, or the class's display name.
    const std::string& name() const noexcept { return name_; }

    void setIndex(const PortInfo& port, std::uint64_t value);
    void setNumber(const PortInfo& port, double value);
    void setStructure(const PortInfo& port, Ref<NSArray> value);
    const QCPortValue& value(const PortInfo& port) const { return storage_[port.position]; }

    // Starts and enables the patch unless it already is; execute does it too.
    void start();
    // Runs the patch once at time. On success the published output replaces
    // the last one; an NSException or other failure becomes an EvaluationError
    // that names the patch. Answers whether the patch published anything.
    bool execute(double time);
    // The last structure published, or nullptr.
    const NSDictionary* output() const noexcept { return output_.get(); }
    Ref<NSDictionary> outputRef() const { return output_; }
    // The value of an output port: the structure output's last structure (or
    // nullptr), a scalar output's NSNumber (never null).
    const NSObject* output(const PortInfo& port) const noexcept;
    // The scalar outputs that the last successful execution left unset.
    const std::vector<const PortInfo*>& unsetOutputs() const noexcept { return unset_; }
    std::uint64_t executions() const noexcept { return executions_; }
    // Counts the outputs published so far; a new output gives a new value.
    std::uint64_t outputVersion() const noexcept { return outputVersion_; }

private:
    [[noreturn]] void rethrowFailure(const char* doing) const;

    const PatchClass* class_;
    std::string name_;
    std::string subject_;  // "patch \"noise\" (_Quor_PerlinNoise)", for fault reports
    QCPortStorage storage_;
    Ref<QCPlugIn> plugin_;
    QCPlugInContext context_;
    Ref<NSDictionary> arguments_;
    Ref<NSDictionary> output_;
    std::vector<Ref<NSObject>> scalars_;        // per port; set for scalar outputs only
    std::vector<Ref<NSObject>> scalarDefaults_;  // the same, as their defaults
    std::vector<const PortInfo*> unset_;
    bool started_ = false;
    std::uint64_t executions_ = 0;
    std::uint64_t outputVersion_ = 0;
};

}  // namespace quor
