// The studio's drafts: the unsaved edits of a composition, kept after every
// edit so that a studio that stops or is killed loses nothing. They live
// with the studio's own state, never beside the user's file: in
// $XDG_STATE_HOME/quor/drafts/ (by default ~/.local/state/quor/drafts/), a
// folder only its owner may enter, one file (mode 0600) per composition
// file, named after it. An untitled composition has one per folder it was
// started in.
//
// A draft file holds {"file": PATH or null, "folder": PATH, "saved": unix
// seconds, "document": the document as it would be saved}.
#pragma once

#include <filesystem>
#include <optional>

#include "host/core/JsonInput.h"

namespace quor {

class Draft {
public:
    // The draft of file, or of an untitled composition in folder when file
    // is empty. Touches nothing on disk.
    Draft(const std::filesystem::path& file, const std::filesystem::path& folder);

    const std::filesystem::path& path() const noexcept { return path_; }

    // Writes the document as the draft, replacing the last. Raises HostError
    // when the folder cannot be made private or the file not written.
    void write(const Json& document) const;
    // The draft's content, or nothing when there is none or it does not read.
    std::optional<Json> read() const;
    // Removes the draft, if there is one.
    void remove() const noexcept;

private:
    std::filesystem::path file_, folder_, path_;
};

// The folder of the drafts, as the environment names it.
std::filesystem::path draftFolder();

}  // namespace quor
