// The shortest text of a double that reads back as the same double, as the
// platform writes numbers: "0.1", "-0", "1e+300", "nan", "inf". Magnitudes
// from 1e-5 up to 1e16 are written with plain digits, never an exponent.
#pragma once

#include <string>

#include "platform/NSObject.h"

namespace quor {

QUOR_PLATFORM_API std::string shortestText(double value);

// Appends the same text to out.
QUOR_PLATFORM_API void appendShortestText(std::string& out, double value);

}  // namespace quor
