// Compositions over the bundles of this build, for the host-core tests.
#pragma once

#include "host/core/Composition.h"
#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor::test {

// The build's bundles, loaded once.
inline const PatchRegistry& builtBundles() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

// The composition in the JSON text, read as if from "test.json".
inline Composition compose(const char* text) {
    return compositionFromJson(parseJson(text, "test.json"), "test.json", builtBundles());
}

}  // namespace quor::test
