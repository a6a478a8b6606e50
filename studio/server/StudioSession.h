// What the studio shows and edits: one composition document, the composition
// read from it, its evaluator, and the transport. Every member runs on the
// studio's evaluation thread, the only thread that touches platform objects.
//
// The document is the composition file as JSON. Setting an input edits the
// document and rebuilds the composition and its evaluator from it, so a value
// is checked and clamped exactly as the same constant written in the file,
// and the frames are what `quor run` gives for the file as edited. An edit
// that does not check leaves everything as it was.
//
// Reloading reads the file again; when it fails, the error (with its line
// and column, for JSON) is kept for the page and the last good composition
// stays in use.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "studio/server/FrameMessage.h"
#include "studio/server/OutputPreview.h"

namespace quor {

// An answer to one request: an HTTP status, a content type and the body.
struct StudioReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string disposition;  // Content-Disposition, for downloads

    static StudioReply error(int status, std::string_view message);
};

// What the studio opens: a composition file; or a document, with a file it
// is first saved to (a new file), or with none (a single patch, an untitled
// composition: the first save names the file).
struct StudioSource {
    std::filesystem::path file;
    Json document;                 // null: read the file
    std::filesystem::path folder;  // @files are read and new files saved here
};

struct Transport {
    bool playing = false;
    double time = 0;
    double fps = 30;
    double loopStart = 0, loopEnd = 10;  // time wraps to loopStart at loopEnd

    // Slower than one frame in 100 s is no animation; faster than 240 is
    // more than a screen shows.
    static constexpr double kMinFps = 0.01, kMaxFps = 240;
};

class StudioSession {
public:
    // Raises UsageError when the source does not read as a composition.
    StudioSession(const PatchRegistry& registry, StudioSource source);
    ~StudioSession();

    // What a session in another process needs to go on where this one
    // stands: the document, the file and folder, unsaved edits, what was last
    // read from disk, the revision, the frame count and the transport.
    Json snapshot() const;
    // A session made from a snapshot, its composition built again from the
    // document. Raises what building it raises.
    static std::unique_ptr<StudioSession> resumed(const PatchRegistry& registry, const Json& snapshot);

    // GET /api/composition: patches, ports with attributes and values, wires.
    StudioReply composition() const;
    // PUT /api/inputs/PATCH/PORT with a JSON value.
    StudioReply setInput(std::string_view patch, std::string_view port, std::string_view body,
                         std::string_view macro = {});
    // The edits of the document (see CompositionEdits.h). Each rebuilds the
    // composition from the edited document, or changes nothing and answers
    // 400 with the composition reader's message.
    // GET /api/classes: every loaded patch class.
    StudioReply classes() const;
    // GET /api/document: the document as it would be saved.
    StudioReply document() const;
    // PUT /api/document: replaces the whole document.
    StudioReply setDocument(std::string_view body);
    // PATCH /api/document {"change": [steps]}: a change as DocumentChange.h
    // writes it, made only where every step's place holds what it "was"
    // (else 409, naming the place). Undo and redo send one, as does paste.
    StudioReply changeDocument(std::string_view body);
    // Every edit's answer carries "change": what it changed, in that form.
    //
    // The edits below and setInput take a macro: empty edits the composition,
    // a name edits the inside of that inline macro (the document under
    // "macros"), for every use of it. The same edit is made on the inside,
    // the file's other macros beside it; the whole document is then read and
    // checked again, so an inside edit that leaves a use wired to a port that
    // is gone is refused with the reader's message, and the answer's change
    // is at its place in the whole document. An unknown macro is 404.
    // POST /api/patches, PUT and DELETE /api/patches/NAME.
    StudioReply addPatch(std::string_view body, std::string_view macro = {});
    StudioReply changePatch(std::string_view patch, std::string_view body, std::string_view macro = {});
    StudioReply removePatch(std::string_view patch, std::string_view macro = {});
    // POST and DELETE /api/wires.
    StudioReply addWire(std::string_view body, std::string_view macro = {});
    StudioReply removeWire(std::string_view body, std::string_view macro = {});
    // POST /api/group {"patches": [NAME, ...], "name"?: NAME}: the patches
    // become one use of a new inline macro (see MacroGrouping.h); answers its
    // name. POST /api/expand {"patch": NAME}: a use's inside back in its place.
    // Inside an inline macro, the new macro goes beside it, and a macro
    // an expansion left unused goes when nothing else uses it.
    StudioReply group(std::string_view body, std::string_view macro = {});
    // PUT /api/macros/MACRO/inputs/PATCH/PORT with a JSON value: a constant
    // inside an inline macro, for every use of it.
    StudioReply setMacroInput(std::string_view macro, std::string_view patch, std::string_view port,
                              std::string_view body);
    // PUT /api/macros/MACRO/ports/PORT {"name": NEW}: a published port of an
    // inline macro renamed, in every use (withMacroPortRenamed).
    StudioReply renameMacroPort(std::string_view macro, std::string_view port, std::string_view body);
    // GET /api/macro?name=M (an inline macro) or ?file=F (a file a use
    // names): its inside, as /api/composition shows a composition, at the
    // macro's own constants, with the revision. An inline macro's inside is
    // edited through the edits' macro; a file's is "readOnly".
    StudioReply macroInside(std::string_view macro, std::string_view file) const;
    // {"path": P}: where a macro file that a use of the document names is,
    // for a studio of its own to open.
    StudioReply macroFilePath(std::string_view file) const;
    StudioReply expand(std::string_view body, std::string_view macro = {});
    // PUT /api/outputs, PUT /api/places.
    StudioReply setOutputs(std::string_view body, std::string_view macro = {});
    StudioReply setPlaces(std::string_view body, std::string_view macro = {});
    // PUT /api/published-inputs: what the composition, or a macro, publishes.
    StudioReply setPublishedInputs(std::string_view body, std::string_view macro = {});

