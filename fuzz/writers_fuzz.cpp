// The description and JSON writers on random nested structures of arrays,
// plain and ordered dictionaries, numbers and strings. The JSON must parse,
// the same whether written on one line or indented, and every writer must
// either write or raise UsageError.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzSupport.h"
#include "host/core/HostError.h"
#include "host/output/Writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor;
    fuzz::Decoder in(data, size);
    in.setMaxDepth(in.byte() % 4 == 0 ? 300 : 12);  // now and then past the writers' depth limit
    const Ref<NSObject> value = in.object(0, true);
    const std::uint64_t level = in.byte() % 8;

    std::string text;
    appendText(text, value.get());
    (void)value->description();
    if (value->respondsToSelector(NSSelector::descriptionWithLocaleIndent))
        (void)value->descriptionWithLocaleIndent(nullptr, level);
    (void)DescriptionForObject(value.get(), nullptr, level);

    try {
        std::string flat, indented;
        appendJson(flat, value.get(), -1);
        appendJson(indented, value.get(), 0);
        const auto a = nlohmann::ordered_json::parse(flat, nullptr, false);
        const auto b = nlohmann::ordered_json::parse(indented, nullptr, false);
        if (a.is_discarded() || b.is_discarded() || a != b) std::abort();
    } catch (const UsageError&) {
    }
    for (OutputFormat format : {OutputFormat::Csv, OutputFormat::Ply, OutputFormat::Obj}) {
        try {
            (void)formatStructure(value.get(), format);
        } catch (const UsageError&) {
        }
    }
    return 0;
}
