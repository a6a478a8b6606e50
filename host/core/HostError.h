// Errors the host reports to a user. A UsageError is bad usage or bad input
// (exit code 2); an EvaluationError is a patch that failed to evaluate (exit
// code 1). Messages name the thing at fault and what was expected.
#pragma once

#include <stdexcept>
#include <string>

namespace quor {

class HostError : public std::runtime_error {
public:
    HostError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

struct UsageError : HostError {
    explicit UsageError(const std::string& message) : HostError(2, message) {}
};

// Memory ran out (std::bad_alloc) while doing something that can be named:
// "out of memory while reading m.Structure_A (big.json)". Exit code 2, as
// for input too large to use.
struct OutOfMemoryError : HostError {
    explicit OutOfMemoryError(const std::string& doing) : HostError(2, "out of memory while " + doing) {}
};

struct EvaluationError : HostError {
    explicit EvaluationError(const std::string& message) : HostError(1, message) {}
};

// A patch threw something that is not an exception (throw 42): an
// evaluation error to every face, and a fault of the bundle to the validator.
struct NonExceptionThrow : EvaluationError {
    using EvaluationError::EvaluationError;
};

}  // namespace quor
