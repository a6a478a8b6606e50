// The checks quor validate runs inside a loaded bundle: the entry and its
// class table, then for each class its metadata, its lifecycle, port fuzzing
// with random, bound and hostile inputs, determinism and leaks. Results go
// to a sink as they happen, so a caller running the checks in a child
// process learns which check was under way when the child died.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/validate/ValidationReport.h"
#include "plugin/QCPlugInBundle.h"

namespace quor {

struct ValidationOptions {
    std::uint64_t seed = 0;
    unsigned repeat = 10;        // rounds of random inputs
    double budgetSeconds = 5.0;  // the longest one evaluation may take
    // The program the checks run in (quor, in its worker mode); empty: this one.
    std::filesystem::path workerProgram;
};

class CheckSink {
public:
    virtual ~CheckSink() = default;
    // A check starts; everything until its result belongs to it.
    virtual void begin(const std::string& check) = 0;
    virtual void result(const CheckResult& result) = 0;
    // One evaluation finished: the check is still making progress.
    virtual void progress() = 0;
    // An evaluation of these inputs starts ("Seed=100000 (maximum)").
    virtual void evaluating(const std::string& inputs) = 0;
    // The evaluation times so far.
    virtual void times(const EvaluationTimes& times) = 0;
    // The bundle's class table lists a class.
    virtual void classFound(std::size_t index, const std::string& className) = 0;
    // The class under check calls itself this.
    virtual void displayName(const std::string& name) = 0;
    // True for a check that is not to run again (it ran before a crash).
    virtual bool skip(const std::string& check) const = 0;
};

// "load": checks the file's ELF headers and segments against its size, then
// loads it with RTLD_NOW, so every symbol it needs must resolve. Answers the
// library's handle, or nullptr.
void* checkBundleLoad(const std::string& file, CheckSink& sink);

// The entry of a library loaded from a bundle: "entry" (the symbol resolves
// and answers a table), "abi version" (nothing else is read when the loader
// would refuse it) and "class table" (the loader's rules for the table).
// Answers the entry when its classes can be checked, else nullptr.
const QCPlugInBundleEntry* checkBundleEntry(void* handle, CheckSink& sink);

// Every check of one class, in order. A check that fails reports why and
// the next one runs.
void checkPlugInClass(const std::string& bundleName, const QCPlugInClassDescriptor& descriptor,
                      const ValidationOptions& options, CheckSink& sink);

}  // namespace quor
