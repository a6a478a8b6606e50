/*
 * Builds the record as text, with the time first and the outputs in the order given, so each
 * output can simply put its separator before itself.
 */
#include "host/output/FrameRecord.h"

#include "host/output/Writers.h"

namespace quor {

std::string jsonFrameRecord(double time, const std::vector<Evaluator::Output>& outputs, bool pretty) {
    std::string out = "{\"time\": ";
    appendJsonNumber(out, time);
    for (const auto& o : outputs) {
        out += pretty ? ",\n" : ", ";
        appendJsonString(out, o.name);
        out += ": ";
        appendJson(out, o.value, pretty ? 0 : -1);
    }
    out += pretty ? "\n}\n" : "}\n";
    return out;
}

}  // namespace quor
