// Both structure math patches on random structures: members of every kind
// (numbers with NaN and the infinities, strings, points, ragged and nested
// sequences, dictionaries), any counts, more than 10000 members now and
// then, any operand and lerp position. Each output is fed back in, as a wire
// would carry it, beside the random structure and then in place of both.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "host/core/HostError.h"
#include "host/core/PatchInstance.h"
#include "host/core/StructureConversion.h"
#include "host/output/Writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor;
    static const std::vector<const PatchClass*> math = [] {
        std::vector<const PatchClass*> list;
        for (const auto& c : fuzz::registry().classes())
            if (c->bundleName == "_Quor_MATHStructure") list.push_back(c.get());
        return list;
    }();
    fuzz::Decoder in(data, size);
    in.allowHugeArrays(true);
    const Ref<NSArray> a = in.array(0, true), b = in.array(0, true);
    for (const PatchClass* c : math) {
        PatchInstance instance(*c);
        // Operands past the menu included: the patches answer 0.0 for those.
        instance.setIndex(c->port("inputOperand"), in.byte() % 13);
        instance.setNumber(c->port("inputLerp"), in.number());
        instance.setStructure(c->port("inputStructureA"), a);
        instance.setStructure(c->port("inputStructureB"), b);
        try {
            instance.execute(in.number());
            std::string out;
            appendJson(out, instance.output(), -1);
            const Ref<NSArray> carried = toInputStructure(instance.output());
            instance.setStructure(c->port("inputStructureB"), carried);
            instance.execute(0);
            // Both inputs carried from outputs: the patches then combine rows.
            instance.setStructure(c->port("inputStructureA"), toInputStructure(instance.output()));
            instance.execute(0);
            appendJson(out, instance.output(), -1);
        } catch (const HostError&) {
        }
    }
    return 0;
}
