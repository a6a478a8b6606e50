// A change of a composition document, as the editor's history keeps it: what
// one edit changed, place by place, so that it can be undone or redone later
// as an edit of those places alone, whatever other tabs changed elsewhere.
//
// A change is a JSON array of steps {"at": [key, ...], "was": V, "now": V},
// "was" or "now" left out where there was or is nothing. A path leads through
// objects; the wires, the document's and those inside each inline macro, are
// addressed by the input each one feeds ("to"), so a wire is one place
// however the list is ordered. A place or a comment is a step of its own
// even where the first one brings the editor's collection with it, and the
// last one taken away takes the collection along. Nothing here checks the
// composition: the caller reads the result with compositionFromJson.
#pragma once

#include "host/core/JsonInput.h"

namespace quor {

// The steps that turn before into after, the deepest places that differ.
Json documentChange(const Json& before, const Json& after);

// The document with the change made. Every step's place must hold what the
// step says it "was": otherwise a later edit changed it, and EditRefused (409)
// names the place. A change that does not read raises EditRefused (400).
Json withChangeMade(Json document, const Json& change);

}  // namespace quor
