// quor's own standard output, kept apart from what bundles print.
//
// A bundle that prints (printf, std::cout, write(1, ...)) writes to file
// descriptor 1. After separateStandardOutput, descriptor 1 is standard error
// for the rest of the process and quor writes its output to a duplicate of
// the original descriptor 1, so a bundle's text never lands inside JSON,
// CSV or a picture written to standard output. Until then, or when it could
// not be done, quor's standard output is descriptor 1.
#pragma once

#include <string_view>

namespace quor {

// Moves the original standard output to a new descriptor (close-on-exec)
// and points descriptor 1 at standard error. Call once, early, before any
// thread starts.
void separateStandardOutput();

// The descriptor quor's own output goes to.
int standardOutput() noexcept;

// Writes text whole to quor's standard output; false on a write error.
bool writeStandardOutput(std::string_view text);

}  // namespace quor
