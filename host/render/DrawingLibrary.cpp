/*
 * Resolves the drawing library's C entry on first use, checks the version in the table it returns,
 * and gives later callers that same table.
 */
#include "host/render/DrawingLibrary.h"

#include <string>

#include "host/core/HostError.h"
#include "host/render/LoadedLibrary.h"

namespace quor {

namespace {

const DrawingFunctions* load() {
    using Entry = const DrawingFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(libraryEntry(kDrawingLibraryFile, kDrawingEntry, "the drawing library"));
    const DrawingFunctions* functions = entry();
    // The version is the table's first member, so it is read before any function pointer whose
    // place could differ between versions.
    if (functions == nullptr || functions->version != kDrawingVersion)
        throw HostError(1, std::string("cannot load the drawing library ") + kDrawingLibraryFile +
                               ": it belongs to another version of quor");
    return functions;
}

}  // namespace

const DrawingFunctions& drawingLibrary() {
    // An exception leaves the variable unset, so the next call tries again.
    static const DrawingFunctions* const functions = load();
    return *functions;
}

}  // namespace quor
