// The one rule for what a wire may join and how a number or an index crosses
// it, used by every face of quor.
//
// A wire joins an output to an input of a kind it converts to:
//   - a structure output feeds structure inputs only (StructureConversion.h
//     turns the dictionary into the array the input reads);
//   - an index or number output feeds index and number inputs, not structures.
// A scalar that crosses a wire is checked as a typed constant is:
//   - index to number: exact (every index up to 2^53, beyond which the
//     nearest double);
//   - number to index: rounded to the nearest whole number, halves away from
//     zero (2.5 gives 3, -0.5 gives -1), then held within the port's minimum
//     (0 at least) and maximum;
//   - a value beyond an input's minimum or maximum becomes that limit, with
//     the warning a constant gets ("NAME: 7 from "w.Value" is above the
//     maximum 5; using 5");
//   - NaN or an infinity into an index input, and NaN into a number input
//     with limits, becomes the port's default, with a warning ("NAME: the wire
//     from "w.Value" carried NaN, which is no index; using the default 3").
//     A number input without limits takes NaN and infinities as they are.
#pragma once

#include <optional>
#include <string>

#include "host/core/PatchInstance.h"

namespace quor {

// Why a wire from an output of kind `from` (named fromText, "wave.Value")
// cannot feed an input of kind `to` ("noise.Seed"), in quor run's words:
// "\"wave.Value\" carries a number, but \"mix.Structure_A\" takes a structure";
// nullopt when it can.
std::optional<std::string> wireRefusal(const PortInfo& from, const std::string& fromText, const PortInfo& to,
                                       const std::string& toText);

// Sets input `port` of `instance` from value, an index or number output
// (NSNumber of unsigned integer or double kind) carried by the wire from
// fromText. Answers the warning when the value had to change, else nullopt.
std::optional<std::string> carryScalar(PatchInstance& instance, const PortInfo& port, const NSObject* value,
                                       const std::string& fromText);

}  // namespace quor