    // POST /api/comments, PUT and DELETE /api/comments/NAME: comments on the
    // canvas (see host/core/CanvasComments.h); the new one's name is answered.
    StudioReply addComment(std::string_view body);
    StudioReply changeComment(std::string_view comment, std::string_view body);
    StudioReply removeComment(std::string_view comment);

    // GET /api/frame?time=T: `quor run FILE --time T --format json`, byte for byte.
    StudioReply frameJson(std::string_view timeText);
    // POST /api/save: {} saves the opened file, {"file": "NAME.json"} a new
    // file in its folder.
    StudioReply save(std::string_view body);
    // GET /api/export?format=png|svg|ply&output=NAME&view=xy&time=T
    StudioReply exportFrame(std::string_view format, std::string_view output, std::string_view view,
                            std::string_view timeText);
    // GET and PUT /api/transport.
    StudioReply transportReply() const;
    StudioReply setTransport(std::string_view body);

    // After a change to a watched file: nothing when no file's content
    // changed (a touch, a chmod, the studio's own save). A changed @file
    // rebuilds the composition from the document as it is, edits and all.
    // A changed composition file is read again, unless the studio holds
    // unsaved edits: then they stay, and the state says "diskChanged" until
    // the page chooses (see resolveDiskChange) or saves.
    void reload();
    // POST /api/disk-change: {"keep": "disk"} reads the file again, dropping
    // the edits; {"keep": "mine"} keeps them (the next save overwrites the file).
    StudioReply resolveDiskChange(std::string_view body);
    // POST /api/draft: {"keep": "draft"} takes the kept draft's document as
    // an edit of the file; {"keep": "file"} drops the draft. The state's
    // "draft" says where this session's draft is and, under "offer", that a
    // draft of the file was found when it was opened (see Draft.h).
    StudioReply resolveDraft(std::string_view body);
    // Whether a page may preview the output port of the patch (see
    // OutputPreview.h): {"preview": {"patch", "port" (its key), "name",
    // "kind"}}, or 404 or 400 with why not. Changes nothing.
    StudioReply checkPreview(std::string_view patch, std::string_view port) const;
    // Evaluates at time and encodes the frame for the stream, then the same
    // frame with each preview after the published outputs: one more frame per
    // preview, in order. A preview whose port is gone is an entry with its
    // error. Empty when the evaluation failed (the error is then part of the state).
    std::vector<std::string> frames(double time, const std::vector<PreviewPort>& previews = {});
    // The {"type": "state", ...} message: revision, transport, errors, and
    // "warnings": the document's, then those of the last frame made.
    std::string stateMessage() const;

