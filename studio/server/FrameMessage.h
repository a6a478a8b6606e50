// One streamed frame: the outputs of a composition at one time as rows of
// doubles, for the studio's WebSocket.
//
// Layout (all little-endian):
//   uint32  H, the header's length in bytes
//   H bytes a JSON header, padded with spaces so the rows start at a
//           multiple of 8 bytes
//   rows    for each output in the header's order, rows x columns doubles,
//           row by row
//
// Header: {"type": "frame", "frame": N, "time": T, "evalMs": E, "clock": C,
//          "warnings": ["n.Perlin Structure: 3 of 3 members hold NaN or an infinity", ...],
//          "outputs": [{"name": "mix.Result", "rows": R, "columns": ["X", "Y", "Z"]}, ...]}
// A number or index output is one row of one column "value", with "kind":
// "number" or "index" (an index as a double, exact up to 2^53), and, when the
// facts give it, "curve": {"times": [...], "values": [...]}: the output over
// the loop range, for the viewer's plot.
// An output that cannot be read as numbers has "error" in place of rows and
// columns and contributes no doubles. A page's preview (see OutputPreview.h)
// is one more output, after the published ones, marked "preview": true. "clock" is the monotonic clock in
// seconds when the frame was made. The doubles are the values
// `quor run --format json` writes, bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/Evaluator.h"
#include "host/output/NumericTable.h"

namespace quor {

struct FrameFacts {
    std::uint64_t frame = 0;
    double time = 0;
    double evalMs = 0;
    double clock = 0;
    std::vector<std::string> warnings;  // the frame's, as quor run words them
    // Per output, its curve over the loop range; empty for no curve.
    struct Curve {
        std::vector<double> times, values;
    };
    std::vector<Curve> curves;
};

// One output of a frame: its entry in the header and its rows, read once so
// that the frames of several pages share it. Made and used on the
// evaluation thread; the table keeps the structure it reads alive.
struct FrameOutput {
    std::string header;  // {"name": ..., "rows": ..., "columns": [...]}
    NumericTable table;
};

// Reads value (a structure, or an NSNumber); curve may be null. A null value
// is an entry with an error.
FrameOutput frameOutput(std::string_view name, const NSObject* value, const FrameFacts::Curve* curve, bool preview);
// An entry that holds only an error: a preview of a port that is gone.
FrameOutput frameOutputError(std::string_view name, std::string_view error, bool preview);
// The frame of the outputs, in order.
std::string encodeFrame(const FrameFacts& facts, const std::vector<const FrameOutput*>& outputs);

// Reads the structures, so it runs on the evaluation thread. Each output's
// curve is facts.curves' at its place.
std::string encodeFrame(const FrameFacts& facts, const std::vector<Evaluator::Output>& outputs);

}  // namespace quor
