// The composition reader on arbitrary text: parseJson, then the editor's
// comments as the studio reads them, then compositionFromJson against the
// built bundles, then one frame of what it accepted. Bad input must end in a
// UsageError or an EvaluationError.
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "host/core/CanvasComments.h"
#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Json json = parseJson(text, "fuzz.json");
        try {
            (void)readCanvasComments(json, "fuzz.json");
        } catch (const UsageError&) {
        }
        const Composition composition = compositionFromJson(json, fuzz::emptyFolder() / "fuzz.json", fuzz::registry());
        std::vector<std::string> warnings;
        Evaluator evaluator(composition, warnings);
        // Large noise structures make a run slow without reaching new code.
        for (std::size_t i = 0; i < composition.patches.size(); ++i) {
            const PatchInstance& p = evaluator.instance(i);
            if (const PortInfo* iterations = p.patchClass().findPort("inputIterations"))
                if (p.value(*iterations).index > 500) return 0;
        }
        evaluator.evaluate(0);
        evaluator.evaluate(1);
        std::string out;
        for (const auto& o : evaluator.outputs()) {
            appendJson(out, o.value);
            appendText(out, o.value);
        }
    } catch (const HostError&) {
    }
    return 0;
}
