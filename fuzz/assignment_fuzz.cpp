// The PORT=VALUE parser: each line of the input is split with
// splitAssignment and given to assignFromText on an instance of one of the
// patch classes (chosen by the first byte), which then runs once.
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "host/core/HostError.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/output/Writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor;
    if (size == 0) return 0;
    const auto& classes = fuzz::registry().classes();
    const PatchClass& patchClass = *classes[data[0] % classes.size()];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    PatchInstance instance(patchClass);
    std::vector<std::string> warnings;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        try {
            const Assignment a = splitAssignment(line);
            assignFromText(instance, patchClass.port(a.port), a.value, fuzz::emptyFolder(), warnings);
        } catch (const UsageError&) {
        }
    }
    if (const PortInfo* iterations = patchClass.findPort("inputIterations"))
        if (instance.value(*iterations).index > 500) return 0;
    try {
        instance.execute(0);
        std::string out;
        appendJson(out, instance.output());
    } catch (const HostError&) {
    }
    return 0;
}
