// Outputs that hold NaN or infinite numbers, counted for the one warning
// every face of quor gives about them (eval, run, the studio, the module).
// A structure whose members are not numeric is not counted; a number output
// counts as one member.
//
//   NonFiniteMembers check;
//   for (each frame) check.add(frame, time, name, structure);
//   for (const std::string& w : check.warnings()) warn(w);
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/NSObject.h"

namespace quor {

// The members of a numeric structure with a NaN or an infinity among their
// numbers, and all its members; nullopt for a structure that is not numeric.
struct MemberCount {
    std::size_t nonFinite = 0, members = 0;
};
std::optional<MemberCount> countNonFiniteMembers(const NSObject* structure);

class NonFiniteMembers {
public:
    // Counts one output of one frame.
    void add(std::size_t frame, double time, const std::string& name, const NSObject* structure);
    // One warning per output that held a non-finite member: for a single
    // frame "NAME: 3 of 10 members hold NaN or an infinity", for several
    // the frames it happened in and the first of them.
    std::vector<std::string> warnings() const;

private:
    struct Seen {
        std::size_t order = 0;                 // first seen, for the order of the warnings
        std::size_t frames = 0, badFrames = 0;  // frames counted, and with a bad member
        MemberCount first;                      // in the first bad frame
        bool scalar = false;                    // a number output, not a structure
        std::size_t firstFrame = 0;
        double firstTime = 0;
    };
    std::map<std::string, Seen> outputs_;
};

}  // namespace quor
