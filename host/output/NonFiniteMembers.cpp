/*
 * Finds NaN and infinities in outputs and turns them into at most one warning per output name.
 * Each call of add looks at one structure in one frame, updates that name's tally and keeps the
 * details of its first bad frame only. The warnings method then words the tallies without changing
 * them, so memory grows with the number of names, not of frames.
 */
#include "host/output/NonFiniteMembers.h"

#include <algorithm>
#include <cmath>

#include "host/core/HostError.h"
#include "host/output/NumericTable.h"
#include "platform/NSNumber.h"
#include "platform/ShortestText.h"

namespace quor {

std::optional<MemberCount> countNonFiniteMembers(const NSObject* structure) {
    if (structure == nullptr) return std::nullopt;
    if (const auto* n = as<NSNumber>(structure))  // a number output: one member of its own
        return MemberCount{std::isfinite(n->doubleValue()) ? 0u : 1u, 1};
    std::optional<NumericTable> table;
    try {
        table.emplace(numericTable(structure));
    } catch (const UsageError&) {
        return std::nullopt;  // not numbers: nothing to count
    }
    MemberCount count;
    count.members = table->rows();
    const std::size_t width = std::max<std::size_t>(1, table->width());
    for (std::size_t r = 0; r < count.members; ++r) {
        const auto row = table->values.subspan(r * width, width);
        // The bool adds 0 or 1, so a member with NaN in both X and Y still counts once.
        count.nonFinite += std::any_of(row.begin(), row.end(), [](double v) { return !std::isfinite(v); });
    }
    return count;
}

void NonFiniteMembers::add(std::size_t frame, double time, const std::string& name, const NSObject* structure) {
    const auto [at, fresh] = outputs_.try_emplace(name);
    Seen& seen = at->second;
    // The new entry is already in the map, so names get 1, 2, 3 and so on; entries are not
    // removed, which keeps these numbers unique.
    if (fresh) seen.order = outputs_.size();
    // A frame whose structure cannot be counted is included too, in the total of "2 of 5 frames".
    ++seen.frames;
    const std::optional<MemberCount> count = countNonFiniteMembers(structure);
    if (!count || count->nonFinite == 0) return;
    // Tests the old tally and raises it in one step, so just the first bad frame fills the fields
    // below.
    if (seen.badFrames++ == 0) {
        seen.scalar = isKindOf<NSNumber>(structure);
        seen.first = *count;
        seen.firstFrame = frame;
        seen.firstTime = time;
    }
}

std::vector<std::string> NonFiniteMembers::warnings() const {
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (const auto& [name, seen] : outputs_) {
        if (seen.badFrames == 0) continue;
        const MemberCount& c = seen.first;
        std::string members = std::to_string(c.nonFinite) + " of " + std::to_string(c.members) +
                              (c.members == 1 ? " member" : " members");
        std::string text = name + ": ";
        if (seen.scalar) {
            text += seen.frames == 1 ? std::string("NaN or an infinity")
                                     : std::to_string(seen.badFrames) + " of " + std::to_string(seen.frames) +
                                           " frames give NaN or an infinity (the first, frame " +
                                           std::to_string(seen.firstFrame) + " at time " +
                                           shortestText(seen.firstTime) + ")";
        } else if (seen.frames == 1) {
            text += members + (c.nonFinite == 1 ? " holds" : " hold") + " NaN or an infinity";
        } else {
            text += std::to_string(seen.badFrames) + " of " + std::to_string(seen.frames) +
                    " frames hold NaN or an infinity (the first, frame " + std::to_string(seen.firstFrame) +
                    " at time " + shortestText(seen.firstTime) + ", in " + members + ")";
        }
        ordered.emplace_back(seen.order, std::move(text));
    }
    // The map is walked by name; sorting on the number in front restores the order in which
    // outputs were first added.
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> out;
    for (auto& [order, text] : ordered) out.push_back(std::move(text));
    return out;
}

}  // namespace quor