    Transport& transport() noexcept { return transport_; }
    // The composition file and the @files it reads, to watch.
    std::vector<std::filesystem::path> watchedFiles() const;
    std::uint64_t revision() const noexcept { return revision_; }
    std::uint64_t framesMade() const noexcept { return frames_; }
    // The warnings of the last frame made, part of the state.
    const std::vector<std::string>& frameWarnings() const noexcept { return frameWarnings_; }

private:
    StudioReply setUseInput(std::string_view patch, std::string_view port, std::string_view body);
    // The patches, wires, outputs and order of a document as the page draws them.
    Json graphJson(const Json& document, const std::filesystem::path& source, const Composition& composition,
                   const Evaluator& evaluator) const;
    explicit StudioSession(const PatchRegistry& registry) : registry_(registry) {}
    // Where a document comes from: the user's file on disk names any file as
    // "@FILE"; the interface only regular files inside the folder.
    enum class Origin { Disk, Interface };
    void adopt(Json document, std::string indentSource, Origin origin = Origin::Interface);
    // Raises UsageError for an "@FILE" the document may not read.
    void checkFiles(const Json& document, Origin origin) const;
    void readFromDisk();
    // A fingerprint of each watched regular file's content.
    std::vector<std::pair<std::filesystem::path, std::size_t>> contents() const;
    std::filesystem::path sourceName() const;
    // Parses the request body, applies edit to a copy of the document and
    // adopts the result; extra is merged into the answer beside "revision".
    StudioReply edit(std::string_view body, const std::function<Json(const Json& request, Json& extra)>& change);
    // What an edit works on: the composition, or an inline macro's inside
    // with the file's macros beside it, and the composition read from it.
    struct EditTarget {
        std::string macro;  // empty: the composition itself
        Json document;
        std::unique_ptr<Composition> inside;  // read from document, for a macro
        const Composition* composition = nullptr;
    };
    // Raises EditRefused (404) for a macro the document does not define.
    EditTarget editTarget(std::string_view macro) const;
    // The whole document with the target's edited document in its place.
    Json placedBack(const EditTarget& target, Json edited) const;
    // edit, made on the target: change gets it and answers it edited.
    StudioReply editIn(std::string_view macro, std::string_view body,
                       const std::function<Json(const Json& request, Json& extra, EditTarget& target)>& change);
    StudioReply setInsideInput(std::string_view macro, std::string_view patch, std::string_view port,
                               std::string_view body);
    std::optional<std::size_t> patchNamed(std::string_view name) const;
    // Writes the document as the draft after an edit.
    void keepDraft();
    // Keeps the warnings of the frame just made at time (see FrameWarnings.h).
    void noteFrameWarnings(double time);

    const PatchRegistry& registry_;
    std::filesystem::path file_;
    std::filesystem::path folder_;
    Json document_;
    int indent_ = 2;
    std::unique_ptr<Composition> composition_;
    std::unique_ptr<Evaluator> evaluator_;
    std::vector<std::string> warnings_;       // of reading the document: clamped constants
    std::vector<std::string> frameWarnings_;  // of the last frame made
    std::string loadError_, evalError_;
    bool edited_ = false;  // edits in the page not yet saved
    bool diskChanged_ = false;  // the file changed on disk while edited
    std::string diskText_;      // the file as last read or saved
    Json draftOffer_;           // null, or the draft found on opening: {"path", "saved"}
    std::string draftError_;    // why the last draft was not written
    std::vector<std::pair<std::filesystem::path, std::size_t>> contents_;
    std::uint64_t revision_ = 0;
    std::uint64_t frames_ = 0;
    Transport transport_;
    // The scalar outputs over the loop range, and what they were made for.
    struct CurveKey {
        const Composition* composition = nullptr;
        std::uint64_t revision = 0;
        double loopStart = 0, loopEnd = 0;
        std::vector<std::pair<std::size_t, const PortInfo*>> previews;
        bool operator==(const CurveKey&) const = default;
    };
    CurveKey curveKey_;
    std::vector<FrameFacts::Curve> curves_;
    // The previews asked for, resolved once per revision: a port, or why there is none.
    struct PreviewFound {
        PreviewPort asked;
        std::optional<ResolvedPreview> resolved;
        std::string error;
    };
    std::pair<const Composition*, std::uint64_t> previewsFor_{nullptr, 0};
    std::deque<PreviewFound> previewsFound_;  // a deque: what it hands out stays where it is
    const PreviewFound& previewFound(const PreviewPort& asked);
};

}  // namespace quor
