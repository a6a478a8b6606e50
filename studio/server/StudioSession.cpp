/*
 * Keeps a composition document as JSON together with the Composition and Evaluator built from it,
 * and turns requests into StudioReply values. An edit makes a changed copy of the document; edit()
 * or a setter then stores it, through adopt() when more than the editor's own data differs.
 * adopt() replaces document, composition and evaluator together, or throws and leaves them as they
 * were. revision_ rises when the document or its standing changes, and caches of frames() depend
 * on it. reload() compares prints of the watched files with contents_ to see changes on disk.
 * snapshot() and resumed() carry the state into a new session.
 */
#include "studio/server/StudioSession.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <stdexcept>

#include "host/core/JsonMembers.h"
#include "host/core/CanvasComments.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/MacroGrouping.h"
#include "host/core/PortAssignment.h"
#include "host/core/QuotedText.h"
#include "host/output/ColourMap.h"
#include "host/output/NumericTable.h"
#include "host/output/OutputFile.h"
#include "host/output/FrameRecord.h"
#include "host/output/FrameWarnings.h"
#include "host/output/Writers.h"
#include "host/render/PlotView.h"
#include "host/render/FramePipeline.h"
#include "host/render/Renderer.h"
#include "host/render/FrameDrawer.h"
#include "host/render/VideoWriter.h"
#include "studio/server/CompositionEdits.h"
#include "studio/server/DocumentChange.h"
#include "studio/server/Draft.h"
#include "studio/server/FrameMessage.h"
#include "studio/server/Utf8Text.h"
#include "studio/server/ScalarCurves.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

// Gives the text as a quoted JSON string, so that a reply can be put together by hand around it,
// as StudioReply::error() and save() do.
std::string jsonText(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

// A number as the page reads it back: non-finite values as the strings the
// composition files take.
Json numberJson(double v) {
    // JSON has no spelling for NaN or the infinities, and the library would write them as null. As
    // strings they stay distinct from an absent number, which optionalNumber() gives as null.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return v;
}

Json optionalNumber(const std::optional<double>& v) { return v ? numberJson(*v) : Json(nullptr); }

// {"message": ..., "line": L, "column": C}, line and column when the message
// carries "FILE:LINE:COLUMN: ".
Json errorJson(const std::string& message) {
    Json e = {{"message", message}};
    // Reads a run of digits and moves at past it, so the caller goes on from the first character
    // that is not a digit. An empty result means that no usable number stood there.
    auto digits = [&](std::size_t& at) {
        const std::size_t start = at;
        while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
        // At least one digit and at most nine: 999999999 fits even a 32-bit unsigned long, so
        // std::stoul cannot throw for a long run of digits in a message.
        return at > start && at - start < 10
                   ? std::optional<unsigned long>(std::stoul(message.substr(start, at - start)))
                   : std::nullopt;
    };
    for (std::size_t colon = message.find(':'); colon != std::string::npos; colon = message.find(':', colon + 1)) {
        std::size_t at = colon + 1;
        const auto line = digits(at);
        if (!line || at >= message.size() || message[at] != ':') continue;
        ++at;
        const auto column = digits(at);
        if (!column || message.compare(at, 2, ": ") != 0) continue;
        e["line"] = *line;
        e["column"] = *column;
        break;
    }
    return e;
}

// The indentation of the file's first indented line, so a saved file keeps it.
int indentOf(const std::string& text) {
    // Counts the spaces that open the second line of the text: "{" followed by a line with four
    // spaces gives 4. A text of one line, a second line without leading spaces or one with more
    // than eight gives 2.
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return 2;
    std::size_t i = nl + 1;
    int n = 0;
    while (i < text.size() && text[i] == ' ') ++i, ++n;
    return n > 0 && n <= 8 ? n : 2;
}

// Gives an empty text when the file cannot be opened, so callers cannot tell that from an empty
// file. Reading goes in blocks of 64 KiB and stops once the text has reached kMaxJsonBytes; a
// longer file comes back cut, at most one block past that limit.
std::string readText(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return {};
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < kMaxJsonBytes) text.append(buf, n);
    std::fclose(f);
    return text;
}

const char* kindText(QCPortKind kind) { return kindName(kind); }

// Six significant digits, for legends and file names: 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06". The longest result, such as "-1.23457e+308", fits the buffer with room to spare.
// Not meant to be read back as the exact time.
std::string shortTime(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", t);
    return buf;
}

// An empty text means that the request named no time, and the caller's fallback stands. Text that
// is no number raises UsageError, which quotes at most its first 40 characters so that a long
// query does not come back whole.
double parseTime(std::string_view text, double fallback) {
    if (text.empty()) return fallback;
    const std::optional<double> t = readNumber(text);
    if (!t) throw UsageError("time: \"" + std::string(text.substr(0, 40)) + "\" is not a number");
    return frameTimes(*t, std::nullopt, std::nullopt).front();
}

// A port's attributes, as /api/classes and /api/composition show them.
Json portJson(const PortInfo& port) {
    // Default, minimum and maximum are null where the port has none. graphJson() adds to this what
    // belongs to one patch and not to its class: "wire", "value" and "written".
    return {{"key", port.key},
            {"name", port.displayName},
            {"kind", kindText(port.kind)},
            {"input", port.isInput()},
            {"default", optionalNumber(port.defaultValue)},
            {"min", optionalNumber(port.minimum)},
            {"max", optionalNumber(port.maximum)},
            {"menu", port.menuItems}};
}

// Whether two documents read as the same composition: alike but for what
// only the editor uses.
bool sameComposition(const Json& a, const Json& b) {
    // edit() skips rebuilding the composition when this holds, so nothing that affects evaluation
    // may live under "editor". A patch moved on the canvas compares equal; a changed constant or
    // wire does not. Documents that are not both objects are compared as they are.
    if (!a.is_object() || !b.is_object()) return a == b;
    auto without = [](const Json& j) {
        Json copy = Json::object();
        for (const auto& item : j.items())
            if (item.key() != "editor") copy[item.key()] = item.value();
        return copy;
    };
    // An inline macro's inside has places of its own.
    auto bare = [&](const Json& j) {
        Json copy = without(j);
        if (copy.contains("macros") && copy["macros"].is_object())
            for (auto& item : copy["macros"].items())
                if (item.value().is_object()) item.value() = without(item.value());
        return copy;
    };
    return bare(a) == bare(b);
}

// Whether json nests more than room levels of arrays and objects.
bool nestsDeeper(const Json& json, int room) {
    // Room counts the levels still allowed, the outermost included. [[1]] with room 2 fits, since
    // the 1 is reached with room 0 and is no structure; with room 1 the inner array is reached at
    // 0 and the answer is true. An empty array counts as a level too. The walk goes no deeper than
    // room, so a very deep document costs no more stack than that.
    if (!json.is_structured()) return false;
    if (room == 0) return true;
    for (const Json& member : json)
        if (nestsDeeper(member, room - 1)) return true;
    return false;
}

// The cast matters where char is signed: the bytes of a UTF-8 letter beyond ASCII would be
// negative there, hence below 0x20, and the letter would count as a control character.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The "@FILE" texts among a document's inputs.
std::vector<std::string> atFiles(const Json& document) {
    // Gives the texts with their "@", as they stand in the document. Members of another shape than
    // expected are passed over without complaint, because checkFiles() runs before
    // compositionFromJson() has looked at the document and can report them.
    std::vector<std::string> found;
    if (!document.is_object() || !document.contains("patches") || !document["patches"].is_object()) return found;
    for (const auto& [name, patch] : document["patches"].items()) {
        if (!patch.is_object() || !patch.contains("inputs") || !patch["inputs"].is_object()) continue;
        for (const auto& [port, value] : patch["inputs"].items())
            if (value.is_string() && value.get_ref<const std::string&>().starts_with('@'))
                found.push_back(value.get<std::string>());
    }
    return found;
}

// Follows symbolic links, so a link to a regular file counts as one. A missing file, a folder, a
// pipe or a device gives false; opening a pipe for reading could block the caller until somebody
// writes to it.
bool isRegularFile(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares whole path components and not characters: /a/b holds /a/b/c.json but not /a/bc.json.
// Nothing is resolved here, so both paths must already be free of ".." and links, as
// weakly_canonical leaves them.
bool inside(const fs::path& folder, const fs::path& file) {
    const auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return folderEnd == folder.end();
}

}  // namespace

// The message may quote bytes from a request or a file, so it goes through withValidUtf8() before
// it is quoted: JSON text must be UTF-8, and the page could not read the reply otherwise.
StudioReply StudioReply::error(int status, std::string_view message) {
    StudioReply r;
    r.status = status;
    r.body = "{\"error\": " + jsonText(withValidUtf8(message)) + "}\n";
    return r;
}

// A document handed over in source is adopted as it is: the file is not read, and no draft is
// looked for. Otherwise the file is read and a differing draft is offered. A composition that does
// not load throws out of the constructor, as nothing here catches it, so a finished session has a
// composition and an evaluator.
StudioSession::StudioSession(const PatchRegistry& registry, StudioSource source)
    : registry_(registry), file_(std::move(source.file)), folder_(std::move(source.folder)) {
    if (!source.document.is_null()) {
        adopt(std::move(source.document), {}, Origin::Disk);
    } else {
        // Kept beside the parsed document because reload() compares the file with these exact
        // bytes to tell a change of the composition from a change of an @file. The same text gives
        // the indentation.
        diskText_ = readText(file_);
        adopt(readJsonFile(file_), diskText_, Origin::Disk);
        // Edits of this file that a studio kept and nobody saved or dropped.
        const Draft draft(file_, folder_);
        // Must follow adopt(), since the draft is compared with the document just taken: one that
        // says the same as the file is not worth a question. While draftOffer_ is set, keepDraft()
        // writes nothing. A draft that names no time of saving is offered with 0.
        if (auto kept = draft.read(); kept && (*kept)["document"] != document_)
            draftOffer_ = {{"path", draft.path().string()}, {"saved", kept->value("saved", Json(0))}};
    }
    // Comes last, because watchedFiles() finds the @files and macro files by walking the
    // composition.
    contents_ = contents();
}

StudioSession::~StudioSession() {
    evaluator_.reset();  // before the composition it refers to
}

// Holds what cannot be worked out again from the document. The composition and evaluator are left
// out, as resumed() builds them anew, and so are the last evaluation's error and warnings. The
// keys here and in resumed() must be changed together: resumed() reads all but "draftOffer" with
// at(), which throws when a key is missing.
Json StudioSession::snapshot() const {
    // One [path, print] pair for each watched file, in the order of contents_, since reload()
    // compares the whole list and a different order would read as a change.
    Json watched = Json::array();
    for (const auto& [file, print] : contents_) watched.push_back({file.string(), print});
    return {{"file", file_.string()},
            {"folder", folder_.string()},
            {"document", document_},
            {"indent", indent_},
            {"loadError", loadError_},
            {"edited", edited_},
            {"diskChanged", diskChanged_},
            {"diskText", diskText_},
            {"draftOffer", draftOffer_},
            {"contents", std::move(watched)},
            {"revision", revision_},
            {"frames", frames_},
            {"transport",
             {{"playing", transport_.playing},
              {"time", transport_.time},
              {"fps", transport_.fps},
              {"loop", {transport_.loopStart, transport_.loopEnd}}}}};
}

// Sets file, folder and indentation before adopt(), which finds @files from the folder and names
// the source in its errors. The counters and flags are filled in after it, because adopt() itself
// raises revision_. The empty indentation source leaves the restored indent_ alone. A document
// that no longer builds throws, and no session is returned.
std::unique_ptr<StudioSession> StudioSession::resumed(const PatchRegistry& registry, const Json& snapshot) {
    std::unique_ptr<StudioSession> s(new StudioSession(registry));
    s->file_ = snapshot.at("file").get<std::string>();
    s->folder_ = snapshot.at("folder").get<std::string>();
    s->indent_ = snapshot.at("indent").get<int>();
    // The document was checked when it was adopted: its @files are read as from disk.
    s->adopt(snapshot.at("document"), {}, Origin::Disk);
    s->loadError_ = snapshot.at("loadError").get<std::string>();
    s->edited_ = snapshot.at("edited").get<bool>();
    s->diskChanged_ = snapshot.at("diskChanged").get<bool>();
    s->diskText_ = snapshot.at("diskText").get<std::string>();
    s->draftOffer_ = snapshot.value("draftOffer", Json(nullptr));
    // Taken from the snapshot and not from contents(): a file that changed after the snapshot then
    // still differs at the next reload() and is noticed.
    for (const Json& c : snapshot.at("contents")) s->contents_.emplace_back(c[0].get<std::string>(), c[1].get<std::size_t>());
    // Replaces the number that adopt() has just counted, so that the revisions go on from where
    // the snapshot left them and do not start again.
    s->revision_ = snapshot.at("revision").get<std::uint64_t>();
    s->frames_ = snapshot.at("frames").get<std::uint64_t>();
    const Json& t = snapshot.at("transport");
    s->transport_.playing = t.at("playing").get<bool>();
    s->transport_.time = t.at("time").get<double>();
    s->transport_.fps = t.at("fps").get<double>();
    s->transport_.loopStart = t.at("loop")[0].get<double>();
    s->transport_.loopEnd = t.at("loop")[1].get<double>();
    return s;
}

// An untitled composition gets a made-up path in its folder, so that errors have a name to show
// and the functions that take a source path have one to work from. No file needs to exist there.
fs::path StudioSession::sourceName() const { return file_.empty() ? folder_ / "composition.json" : file_; }

// Looks at the "@FILE" texts before anything opens them. Both origins refuse control characters,
// "-" and things that exist but are not regular files. Origin::Interface also holds names that are
// new to the document to relative paths inside the composition's folder. Throws UsageError for the
// first text refused and changes nothing.
void StudioSession::checkFiles(const Json& document, Origin origin) const {
    std::set<std::string> known;
    // document_ is still the previous document at this point, since adopt() replaces it only
    // later. What it names already stays allowed, so that an edit elsewhere is not refused because
    // the file on disk was written with an absolute path.
    if (origin == Origin::Interface)
        for (std::string& text : atFiles(document_)) known.insert(std::move(text));
    std::error_code ec;
    // The folder is resolved through its links just as each target is below. Without that, a
    // folder opened through a link would share no leading components with its own files, and
    // inside() would refuse them.
    const fs::path folder = fs::weakly_canonical(folder_, ec);
    for (const std::string& text : atFiles(document)) {
        const std::string name = text.substr(1);
        if (name.empty()) continue;  // the reader says what is missing
        if (hasControlCharacter(name))
            throw UsageError(quotedText(text) + ": a file name with control characters");
        if (name == "-") throw UsageError("\"@-\": the studio reads no standard input; name a file");
        // A relative name counts from the composition's folder, not from the directory the process
        // was started in.
        const fs::path file = fs::path(name).is_relative() ? folder_ / name : fs::path(name);
        if (origin == Origin::Interface && !known.count(text)) {
            // Given through the interface: a file in the composition's folder, as saving writes.
            const fs::path target = fs::weakly_canonical(file, ec);
            // The target has its links and ".." resolved where they exist, so "@../notes.csv" ends
            // up beside the folder and is refused, while "@data/notes.csv" passes even before that
            // file exists. An absolute path is refused even when it leads into the folder.
            if (fs::path(name).is_absolute() || ec || !inside(folder, target))
                throw UsageError(quotedText(text) +
                                 ": the studio reads only files inside the composition's folder, named by a "
                                 "relative path");
        }
        // A file that does not exist passes here and is left for the reading to report. The error
        // code keeps exists() from throwing when the path cannot be looked at.
        std::error_code missing;
        if (fs::exists(file, missing) && !isRegularFile(file))
            throw UsageError(quotedText(text) + ": is not a regular file; the studio reads only regular files");
    }
}

// Everything that can refuse the document works on local values first; the members are replaced
// only once the new composition and evaluator both exist. Callers rely on this: when it throws,
// the session goes on with what it had. An empty indentSource keeps the indentation. It neither
// sets edited_ nor writes a draft, as it also serves documents read from disk; that is left to the
// caller.
void StudioSession::adopt(Json document, std::string indentSource, Origin origin) {
    checkFiles(document, origin);
    (void)readCanvasComments(document, sourceName());
    // A value set deep inside the document may nest it deeper than a file
    // may: refused as reading the saved file would refuse it.
    if (nestsDeeper(document, kMaxJsonDepth)) (void)parseJson(document.dump(indent_), sourceName().string());
    // A composition being built may have no patches and publish nothing yet.
    auto composition = std::make_unique<Composition>(
        compositionFromJson(document, sourceName(), registry_, EmptyCompositions::Accepted));
    std::vector<std::string> warnings;
    auto evaluator = std::make_unique<Evaluator>(*composition, warnings);
    // The old evaluator refers to the old composition, so it must go before the next line destroys
    // what it points to. The new evaluator was built on the heap object that now moves into
    // composition_, whose address stays the same.
    evaluator_.reset();
    composition_ = std::move(composition);
    evaluator_ = std::move(evaluator);
    document_ = std::move(document);
    warnings_ = std::move(warnings);
    // Edits pass an empty source, so a file indented by four spaces is still saved with four after
    // any number of them.
    if (!indentSource.empty()) indent_ = indentOf(indentSource);
    ++revision_;
}

// Pairs each watched file with a number made from its bytes and length, or with 0 when it is no
// regular file. Two lists are equal only when they name the same files in the same order with the
// same prints, so a file that was touched but holds the same bytes does not count as changed.
std::vector<std::pair<fs::path, std::size_t>> StudioSession::contents() const {
    std::vector<std::pair<fs::path, std::size_t>> all;
    for (const fs::path& file : watchedFiles()) {
        std::size_t print = 0;
        if (isRegularFile(file)) {
            const std::string text = readText(file);
            print = std::hash<std::string>{}(text) ^ (text.size() * 0x9e3779b97f4a7c15u) ^ 1;
        }
        all.emplace_back(file, print);
    }
    return all;
}

// Reports through loadError_ instead of throwing, so callers must look at it afterwards. When the
// text does not load, the document shown so far stays in place with the error beside it, and
// unsaved edits stay marked as such.
void StudioSession::readFromDisk() {
    if (!isRegularFile(file_)) {
        loadError_ = nameText(file_.string()) + ": is not a regular file";
        ++revision_;
        return;
    }
    // Set before the text is parsed, so a file that does not load still counts as seen: reload()
    // finds it equal to diskText_ next time and does not treat it as changed again.
    diskText_ = readText(file_);
    try {
        adopt(parseJson(diskText_, file_.string()), diskText_, Origin::Disk);
        loadError_.clear();
        // Reached only after the file's document was taken: the edits the draft held have just
        // been given up. If adopt() throws, control skips this line and the draft remains.
        if (edited_) Draft(file_, folder_).remove();
        edited_ = false;
        diskChanged_ = false;
    } catch (const std::exception& e) {
        // Counted here because adopt() counts only when it succeeds, while the new error is also
        // something the page has to learn of.
        loadError_ = e.what();
        ++revision_;
    }
    // Taken after the document, as the file may now name other @files or macros than before.
    contents_ = contents();
}

// Tells three cases apart once something differs from contents_. The file changed under unsaved
// edits: that is only flagged, and resolveDiskChange() decides. The file changed and there are no
// edits: it is read. Only other watched files changed: the current document is built again so that
// they are read anew. An untitled composition has no file to watch.
void StudioSession::reload() {
    if (file_.empty()) return;
    auto now = contents();
    if (now == contents_) return;  // touched, or written as it was
    // contents_ also covers @files and macros, so a difference there does not yet say that the
    // composition itself changed; comparing its bytes with diskText_ does.
    const bool fileChanged = !isRegularFile(file_) || readText(file_) != diskText_;
    if (fileChanged && edited_) {
        // Remembered even though the edits stay, so the same change on disk is not examined again
        // at each call. The flag and the revision change only the first time; further writes to
        // the file add nothing while the question is open.
        contents_ = std::move(now);
        if (!diskChanged_) {
            diskChanged_ = true;
            ++revision_;
        }
        return;
    }
    if (fileChanged) {
        readFromDisk();
        return;
    }
    // Only @files changed: the document as it stands reads them again.
    contents_ = std::move(now);
    // Hands adopt() a copy of the document, so unsaved edits survive and edited_ stays as it was.
    // If an @file no longer reads, the old composition goes on with the error beside it.
    try {
        adopt(document_, {});
        loadError_.clear();
    } catch (const std::exception& e) {
        loadError_ = e.what();
        ++revision_;
    }
}

// Answers the question reload() left open. "mine" lowers the flag and keeps the edits, so the next
// save() writes over the file; "disk" reads the file and gives up the edits along with their
// draft. A "keep" that is missing or no string becomes an empty text and ends in the 400 that
// names both choices.
StudioReply StudioSession::resolveDiskChange(std::string_view body) {
    try {
        const Json request = parseJson(body, "the request");
        const std::string keep = request.is_object() && request.contains("keep") && request["keep"].is_string()
                                     ? request["keep"].get<std::string>()
                                     : std::string();
        if (keep == "mine") {
            if (diskChanged_) ++revision_;
            diskChanged_ = false;
        } else if (keep == "disk") {
            if (file_.empty()) return StudioReply::error(400, "there is no file to read");
            readFromDisk();
            // readFromDisk() does not throw for a file that fails to load but leaves the reason in
            // loadError_, so the outcome has to be read from there.
            if (!loadError_.empty()) return StudioReply::error(400, loadError_);
        } else {
            return StudioReply::error(400, "say {\"keep\": \"disk\"} or {\"keep\": \"mine\"}");
        }
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
    StudioReply r;
    r.body = Json{{"revision", revision_}, {"edited", edited_}}.dump() + "\n";
    return r;
}

// Called after an edit has been taken. A draft that cannot be written does not undo the edit: the
// reason goes into draftError_, which stateMessage() shows. The revision rises only when that text
// differs from the last, so a disk that stays full does not count again with each edit.
void StudioSession::keepDraft() {
    // While a kept draft waits for an answer it stays as it is: the edits
    // made meanwhile are the newer ones only once it is dropped.
    if (!draftOffer_.is_null()) return;
    const Draft draft(file_, folder_);
    try {
        draft.write(document_);
        draftError_.clear();
    } catch (const HostError& e) {
        if (draftError_ != e.what()) ++revision_;
        draftError_ = e.what();
    }
}

// "file" drops the kept draft; "draft" puts its document through edit(), so it is checked, marked
// as unsaved and kept again like any other edit. The answer is 409 when no draft is on offer or
// the draft can no longer be read, and 400 for an unclear request.
StudioReply StudioSession::resolveDraft(std::string_view body) {
    try {
        const Json request = parseJson(body, "the request");
        const std::string keep = request.is_object() && request.contains("keep") && request["keep"].is_string()
                                     ? request["keep"].get<std::string>()
                                     : std::string();
        if (keep != "draft" && keep != "file")
            return StudioReply::error(400, "say {\"keep\": \"draft\"} or {\"keep\": \"file\"}");
        if (draftOffer_.is_null()) return StudioReply::error(409, "there is no kept draft to restore or drop");
        const Draft draft(file_, folder_);
        if (keep == "file") {
            draft.remove();
            draftOffer_ = nullptr;
            ++revision_;
            StudioReply r;
            r.body = Json{{"revision", revision_}, {"edited", edited_}}.dump() + "\n";
            return r;
        }
        const auto kept = draft.read();
        if (!kept) return StudioReply::error(409, "the kept draft is gone or no longer reads");
        // The draft's document is checked as any document the page sends.
        Json document = (*kept)["document"];
        // Cleared before edit(), because the keepDraft() inside it writes nothing while an offer
        // stands. If the document is refused, the offer is put back below so that the user can
        // still choose.
        draftOffer_ = nullptr;
        StudioReply r = edit({}, [&](const Json&, Json&) { return std::move(document); });
        if (r.status != 200) draftOffer_ = {{"path", draft.path().string()}, {"saved", kept->value("saved", Json(0))}};
        return r;
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Gives an index into the flattened patches. A patch inside a macro use appears there under the
// use's name, "/" and its own name, while the use itself does not appear, so looking up a use
// finds nothing; setInput() depends on that.
std::optional<std::size_t> StudioSession::patchNamed(std::string_view name) const {
    for (std::size_t i = 0; i < composition_->patches.size(); ++i)
        if (composition_->patches[i].name == name) return i;
    return std::nullopt;
}

// Joins the graph of the document with the state around it: file name, flags, colour maps,
// comments, warnings and load error. The file is given by its name alone, and is null for an
// untitled composition.
StudioReply StudioSession::composition() const {
    Json j = graphJson(document_, sourceName(), *composition_, *evaluator_);
    Json maps = Json::array();
    for (const ColourMap& m : colourMaps()) {
        Json samples = Json::array();
        for (std::uint32_t s : m.samples) {
            // Room for "#", six hexadecimal digits and the closing zero. A sample 0x00ff80 becomes
            // "#00ff80"; the padding keeps the leading zeros that a colour needs.
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(s));
            samples.push_back(hex);
        }
        maps.push_back({{"name", std::string(m.name)}, {"samples", std::move(samples)}});
    }
    j["file"] = file_.empty() ? Json(nullptr) : Json(file_.filename().string());
    j["revision"] = revision_;
    j["edited"] = edited_;
    j["diskChanged"] = diskChanged_;
    j["colourMaps"] = std::move(maps);
    Json comments = Json::array();
    try {
        for (const CanvasComment& c : readCanvasComments(document_, sourceName()))
            comments.push_back({{"name", c.name},
                                {"text", c.text},
                                {"at", c.at},
                                {"size", c.size},
                                {"colour", c.colour.empty() ? Json(nullptr) : Json(c.colour)}});
    } catch (const HostError&) {
        // Checked when the document was taken: never here.
    }
    j["comments"] = std::move(comments);
    j["warnings"] = warnings_;
    j["error"] = loadError_.empty() ? Json(nullptr) : errorJson(loadError_);
    StudioReply r;
    // Names, descriptions and warnings come from bundles, files and error texts and may hold bytes
    // that are not UTF-8. By default dump() would throw on them; with this handler the odd bytes
    // are replaced and the page still gets its answer.
    r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    return r;
}

// Shows what lies inside a macro, either one of the document's own or a composition file that a
// patch uses; a macro name takes precedence over a file. The inside is built as a composition of
// its own, apart from the session's, and nothing of the session changes. A macro or file that does
// not read answers 400.
StudioReply StudioSession::macroInside(std::string_view macro, std::string_view file) const {
    try {
        Json body;
        fs::path source = sourceName();
        if (!macro.empty()) {
            if (!document_.contains("macros") || !document_["macros"].is_object() || !document_["macros"].contains(std::string(macro)))
                return StudioReply::error(404, "no macro named " + quotedText(macro));
            // Beside the file's macros, so its uses of them read.
            body = document_["macros"][std::string(macro)];
            // The macro's own entry is taken out again, as a macro does not stand among those its
            // inside may use. Both steps work on a copy, so document_ keeps its shape.
            if (body.is_object()) {
                body["macros"] = document_["macros"];
                body["macros"].erase(std::string(macro));
            }
        } else {
            // Only a file a use names, in the document or inside one of its
            // inline macros (the same folder), as the composition read it.
            const auto usesFile = [&](const Json& d) {
                if (!d.is_object() || !d.contains("patches") || !d["patches"].is_object()) return false;
                for (const auto& item : d["patches"].items())
                    if (item.value().is_object() && item.value().contains("file") && item.value()["file"] == file)
                        return true;
                return false;
            };
            bool used = usesFile(document_);
            if (document_.contains("macros") && document_["macros"].is_object())
                for (const auto& item : document_["macros"].items()) used = used || usesFile(item.value());
            if (!used) return StudioReply::error(404, "no patch uses the file " + quotedText(file));
            source = folder_ / std::string(file);
            body = readJsonFile(source);
        }
        // Declared before the evaluator that refers to it, so that it is destroyed after it.
        const Composition inside = compositionFromJson(body, source, registry_, EmptyCompositions::Accepted);
        std::vector<std::string> warnings;
        const Evaluator evaluator(inside, warnings);
        Json j = graphJson(body, source, inside, evaluator);
        j["macro"] = macro.empty() ? Json(nullptr) : Json(std::string(macro));
        j["file"] = file.empty() ? Json(nullptr) : Json(std::string(file));
        // A macro of the document can be edited in place through editIn(); a file is a separate
        // composition that the edits of this session do not reach.
        j["readOnly"] = macro.empty();
        j["revision"] = revision_;
        StudioReply r;
        r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        return r;
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Gives the full path of a macro file that the document's own patches use, with links resolved. A
// name that no use mentions answers 404 before the disk is looked at.
StudioReply StudioSession::macroFilePath(std::string_view file) const {
    try {
        // Only a file a use of the document names, which the composition's
        // reading held inside its folder.
        bool used = false;
        for (const MacroUse& u : macroUses(document_, sourceName(), registry_)) used = used || u.file == file;
        if (!used) return StudioReply::error(404, "no patch uses the file " + quotedText(file));
        std::error_code ec;
        // canonical() needs the file to exist, so one deleted since the composition was read
        // answers 404 with the system's reason.
        const fs::path path = fs::canonical(folder_ / std::string(file), ec);
        if (ec) return StudioReply::error(404, quotedText(file) + ": " + ec.message());
        StudioReply r;
        r.body = Json{{"path", path.string()}}.dump() + "\n";
        return r;
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Walks the patches as the document lists them and fetches classes, wires and values from the
// flattened composition. That composition and the evaluator must have been built from this same
// document, or the names would not meet. macroInside() uses it for an inside just as composition()
// does for the whole.
Json StudioSession::graphJson(const Json& document, const fs::path& source, const Composition& composition,
                              const Evaluator& evaluator) const {
    // The document's own patches: a macro use is one patch with the macro's
    // published ports, its values those of the inner ports it stands for.
    // Lookups made once, so a large graph costs time linear in its size.
    std::unordered_map<std::string_view, std::size_t> index;
    // The keys are views into the patches' names, so the composition must stay unchanged for as
    // long as the index is used.
    for (std::size_t i = 0; i < composition.patches.size(); ++i) index.emplace(composition.patches[i].name, i);
    const auto patchNamed = [&](std::string_view name) -> std::optional<std::size_t> {
        const auto found = index.find(name);
        return found == index.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    // Finds the wire that ends at a port. The key needs the patch as well as the port's address,
    // because the address belongs to the class and patches of one class can share it.
    std::map<std::pair<std::size_t, const PortInfo*>, const std::string*> wiredFrom;
    for (const Wire& w : composition.wires) wiredFrom[{w.to.patch, w.to.port}] = &w.from.text;
    // Needed for macro uses: the composition's wires end at flattened patches, while the page must
    // see the wire at the use's published port. Should two wires name the same end, the first one
    // stays.
    std::unordered_map<std::string, Json> documentWires;  // "patch.port" -> the "from" of its wire, as written
    if (document.contains("wires") && document["wires"].is_array())
        for (const Json& w : document["wires"])
            if (w.is_object() && w.contains("to") && w["to"].is_string() && w.contains("from"))
                documentWires.emplace(w["to"].get<std::string>(), w["from"]);
    const std::vector<MacroUse> uses = macroUses(document, source, registry_);
    const auto useNamed = [&](const std::string& name) -> const MacroUse* {
        for (const MacroUse& u : uses)
            if (u.name == name) return &u;
        return nullptr;
    };
    // Sets "value" for Index and Number ports alone; for other kinds the member is left out. For a
    // published port the kind and value are those of the inner port.
    const auto portValue = [&](Json& j, std::size_t patch, const PortInfo& port) {
        const PatchInstance& instance = evaluator.instance(patch);
        if (port.kind == QCPortKind::Index) j["value"] = instance.value(port).index;
        if (port.kind == QCPortKind::Number) j["value"] = numberJson(instance.value(port).number);
    };
    const auto wireInto = [&](const std::string& text) -> Json {
        const auto found = documentWires.find(text);
        return found == documentWires.end() ? Json(nullptr) : found->second;
    };
    Json patches = Json::array();
    // Says under which entry of the answer a flattened patch is shown; the inner patches of a use
    // all point to the use's entry. SIZE_MAX marks a patch without an entry, which the evaluation
    // order below then skips.
    std::vector<std::size_t> shown(composition.patches.size(), SIZE_MAX);  // flat patch -> entry
    const Json ownPatches = document.contains("patches") && document["patches"].is_object() ? document["patches"] : Json::object();
    const Json* placesJson = placesOf(document);
    const JsonMembers places = placesJson ? JsonMembers(*placesJson) : JsonMembers();
    for (const auto& item : ownPatches.items()) {
        const std::string& name = item.key();
        const Json* given = places.find(name);
        // A missing place and one that cannot be read both come out as null, so a damaged "editor"
        // part does not keep the graph from being shown.
        const auto place = given ? readablePlace(*given) : std::nullopt;
        Json placeJson = place ? Json{(*place)[0], (*place)[1]} : Json(nullptr);
        if (const MacroUse* u = useNamed(name)) {
            Json ports = Json::array();
            for (std::size_t k = 0; k < u->ports.ports.size(); ++k) {
                const PortInfo& port = u->ports.ports[k];
                Json j = portJson(port);
                j["wire"] = port.isInput() ? wireInto(name + "." + port.key) : Json(nullptr);
                // Patch names hold no '.': the first one ends the inner patch's.
                const std::string& inner = u->inner[k];
                // "glow/blur.Amount" splits into the flattened patch "glow/blur" and the port
                // "Amount". Searching from the front leaves any later dot to the port's name.
                const auto dot = inner.find('.');
                if (const auto flat = patchNamed(inner.substr(0, dot)))
                    if (const PortInfo* innerPort = composition.patches[*flat].patchClass->findPort(inner.substr(dot + 1)))
                        if (port.isInput()) portValue(j, *flat, *innerPort);
                const Json& use = item.value();
                // What the document gives for this input, as opposed to "value", which is what the
                // evaluator holds. Null means that the use sets nothing itself.
                j["written"] = use.contains("inputs") && use["inputs"].is_object() && use["inputs"].contains(port.key)
                                   ? use["inputs"][port.key]
                                   : Json(nullptr);
                ports.push_back(std::move(j));
            }
            // The slash keeps neighbours apart: the use "glow" covers "glow/blur", and
            // "glow/inner/blur" of a use within it, but not "glow2/blur".
            const std::string prefix = name + "/";
            for (std::size_t i = 0; i < composition.patches.size(); ++i)
                if (composition.patches[i].name.starts_with(prefix)) shown[i] = patches.size();
            patches.push_back({{"name", name},
                               {"class", u->ports.className},
                               {"bundle", nullptr},
                               {"macro", u->macro.empty() ? Json(nullptr) : Json(u->macro)},
                               {"file", u->file.empty() ? Json(nullptr) : Json(u->file)},
                               {"displayName", u->ports.displayName},
                               {"description", u->description},
                               {"place", std::move(placeJson)},
                               {"ports", std::move(ports)}});
            continue;
        }
        const auto flat = patchNamed(name);
        // A name that the composition does not know gets no entry; shown keeps SIZE_MAX for
        // anything without one.
        if (!flat) continue;
        const std::size_t i = *flat;
        shown[i] = patches.size();
        const CompositionPatch& p = composition.patches[i];
        Json ports = Json::array();
        for (const PortInfo& port : p.patchClass->ports) {
            Json j = portJson(port);
            const auto wired = wiredFrom.find({i, &port});
            j["wire"] = wired == wiredFrom.end() ? Json(nullptr) : Json(*wired->second);
            portValue(j, i, port);
            // The document may write an input under the port's display name or its key, so each
            // written name is resolved to its port and compared by address instead of by text.
            Json written = nullptr;
            for (const auto& [k, v] : p.inputs.items())
                if (p.patchClass->findPort(k) == &port) written = v;
            j["written"] = written;
            ports.push_back(std::move(j));
        }
        patches.push_back({{"name", p.name},
                           {"class", p.patchClass->className},
                           {"bundle", p.patchClass->bundleName},
                           {"displayName", p.patchClass->displayName},
                           {"description", p.patchClass->description},
                           {"place", std::move(placeJson)},
                           {"ports", std::move(ports)}});
    }
    // A port of the document's own patches: its key, or a use's published name.
    const auto portKey = [&](const std::string& text) -> Json {
        const auto dot = text.find('.');
        if (dot == std::string::npos) return nullptr;
        const std::string patch = text.substr(0, dot), port = text.substr(dot + 1);
        if (useNamed(patch) != nullptr) return {{"patch", patch}, {"port", port}};
        const auto flat = patchNamed(patch);
        const PortInfo* info = flat ? composition.patches[*flat].patchClass->findPort(port) : nullptr;
        // A port given under another of its names is answered by its key, so the ends of wires
        // match the "key" of the ports listed above. A port that is not found keeps the text it
        // was written with.
        return {{"patch", patch}, {"port", info ? info->key : port}};
    };
    Json wires = Json::array();
    if (document.contains("wires") && document["wires"].is_array())
        for (const Json& w : document["wires"]) {
            const std::string from = w["from"].get<std::string>(), to = w["to"].get<std::string>();
            wires.push_back({{"from", portKey(from)}, {"to", portKey(to)}, {"text", from + " -> " + to}});
        }
    Json outputs = Json::array();
    // The composition publishes ports of flattened patches. Where such a port belongs to a macro
    // use, the entry is replaced by the use and its published port, which are what the page draws;
    // the output keeps its own name in either case.
    for (const CompositionPort& o : composition.outputs) {
        const std::string flat = composition.patches[o.patch].name;
        Json entry = {{"name", o.text}, {"patch", flat}, {"port", o.port->key}};
        for (const MacroUse& u : uses)
            for (std::size_t k = 0; k < u.inner.size(); ++k)
                if (!u.ports.ports[k].isInput() && u.inner[k] == flat + "." + o.port->key)
                    entry = {{"name", o.text}, {"patch", u.name}, {"port", u.ports.ports[k].key}};
        outputs.push_back(std::move(entry));
    }
    Json order = Json::array();
    // Several flattened patches may fall under one use; the use is listed once, where the first of
    // them is evaluated. An order of a, glow/x, glow/y, b is answered as the entries of a, glow
    // and b.
    std::vector<bool> listed(patches.size(), false);
    for (std::size_t i : composition.order)
        if (shown[i] != SIZE_MAX && !listed[shown[i]]) {
            listed[shown[i]] = true;
            order.push_back(shown[i]);
        }
    return {{"patches", std::move(patches)}, {"wires", std::move(wires)}, {"outputs", std::move(outputs)},
            {"order", std::move(order)}};
}

// Sets one constant and answers with the value the evaluator then holds, the warnings about this
// port and the steps that changed the document. The body is the bare JSON value. With a macro name
// the patch is looked for inside that macro. A refused value leaves document and composition as
// they were.
StudioReply StudioSession::setInput(std::string_view patchName, std::string_view portName, std::string_view body,
                                    std::string_view macro) {
    if (!macro.empty()) return setInsideInput(macro, patchName, portName, body);
    // A use is not among the flattened patches, so its name is not found there; only then, and
    // only if the document uses macros, is it tried as a use.
    if (!patchNamed(patchName) && usesMacros(document_)) return setUseInput(patchName, portName, body);
    const auto patch = patchNamed(patchName);
    if (!patch) return StudioReply::error(404, "no patch named \"" + std::string(patchName) + "\"");
    const CompositionPatch& p = composition_->patches[*patch];
    const PortInfo* port = p.patchClass->findPort(std::string(portName));
    if (port == nullptr) return StudioReply::error(404, p.name + ": no port named \"" + std::string(portName) + "\"");
    if (!port->isInput()) return StudioReply::error(400, p.name + "." + port->displayName + ": is an output port");
    try {
        Json value = parseJson(body, p.name + "." + port->displayName);
        Json document = document_;
        // A new constant stands under the port's display name, as the page shows it.
        setConstantInDocument(document, p,
                              p.patchClass->findPort(port->displayName) == port ? port->displayName : port->key,
                              std::move(value));

        // Worked out while document_ is still the old document and the new one has not yet been
        // moved away by the next line.
        Json change = documentChange(document_, document);
        adopt(std::move(document), {});
        edited_ = true;
        keepDraft();

        // Fetched again, because p referred to the old composition, which adopt() has destroyed.
        // The index still holds: setting a constant neither adds, removes nor reorders patches.
        const CompositionPatch& now = composition_->patches[*patch];
        // The closing colon is part of the prefix, so that warnings about "blur.Size" do not take
        // in those about "blur.Size X".
        const std::string prefix = now.name + "." + port->displayName + ":";
        Json mine = Json::array();
        for (const std::string& w : warnings_)
            if (w.starts_with(prefix)) mine.push_back(w);
        Json answer = {{"warnings", std::move(mine)}, {"revision", revision_}, {"change", std::move(change)}};
        // Read back from the evaluator and not echoed from the request, so the page shows what the
        // patch really got.
        const QCPortValue& v = evaluator_->instance(*patch).value(*port);
        if (port->kind == QCPortKind::Index) answer["value"] = v.index;
        if (port->kind == QCPortKind::Number) answer["value"] = numberJson(v.number);
        StudioReply r;
        r.body = answer.dump() + "\n";
        return r;
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// An input of a macro use: a constant of the use, read back from the inner
// port it stands for.
StudioReply StudioSession::setUseInput(std::string_view patchName, std::string_view portName, std::string_view body) {
    const std::string name(patchName), portText(portName);
    try {
        // Looks for the use among those the document's own patches make. If the loop ends without
        // one, the name belongs to neither a patch nor a use, and the answer is 404.
        for (const MacroUse& u : macroUses(document_, sourceName(), registry_)) {
            if (u.name != name) continue;
            const PortInfo* port = u.ports.findPort(portText);
            if (port == nullptr) return StudioReply::error(404, name + ": no port named \"" + portText + "\"");
            if (!port->isInput()) return StudioReply::error(400, name + "." + port->displayName + ": is an output port");
            Json document = document_;
            Json& use = document["patches"][name];
            // A use that sets nothing yet may have no "inputs", and the line after this needs an
            // object to write into.
            if (!use.contains("inputs") || !use["inputs"].is_object()) use["inputs"] = Json::object();
            use["inputs"][port->key] = parseJson(body, name + "." + port->displayName);
            Json change = documentChange(document_, document);
            adopt(std::move(document), {});
            edited_ = true;
            keepDraft();
            Json answer = {{"warnings", Json::array()}, {"revision", revision_}, {"change", std::move(change)}};
            // inner runs parallel to the published ports, so the port's position picks the inner
            // port it stands for. The use was read before the edit, but a constant does not change
            // which inner port that is; the patch itself is then looked up in the new composition.
            const std::string& inner = u.inner[port->position];
            const auto dot = inner.find('.');
            if (const auto flat = patchNamed(inner.substr(0, dot)))
                if (const PortInfo* innerPort = composition_->patches[*flat].patchClass->findPort(inner.substr(dot + 1))) {
                    const QCPortValue& v = evaluator_->instance(*flat).value(*innerPort);
                    if (port->kind == QCPortKind::Index) answer["value"] = v.index;
                    if (port->kind == QCPortKind::Number) answer["value"] = numberJson(v.number);
                }
            StudioReply r;
            r.body = answer.dump() + "\n";
            return r;
        }
        return StudioReply::error(404, "no patch named \"" + name + "\"");
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Puts the named patches into a new macro, with one use of it in their place, at the level that
// macro selects. A name given by the request is used as it stands; without one, a free name is
// found and answered under "name", since the page cannot know it beforehand.
StudioReply StudioSession::group(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [this](const Json& request, Json& answer, EditTarget& t) {
        if (!request.is_object() || !request.contains("patches") || !request["patches"].is_array())
            throw EditRefused(400, "expected {\"patches\": [NAME, ...], \"name\"?: NAME}");
        std::vector<std::string> names;
        for (const Json& n : request["patches"]) {
            if (!n.is_string()) throw EditRefused(400, "\"patches\" is an array of patch names");
            names.push_back(n.get<std::string>());
        }
        // The use and its macro are named alike: "group", then "group 2".
        std::string name = request.contains("name") && request["name"].is_string() ? request["name"].get<std::string>() : "group";
        const std::string base = name;
        const Json& d = t.document;
        // A patch that is itself being grouped does not block its own name, as it leaves this
        // level for the inside of the new macro.
        const auto taken = [&](const std::string& n) {
            const bool patch = d.contains("patches") && d["patches"].is_object() && d["patches"].contains(n) &&
                               std::find(names.begin(), names.end(), n) == names.end();
            // Inside a macro, its own name is taken too, though the inside's "macros" leave it out.
            const bool macro = n == t.macro || (d.contains("macros") && d["macros"].is_object() && d["macros"].contains(n));
            return patch || macro;
        };
        // With "group" and "group 2" taken this ends at "group 3". A name the request chose is
        // never numbered: whether it can be used is left to groupAsMacro().
        for (int k = 2; taken(name) && !request.contains("name"); ++k) name = base + " " + std::to_string(k);
        answer["name"] = name;
        return groupAsMacro(t.document, names, name, name, sourceName(), registry_);
    });
}

// Sets a constant inside one of the document's macros by editing its JSON in place. The port is
// found through the class in the registry, so an entry without a "class", such as a use of another
// macro, answers 404. The body is the value itself and not a request object; edit() is therefore
// given nothing to parse, and the value is parsed within the change, where an error still becomes
// a 400.
StudioReply StudioSession::setMacroInput(std::string_view macro, std::string_view patch, std::string_view port,
                                         std::string_view body) {
    const std::string macroName(macro), patchName(patch), portName(port);
    return edit({}, [&](const Json&, Json&) {
        if (!document_.contains("macros") || !document_["macros"].is_object() || !document_["macros"].contains(macroName))
            throw EditRefused(404, "no macro named " + quotedText(macroName));
        const Json& inside = document_["macros"][macroName];
        if (!inside.is_object() || !inside.contains("patches") || !inside["patches"].is_object() ||
            !inside["patches"].contains(patchName))
            throw EditRefused(404, "macro " + quotedText(macroName) + ": no patch named " + quotedText(patchName));
        const Json& entry = inside["patches"][patchName];
        const PatchClass* c = entry.is_object() && entry.contains("class") && entry["class"].is_string()
                                  ? registry_.find(entry["class"].get<std::string>())
                                  : nullptr;
        const PortInfo* target = c != nullptr ? c->findPort(portName) : nullptr;
        if (target == nullptr || !target->isInput())
            throw EditRefused(404, "macro " + quotedText(macroName) + ": " + quotedText(patchName) + " has no input " +
                                       quotedText(portName));
        Json document = document_;
        // Indexing creates the member as null when the patch has no inputs yet; the next line
        // turns that into an object.
        Json& inputs = document["macros"][macroName]["patches"][patchName]["inputs"];
        if (!inputs.is_object()) inputs = Json::object();
        // The constant stands under the name the macro gives it, or the port's display name.
        std::string key = target->displayName;
        // A constant already written under another of the port's names is replaced under that
        // name. Otherwise the patch would end up with two entries for one port.
        for (const auto& item : inputs.items())
            if (c->findPort(item.key()) == target) key = item.key();
        inputs[key] = parseJson(body, macroName + ": " + patchName + "." + target->displayName);
        return document;
    });
}

StudioReply StudioSession::renameMacroPort(std::string_view macro, std::string_view port, std::string_view body) {
    return edit(body, [this, macroName = std::string(macro), portName = std::string(port)](const Json& request, Json&) {
        return withMacroPortRenamed(document_, macroName, portName, request);
    });
}

StudioReply StudioSession::expand(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [this](const Json& request, Json&, EditTarget& t) {
        if (!request.is_object() || !request.contains("patch") || !request["patch"].is_string())
            throw EditRefused(400, "expected {\"patch\": NAME}");
        return expandMacroUse(t.document, request["patch"].get<std::string>(), sourceName(), registry_);
    });
}

StudioReply StudioSession::classes() const {
    Json list = Json::array();
    for (const auto& c : registry_.classes()) {
        Json ports = Json::array();
        for (const PortInfo& port : c->ports) ports.push_back(portJson(port));
        list.push_back({{"class", c->className},
                        {"displayName", c->displayName},
                        {"bundle", c->bundleName},
                        {"description", c->description},
                        {"ports", std::move(ports)}});
    }
    // Macros a patch can use: the document's own, and the composition files
    // beside it that publish ports (a file that does not read is left out).
    const auto macroJson = [](const PatchClass& c, const char* key, const std::string& name) {
        // key is "macro" or "file", the same member by which a patch in a document says what it
        // uses, so the page can copy it into a new patch.
        Json ports = Json::array();
        for (const PortInfo& port : c.ports) ports.push_back(portJson(port));
        return Json{{key, name}, {"displayName", name}, {"description", c.description}, {"ports", std::move(ports)}};
    };
    Json macros = Json::array(), files = Json::array();
    if (document_.contains("macros") && document_["macros"].is_object())
        for (const auto& item : document_["macros"].items()) try {
                const Composition inside = compositionFromJson(item.value(), sourceName(), registry_, EmptyCompositions::Accepted);
                macros.push_back(macroJson(macroPatchClass(inside), "macro", item.key()));
            } catch (const HostError&) {
            }
    std::error_code ec;
    std::vector<fs::path> beside;
    // With the error code, a folder that cannot be opened gives an empty walk instead of an
    // exception. Files above 1 MiB and the opened composition itself are passed over, the latter
    // because it cannot be a macro of itself.
    for (const auto& entry : fs::directory_iterator(folder_, ec))
        if (entry.path().extension() == ".json" && entry.is_regular_file(ec) && entry.file_size(ec) <= (1u << 20) &&
            entry.path().filename() != file_.filename())
            beside.push_back(entry.path());
    // A directory is listed in no particular order. Sorting before the list is cut at 200 means
    // that the same files are offered each time.
    std::sort(beside.begin(), beside.end());
    if (beside.size() > 200) beside.resize(200);
    for (const fs::path& f : beside) try {
            const Composition c = readComposition(f, registry_);
            if (!c.inputs.empty()) files.push_back(macroJson(macroPatchClass(c), "file", f.filename().string()));
        } catch (const HostError&) {
        }
    StudioReply r;
    r.body = Json{{"classes", std::move(list)}, {"macros", std::move(macros)}, {"files", std::move(files)}}.dump(
                 -1, ' ', false, Json::error_handler_t::replace) +
             "\n";
    return r;
}

// The same text that save() would write at this moment, with the file's own indentation.
StudioReply StudioSession::document() const {
    StudioReply r;
    r.body = document_.dump(indent_) + "\n";
    return r;
}

// The common path of the edits: change gets the parsed request and returns the whole new document,
// and may put further members into the answer. It must not touch the session itself, since nothing
// is stored until it has returned and the result has been accepted. Refusals come as exceptions:
// EditRefused carries its own status, any other HostError becomes 400. An empty body stands for an
// empty request object.
StudioReply StudioSession::edit(std::string_view body,
                                const std::function<Json(const Json& request, Json& extra)>& change) {
    try {
        const Json request = body.empty() ? Json::object() : parseJson(body, "the request");
        Json answer = Json::object();
        Json changed = change(request, answer);
        // Compared before the new document is moved into document_; afterwards there would be no
        // old one to compare with.
        answer["change"] = documentChange(document_, changed);
        if (sameComposition(changed, document_)) {
            (void)readCanvasComments(changed, sourceName());
            document_ = std::move(changed);  // where patches are drawn: nothing to rebuild
            // Counted here because adopt(), which counts for the other branch, is not called. The
            // evaluator goes on as it was, and no @file is read again because a patch was moved.
            ++revision_;
        } else {
            adopt(std::move(changed), {});
        }
        edited_ = true;
        keepDraft();
        answer["revision"] = revision_;
        StudioReply r;
        r.body = answer.dump() + "\n";
        return r;
    } catch (const EditRefused& e) {
        return StudioReply::error(e.status, e.what());
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Parsed ahead of edit(), so that an error of syntax names the composition and not "the request".
// The text does not serve as an indentation source: the file keeps the one it had. edit() calls
// the change once, which is why the document can be moved out of it.
StudioReply StudioSession::setDocument(std::string_view body) {
    try {
        Json document = parseJson(body, sourceName().string());
        return edit({}, [&](const Json&, Json&) { return std::move(document); });
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Takes the steps under "change", the same member in which edit() answers with those it made, and
// applies them to the current document; the result is checked like that of any other edit.
StudioReply StudioSession::changeDocument(std::string_view body) {
    return edit(body, [this](const Json& request, Json&) {
        if (!request.is_object() || !request.contains("change"))
            throw EditRefused(400, "a document change is {\"change\": [steps]}");
        return withChangeMade(document_, request["change"]);
    });
}

// Gives an edit the level it works on: the whole document, or the inside of one macro made to look
// like a document. The document is a copy, so the edit may move from it. The composition is
// borrowed from the session or owned by the target, so a target must not be kept beyond the next
// adopt(). Throws EditRefused with 404 for an unknown macro.
StudioSession::EditTarget StudioSession::editTarget(std::string_view macro) const {
    EditTarget t;
    t.macro = macro;
    if (macro.empty()) {
        t.document = document_;
        t.composition = composition_.get();
        return t;
    }
    const std::string name(macro);
    if (!document_.contains("macros") || !document_["macros"].is_object() || !document_["macros"].contains(name) ||
        !document_["macros"][name].is_object())
        throw EditRefused(404, "no macro named " + quotedText(name));
    // A macro defines no macros of its own (the reader refuses one that
    // does): the key holds the file's others, for the inside's uses of
    // them (none of which leads back to this one, which would be a cycle).
    t.document = document_["macros"][name];
    t.document["macros"] = document_["macros"];
    t.document["macros"].erase(name);
    // Owned through a pointer, so the composition stays at one address when the target is returned
    // or moved, and t.composition remains valid.
    t.inside = std::make_unique<Composition>(
        compositionFromJson(t.document, sourceName(), registry_, EmptyCompositions::Accepted));
    t.composition = t.inside.get();
    return t;
}

namespace {

// Whether a patch of the document, or of one of its macros, uses the macro.
bool macroUsed(const Json& document, const std::string& macro) {
    // "macro" is compared with the name as it stands in the entry, and malformed parts count as no
    // use, as this also looks at documents that have not been through adopt() yet.
    const auto usesIn = [&](const Json& d) {
        if (!d.is_object() || !d.contains("patches") || !d["patches"].is_object()) return false;
        for (const auto& item : d["patches"].items())
            if (item.value().is_object() && item.value().contains("macro") && item.value()["macro"] == macro) return true;
        return false;
    };
    if (usesIn(document)) return true;
    if (document.contains("macros") && document["macros"].is_object())
        for (const auto& item : document["macros"].items())
            if (usesIn(item.value())) return true;
    return false;
}

}  // namespace

// The way back from editTarget(): the edited inside goes under its macro's name in a copy of the
// whole document, without the borrowed "macros", which are merged into the document's. For an edit
// of the document itself there is nothing to put back.
Json StudioSession::placedBack(const EditTarget& target, Json edited) const {
    if (target.macro.empty()) return edited;
    Json whole = document_;
    const bool beside = edited.is_object() && edited.contains("macros") && edited["macros"].is_object();
    Json macros = beside ? std::move(edited["macros"]) : Json::object();
    if (edited.is_object()) edited.erase("macros");
    whole["macros"][target.macro] = std::move(edited);
    // A macro a group inside made goes beside the others; one an expansion
    // inside left unused (the expansion drops it, or "macros" with the
    // last) goes only when nothing else uses it.
    for (auto& item : macros.items())
        if (!whole["macros"].contains(item.key())) whole["macros"][item.key()] = std::move(item.value());
    // Finding those the edit dropped means comparing keys with the document before it. The loop
    // above moved values out of macros but left its keys, so contains() still answers rightly. The
    // edited macro is skipped because editTarget() had left it out, not the edit.
    std::vector<std::string> gone;
    for (const auto& item : document_["macros"].items())
        if (!macros.contains(item.key()) && item.key() != target.macro) gone.push_back(item.key());
    // Checked against the whole document with the edited inside already in place. If expanding a
    // use in macro A drops B, then B goes only if no patch of the document or of another macro
    // still uses it.
    for (const std::string& name : gone)
        if (!macroUsed(whole, name)) whole["macros"].erase(name);
    return whole;
}

// An edit() at a chosen level. Since the change is put back into the whole document before edit()
// sees it, comparing, rebuilding, counting and keeping the draft work the same for the inside of a
// macro as for the document. The target lives only until the changed document is returned, so it
// is gone before adopt() replaces the composition it may point to.
StudioReply StudioSession::editIn(
    std::string_view macro, std::string_view body,
    const std::function<Json(const Json& request, Json& extra, EditTarget& target)>& change) {
    return edit(body, [&](const Json& request, Json& extra) {
        EditTarget target = editTarget(macro);
        return placedBack(target, change(request, extra, target));
    });
}

// A constant of a patch inside an inline macro, or of a use there; the
// answer's value and warnings are the inside's, at the macro's own constants.
StudioReply StudioSession::setInsideInput(std::string_view macro, std::string_view patchName,
                                          std::string_view portName, std::string_view body) {
    const std::string name(patchName), portText(portName), where = "macro " + quotedText(macro) + ": ";
    std::string prefix;
    // The body is a bare value, so edit() gets an empty request and the value is parsed where its
    // port is known and can be named in an error. Patches are tried first, then uses, which are
    // not among the inside's flattened patches.
    StudioReply r = editIn(macro, {}, [&](const Json&, Json&, EditTarget& t) {
        Json document = std::move(t.document);
        const Composition& c = *t.composition;
        for (const CompositionPatch& p : c.patches) {
            if (p.name != name) continue;
            const PortInfo* port = p.patchClass->findPort(portText);
            if (port == nullptr) throw EditRefused(404, where + p.name + ": no port named " + quotedText(portText));
            if (!port->isInput()) throw EditRefused(400, where + p.name + "." + port->displayName + ": is an output port");
            prefix = p.name + "." + port->displayName + ":";
            setConstantInDocument(document, p,
                                  p.patchClass->findPort(port->displayName) == port ? port->displayName : port->key,
                                  parseJson(body, p.name + "." + port->displayName));
            return document;
        }
        for (const MacroUse& u : macroUses(document, sourceName(), registry_)) {
            if (u.name != name) continue;
            const PortInfo* port = u.ports.findPort(portText);
            if (port == nullptr) throw EditRefused(404, where + name + ": no port named " + quotedText(portText));
            if (!port->isInput()) throw EditRefused(400, where + name + "." + port->displayName + ": is an output port");
            Json& use = document["patches"][name];
            if (!use.contains("inputs") || !use["inputs"].is_object()) use["inputs"] = Json::object();
            use["inputs"][port->key] = parseJson(body, name + "." + port->displayName);
            return document;
        }
        throw EditRefused(404, where + "no patch named " + quotedText(name));
    });
    // A refused edit is answered as it is. The prefix is set only for a patch of the inside; for a
    // use it stays empty, and the answer goes out without a value.
    if (r.status != 200 || prefix.empty()) return r;
    try {
        // Called again because the edit has replaced document_: this target shows the inside with
        // the new constant. An evaluator of its own is needed, as the session's runs the macro
        // with the constants of its uses and not with the macro's own.
        const EditTarget t = editTarget(macro);
        std::vector<std::string> warnings;
        const Evaluator evaluator(*t.composition, warnings);
        Json answer = parseJson(r.body, "the answer");
        Json mine = Json::array();
        for (const std::string& w : warnings)
            if (w.starts_with(prefix)) mine.push_back(w);
        answer["warnings"] = std::move(mine);
        for (std::size_t i = 0; i < t.composition->patches.size(); ++i) {
            const CompositionPatch& p = t.composition->patches[i];
            const PortInfo* port = p.name == name ? p.patchClass->findPort(portText) : nullptr;
            if (port == nullptr) continue;
            const QCPortValue& v = evaluator.instance(i).value(*port);
            if (port->kind == QCPortKind::Index) answer["value"] = v.index;
            if (port->kind == QCPortKind::Number) answer["value"] = numberJson(v.number);
        }
        r.body = answer.dump() + "\n";
    } catch (const HostError&) {
        // The edit is made; the answer goes without the inside's value.
    }
    return r;
}

// withPatchAdded() also hands back the name the patch got, which the page needs in order to speak
// of it in later requests.
StudioReply StudioSession::addPatch(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [this](const Json& request, Json& answer, EditTarget& t) {
        std::string name;
        Json changed = withPatchAdded(std::move(t.document), registry_, request, name);
        answer["name"] = name;
        return changed;
    });
}

StudioReply StudioSession::changePatch(std::string_view patch, std::string_view body, std::string_view macro) {
    return editIn(macro, body, [&](const Json& request, Json&, EditTarget& t) {
        return withPatchChanged(std::move(t.document), std::string(patch), request);
    });
}

StudioReply StudioSession::removePatch(std::string_view patch, std::string_view macro) {
    return editIn(macro, {},
                  [&](const Json&, Json&, EditTarget& t) { return withPatchRemoved(std::move(t.document), std::string(patch)); });
}

// The document is moved out while the composition is still read. That holds because the
// composition is a separate object, built before, that does not live in the target's document.
StudioReply StudioSession::addWire(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [](const Json& request, Json&, EditTarget& t) {
        return withWireAdded(std::move(t.document), *t.composition, request);
    });
}

StudioReply StudioSession::removeWire(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [](const Json& request, Json&, EditTarget& t) {
        return withWireRemoved(std::move(t.document), *t.composition, request);
    });
}

StudioReply StudioSession::setOutputs(std::string_view body, std::string_view macro) {
    return editIn(macro, body,
                  [](const Json& request, Json&, EditTarget& t) { return withOutputs(std::move(t.document), request); });
}

StudioReply StudioSession::setPublishedInputs(std::string_view body, std::string_view macro) {
    return editIn(macro, body, [](const Json& request, Json&, EditTarget& t) {
        return withPublishedInputs(std::move(t.document), request);
    });
}

// Where a change touches nothing but "editor", edit() takes its short way without a rebuild, and
// does so inside a macro too, because sameComposition() sets aside each macro's own "editor" as
// well.
StudioReply StudioSession::setPlaces(std::string_view body, std::string_view macro) {
    return editIn(macro, body,
                  [](const Json& request, Json&, EditTarget& t) { return withPlaces(std::move(t.document), request); });
}

// Comments are edited on the document itself, with no macro to choose, so these calls go to edit()
// directly and not through editIn().
StudioReply StudioSession::addComment(std::string_view body) {
    return edit(body, [this](const Json& request, Json& answer) {
        std::string name;
        Json changed = withCommentAdded(document_, request, name);
        answer["name"] = name;
        return changed;
    });
}

StudioReply StudioSession::changeComment(std::string_view comment, std::string_view body) {
    return edit(body,
                [&](const Json& request, Json&) { return withCommentChanged(document_, std::string(comment), request); });
}

StudioReply StudioSession::removeComment(std::string_view comment) {
    return edit({}, [&](const Json&, Json&) { return withCommentRemoved(document_, std::string(comment)); });
}

// Evaluates the composition at one time and answers with the frame's record. A time that cannot be
// read is the request's mistake and answers 400; an evaluation that fails, or an output that gives
// nothing, answers 500. The transport's time is not moved, and without a time the frame is that of
// 0.
StudioReply StudioSession::frameJson(std::string_view timeText) {
    double time = 0;
    try {
        time = parseTime(timeText, 0);
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
    // The session accepts such a composition while it is being built. Reading the document once
    // more without that allowance raises the refusal, whose text becomes the reply.
    if (composition_->outputs.empty()) {
        // What quor run says of a composition that publishes nothing.
        try {
            (void)compositionFromJson(document_, sourceName(), registry_);
        } catch (const HostError& e) {
            return StudioReply::error(400, e.what());
        }
    }
    try {
        evaluator_->evaluate(time);
    } catch (const std::exception& e) {
        return StudioReply::error(500, e.what());
    }
    const auto outputs = evaluator_->outputs();
    for (const auto& o : outputs)
        if (o.value == nullptr) return StudioReply::error(500, o.name + ": published no output");
    // After evaluate(), since these warnings are about what the evaluator has just worked out;
    // stateMessage() shows them beside those of loading.
    noteFrameWarnings(time);
    // The record `quor run --time T --format json` writes.
    std::string out = jsonFrameRecord(time, outputs, true);
    StudioReply r;
    r.body = std::move(out);
    return r;
}

// Writes the document to the opened file or to a new name in the same folder, then makes that the
// session's file. The request may be empty, which means the opened file. Nothing of the session
// changes until the write has succeeded, so after a failure the edits are still marked as unsaved
// and their draft is kept.
StudioReply StudioSession::save(std::string_view body) {
    fs::path target = file_;
    try {
        const Json request = body.empty() ? Json::object() : parseJson(body, "save request");
        if (!request.is_object()) return StudioReply::error(400, "the save request is a JSON object");
        if (request.contains("file")) {
            if (!request["file"].is_string()) return StudioReply::error(400, "\"file\" is a file name");
            const std::string name = request["file"].get<std::string>();
            // A name and not a path: both kinds of slash are refused, so the file lands in the
            // composition's folder. The leading dot rules out hidden files as well as a bare
            // ".json".
            const bool plain = !name.empty() && name.size() <= 200 && !hasControlCharacter(name) &&
                               name.find('/') == std::string::npos &&
                               name.find('\\') == std::string::npos && name.front() != '.' && name.ends_with(".json") &&
                               name.size() > 5;
            if (!plain)
                return StudioReply::error(400, quotedText(name) +
                                                   " is not a plain file name ending in .json in the "
                                                   "composition's folder");
            target = folder_ / name;
            std::error_code ec;
            // Does not follow links, so a link that leads nowhere still counts as existing. A look
            // that fails gives another type than not_found and is refused too. The opened file
            // itself may be named and is written over.
            if (target != file_ && fs::symlink_status(target, ec).type() != fs::file_type::not_found)
                return StudioReply::error(409, quotedText(name) +
                                                   " exists already; save to the opened file or a new name");
        }
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
    if (target.empty()) return StudioReply::error(400, "name a new file to save to: {\"file\": \"NAME.json\"}");
    const std::string text = document_.dump(indent_) + "\n";
    try {
        writeFileAtomically(target, text);
    } catch (const HostError& e) {
        return StudioReply::error(500, e.what());
    }
    // The saved file is the studio's file from now on, as in any editor: the
    // first save of an untitled composition or a single patch names it, and
    // "save as" moves to the new name. The watcher then sees the studio's
    // own write as no change.
    Draft(file_, folder_).remove();
    // Only after the draft was removed, because Draft is found by the file's old name: with the
    // new one, the draft of the edits just saved would stay behind.
    if (target != file_) file_ = target;
    ++revision_;
    edited_ = false;
    diskChanged_ = false;
    // Exactly the bytes written. Together with the prints taken next, they let reload() find the
    // file unchanged; the prints must come after file_ is set, as it decides what is watched.
    diskText_ = text;
    contents_ = contents();
    StudioReply r;
    r.body = "{\"saved\": " + jsonText(target.filename().string()) + "}\n";
    return r;
}

namespace {

// A loop exported as a video holds at most this many frames (10 minutes at
// 30 fps); longer ones are for quor render.
constexpr int kMaxExportFrames = 18000;

// An H.264 MP4 of the frames at the times, drawn as quor render draws a
// video: one set of bounds and colours over all of them, frames drawn on
// every core. Written through a private temporary folder, then read back.
std::string loopVideo(const std::function<const NSDictionary*(double)>& evaluate, const std::vector<double>& times,
                      double fps, PlotView view, const std::string& label) {
    // Works in two passes. The first evaluates the times in order, on this thread, and keeps the
    // plot data of all of them; the second draws. One set of bounds needs every frame to be known
    // before the first is drawn, at the price of holding the whole loop's data in memory.
    std::vector<std::shared_ptr<const PlotData>> frames;
    PlotRange x, y, colour;
    for (double t : times) {
        auto data = std::make_shared<const PlotData>(plotData(numericTable(evaluate(t)), view));
        x.include(data->xRange);
        y.include(data->yRange);
        colour.include(data->colourRange);
        frames.push_back(std::move(data));
    }
    Picture picture;
    picture.bounds = boundsAround(x, y);
    picture.colourRange = colour;
    VideoSettings settings;
    settings.width = picture.style.width;
    settings.height = picture.style.height;
    // The rate is a fraction in thousandths, so rates that are not whole survive: 29.97 becomes
    // 29970/1000.
    settings.rateNumerator = static_cast<int>(std::lround(fps * 1000));
    settings.rateDenominator = 1000;
    std::string folderName = (std::filesystem::temp_directory_path() / "quor-export-XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself and creates the folder for this user alone,
    // so folderName holds the real path only after the call.
    if (::mkdtemp(folderName.data()) == nullptr) throw std::runtime_error("no temporary folder for the video");
    const std::filesystem::path folder(folderName), file = folder / "loop.mp4";
    std::string bytes;
    try {
        {
            // The inner block ends before the file is read back, so the pipeline, drawer and
            // writer are destroyed by then, in the reverse of this order: the pipeline's jobs use
            // the other two.
            VideoWriter video(file, settings, frames.size(), availableCores());
            FrameDrawer drawer(picture.style);
            using Frame = std::pair<std::size_t, VideoWriter::Frame>;
            // Each drawn frame travels with its number, which tells the writer where it belongs.
            FramePipeline<Frame> pipeline(availableCores(),
                                          [&](Frame&& frame) { video.add(frame.first, std::move(frame.second)); });
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // The writer decides which frame it wants next: i counts the jobs, while k picks
                // the time, the data and the place in the video.
                const std::size_t k = video.frameAt(i);
                picture.legend = {label, "t = " + shortTime(times[k]) + " s   " + std::to_string(frames[k]->members) +
                                             (frames[k]->members == 1 ? " member" : " members")};
                // The picture is copied into the job, because each one points it at data of its
                // own while this loop already changes the legend for the next. The shared pointer
                // keeps that data alive. The drawer and the writer are held by reference, which is
                // sound only as long as finish() runs before they go.
                pipeline.submit([&, picture, k, data = frames[k]]() mutable {
                    picture.data = data.get();
                    return Frame(k, video.convert(*drawer.draw(picture)));
                });
            }
            // Must come before commit(): the frames still in the pipeline have to reach the writer
            // before the video is closed.
            pipeline.finish();
            video.commit();
        }
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr) throw std::runtime_error("cannot read the video back");
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    } catch (...) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing, which would replace the exception
        // being passed on.
        std::filesystem::remove_all(folder, ec);
        throw;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bytes;
}

}  // namespace

// Exports one frame as a picture or as PLY, or the loop range as a video. The output is sought by
// its published name, then as PATCH.PORT like a preview; without one the first published output is
// taken. No time means the transport's. For a video the time is checked but not used.
StudioReply StudioSession::exportFrame(std::string_view format, std::string_view output, std::string_view view,
                                       std::string_view timeText) {
    try {
        if (format != "png" && format != "svg" && format != "ply" && format != "mp4")
            return StudioReply::error(400, "export formats are png, svg, ply and mp4");
        const double time = parseTime(timeText, transport_.time);
        CompositionPort chosen;
        if (!output.empty()) {
            bool found = false;
            for (const CompositionPort& o : composition_->outputs)
                if (o.text == output) chosen = o, found = true;
            // Else a preview, PATCH.PORT; patch names hold no '.'.
            if (const auto dot = output.find('.'); !found && dot != std::string_view::npos) try {
                    chosen = resolvePreview(document_, sourceName(), *composition_, registry_, output.substr(0, dot),
                                            output.substr(dot + 1))
                                 .port;
                    found = true;
                } catch (const EditRefused&) {
                }
            if (!found) return StudioReply::error(404, "no output \"" + std::string(output) + "\"");
        } else if (composition_->outputs.empty()) {
            return StudioReply::error(400, "the composition publishes no outputs");
        } else {
            chosen = composition_->outputs.front();
        }
        // Reads whatever the last evaluate() left, so it must be called after the evaluation of
        // the time that is wanted.
        const auto valueOf = [&] { return evaluator_->instance(chosen.patch).output(*chosen.port); };
        std::string base = file_.empty() ? composition_->patches.front().name : file_.stem().string();
        StudioReply r;
        if (format == "mp4") {
            // The loop range, at the transport's frame rate.
            const double span = transport_.loopEnd - transport_.loopStart;
            // The small addition makes up for rounding: 0.29 s at 100 fps multiplies to
            // 28.999999999999996, which floor() alone would cut to 28 frames instead of 29.
            const double count = std::floor(span * transport_.fps + 1e-9);
            // Written as a negation so that a count that is not a number is refused too. The upper
            // limit is checked while the count is still a double, before any list of times is
            // filled.
            if (!(count >= 1)) return StudioReply::error(400, "the loop range holds no frame at this frame rate");
            if (count > kMaxExportFrames)
                return StudioReply::error(400, "the loop range holds more than " + std::to_string(kMaxExportFrames) +
                                                   " frames; export a shorter one, or use quor render");
            std::vector<double> times;
            // Each time is worked out from the start and not from the one before, so rounding does
            // not add up. The loop's end is left out, as it would show the start again: 0 to 2 s
            // at 30 fps gives 60 frames, the last at 59/30 s.
            for (double k = 0; k < count; ++k) times.push_back(transport_.loopStart + k / transport_.fps);
            auto evaluate = [&](double t) -> const NSDictionary* {
                evaluator_->evaluate(t);
                const NSObject* v = valueOf();
                if (v == nullptr) throw EvaluationError(chosen.text + ": published no output");
                const auto* structure = as<NSDictionary>(v);
                // Only a structure can be drawn. The check happens at each time, since an output's
                // value is known only after evaluation.
                if (structure == nullptr) throw UsageError(chosen.text + " is a scalar output; a video draws structures");
                return structure;
            };
            const std::string label = (file_.empty() ? std::string() : file_.filename().string() + ": ") + chosen.text;
            r.body = loopVideo(evaluate, times, transport_.fps, view.empty() ? PlotView::Auto : parsePlotView(view),
                               label);
            r.contentType = "video/mp4";
            base += "-loop" + shortTime(transport_.loopStart) + "-" + shortTime(transport_.loopEnd);
            // The name stands in a quoted string of a header, which a quote would end, a backslash
            // would alter and a line break would split. A slash would read as a folder. Bytes of
            // UTF-8 letters are left as they are.
            for (char& c : base)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '/') c = '_';
            r.disposition = "attachment; filename=\"" + base + ".mp4\"";
            return r;
        }
        evaluator_->evaluate(time);
        const NSObject* value = valueOf();
        if (value == nullptr) return StudioReply::error(500, chosen.text + ": published no output");
        base += "-t" + shortTime(time);
        if (format == "ply") {
            r.body = formatStructure(value, OutputFormat::Ply);
            r.contentType = "application/octet-stream";
        } else {
            const PlotView plotView = view.empty() ? PlotView::Auto : parsePlotView(view);
            const PlotData data = plotData(numericTable(value), plotView);
            Picture picture;
            // The picture only points at the data, so data has to live until renderPicture() has
            // returned.
            picture.data = &data;
            picture.bounds = boundsAround(data.xRange, data.yRange);
            picture.colourRange = data.colourRange;
            const std::string label = (file_.empty() ? std::string() : file_.filename().string() + ": ") + chosen.text;
            picture.legend = {label, "t = " + shortTime(time) + " s   " + std::to_string(data.members) +
                                         (data.members == 1 ? " member" : " members")};
            const bool png = format == "png";
            r.body = renderPicture(picture, png ? PictureFormat::Png : PictureFormat::Svg);
            r.contentType = png ? "image/png" : "image/svg+xml";
        }
        // A patch's or file's name may hold anything: the header gets a tame copy.
        for (char& c : base)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '/') c = '_';
        r.disposition = "attachment; filename=\"" + base + "." + std::string(format) + "\"";
        return r;
    } catch (const UsageError& e) {
        // A request that cannot be met as asked answers 400; what fails while evaluating, drawing
        // or writing answers 500.
        return StudioReply::error(400, e.what());
    } catch (const std::exception& e) {
        return StudioReply::error(500, e.what());
    }
}

StudioReply StudioSession::transportReply() const {
    Json j = {{"playing", transport_.playing},
              {"time", transport_.time},
              {"fps", transport_.fps},
              {"loop", {transport_.loopStart, transport_.loopEnd}}};
    StudioReply r;
    r.body = j.dump() + "\n";
    return r;
}

// Works on a copy and stores it only after all members have passed, so a request with one bad
// setting changes nothing, whatever stood before it. Settings not named keep their values. The
// time is not held to the loop range, and the revision does not rise, as the composition stays the
// same.
StudioReply StudioSession::setTransport(std::string_view body) {
    Transport t = transport_;
    try {
        const Json j = parseJson(body, "transport");
        if (!j.is_object()) return StudioReply::error(400, "the transport is a JSON object");
        auto finite = [](const Json& v, const char* what) {
            if (!v.is_number() || !std::isfinite(v.get<double>()))
                throw UsageError(std::string(what) + " is a finite number");
            return v.get<double>();
        };
        for (const auto& [k, v] : j.items()) {
            if (k == "playing") {
                if (!v.is_boolean()) return StudioReply::error(400, "playing is true or false");
                t.playing = v.get<bool>();
            } else if (k == "time") {
                t.time = finite(v, "time");
            } else if (k == "fps") {
                t.fps = finite(v, "fps");
                // Put as a negated range, so anything not clearly inside is refused. The lower
                // bound also keeps exportFrame() from dividing by zero when it spaces the frames.
                if (!(t.fps >= Transport::kMinFps && t.fps <= Transport::kMaxFps))
                    return StudioReply::error(400, "fps is from 0.01 to 240");
            } else if (k == "loop") {
                if (!v.is_array() || v.size() != 2) return StudioReply::error(400, "loop is [start, end]");
                t.loopStart = finite(v[0], "the loop start");
                t.loopEnd = finite(v[1], "the loop end");
                // An empty or reversed range is refused here, so code that reads the transport can
                // count on an end after the start.
                if (!(t.loopEnd > t.loopStart)) return StudioReply::error(400, "the loop ends after it starts");
            } else {
                return StudioReply::error(400, "unknown transport setting \"" + k + "\"");
            }
        }
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
    transport_ = t;
    return transportReply();
}

// Only finds out whether the port can be previewed and how it is named; nothing is evaluated or
// remembered. The caller passes the port again to frames() to have it shown.
StudioReply StudioSession::checkPreview(std::string_view patch, std::string_view port) const {
    try {
        const ResolvedPreview p = resolvePreview(document_, sourceName(), *composition_, registry_, patch, port);
        const Json j = {{"preview",
                         {{"patch", p.asked.patch}, {"port", p.asked.port}, {"name", p.port.text}, {"kind", kindText(p.kind)}}}};
        StudioReply r;
        r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        return r;
    } catch (const EditRefused& e) {
        return StudioReply::error(e.status, e.what());
    } catch (const HostError& e) {
        return StudioReply::error(400, e.what());
    }
}

// Remembers what became of each preview asked for, so that playing does not resolve the same ports
// for every frame. A change of composition or revision empties the list. frames() keeps the
// addresses of earlier results while it asks for more, so previewsFound_ must be a container whose
// push_back() leaves its elements in place.
const StudioSession::PreviewFound& StudioSession::previewFound(const PreviewPort& asked) {
    if (previewsFor_ != std::pair<const Composition*, std::uint64_t>(composition_.get(), revision_)) {
        previewsFor_ = {composition_.get(), revision_};
        previewsFound_.clear();
    }
    for (const PreviewFound& f : previewsFound_)
        if (f.asked == asked) return f;
    PreviewFound f{asked, std::nullopt, {}};
    try {
        f.resolved = resolvePreview(document_, sourceName(), *composition_, registry_, asked.patch, asked.port);
    } catch (const std::exception& e) {
        // Failures are remembered too: the error is shown in the preview's place with each frame,
        // and is not worked out again until the document changes.
        f.error = e.what();
    }
    previewsFound_.push_back(std::move(f));
    return previewsFound_.back();
}

// Evaluates once and returns the encoded messages: first the one without a preview, then one for
// each preview, in the order asked. A failed evaluation returns none and leaves its reason in
// evalError_. A preview that cannot be resolved does not fail the frame; its message carries the
// error in its place.
std::vector<std::string> StudioSession::frames(double time, const std::vector<PreviewPort>& previews) {
    const auto start = std::chrono::steady_clock::now();
    try {
        evaluator_->evaluate(time);
    } catch (const std::exception& e) {
        // Counted only when the text differs from the last, so a composition that fails in the
        // same way at each frame does not raise the revision sixty times a second. Recovering,
        // below, counts once as well.
        if (evalError_ != e.what()) ++revision_;
        evalError_ = e.what();
        return {};
    }
    const auto end = std::chrono::steady_clock::now();
    if (!evalError_.empty()) ++revision_;
    evalError_.clear();
    noteFrameWarnings(time);
    FrameFacts facts;
    facts.frame = ++frames_;
    facts.time = time;
    facts.warnings = frameWarnings_;
    facts.evalMs = std::chrono::duration<double, std::milli>(end - start).count();
    // Seconds of the steady clock, whose starting point is arbitrary: useful for the distance
    // between frames, not as a time of day.
    facts.clock = std::chrono::duration<double>(end.time_since_epoch()).count();
    std::vector<const PreviewFound*> found;
    // The published outputs first, then the previews that resolved. The curves are made in this
    // order, and the indices used further down depend on it.
    std::vector<CompositionPort> ports = composition_->outputs;
    CurveKey key{composition_.get(), revision_, transport_.loopStart, transport_.loopEnd, {}};
    for (const PreviewPort& p : previews) {
        found.push_back(&previewFound(p));
        if (found.back()->resolved) {
            const CompositionPort& port = found.back()->resolved->port;
            ports.push_back(port);
            key.previews.emplace_back(port.patch, port.port);
        }
    }
    // The curves cover the whole loop range, so they are made again only when the composition, the
    // revision, the range or the previewed ports change, not with each frame.
    if (!(key == curveKey_)) {
        curves_ = scalarCurves(*composition_, ports, transport_.loopStart, transport_.loopEnd);
        curveKey_ = std::move(key);
    }
    // Each output is read once, and shared by the frames that show it.
    const auto outputs = evaluator_->outputs();
    std::vector<FrameOutput> published;
    published.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i)
        published.push_back(frameOutput(outputs[i].name, outputs[i].value, &curves_.at(i), false));
    std::vector<const FrameOutput*> shown;
    for (const FrameOutput& o : published) shown.push_back(&o);
    std::vector<std::string> all{encodeFrame(facts, shown)};
    // The first curve after those of the outputs. It moves on only for previews that resolved,
    // just as ports was filled: with two outputs and previews of which the second failed, the
    // first takes curve 2 and the third takes curve 3.
    std::size_t curve = outputs.size();
    for (const PreviewFound* f : found) {
        const FrameOutput preview =
            f->resolved ? frameOutput(f->resolved->port.text,
                                      evaluator_->instance(f->resolved->port.patch).output(*f->resolved->port.port),
                                      &curves_.at(curve++), true)
                        : frameOutputError(f->asked.patch + "." + f->asked.port, f->error, true);
        // Added for one message and taken off again, so each holds the published outputs and a
        // single preview. The pointer must be gone before preview goes out of scope at the end of
        // the turn.
        shown.push_back(&preview);
        all.push_back(encodeFrame(facts, shown));
        shown.pop_back();
    }
    return all;
}

void StudioSession::noteFrameWarnings(double time) {
    // Not a new revision: the composition is as it was, and they may change
    // from frame to frame while playing.
    frameWarnings_ = quor::frameWarnings(*evaluator_, composition_->patches.size(), time);
}

// What a page needs to know besides the frames. Warnings of loading come first, then those of the
// last frame. A load error goes through errorJson(), so the page can point at a line and column;
// an evaluation error has no place in the file and stays plain text. An error that is absent is
// null, not an empty text.
std::string StudioSession::stateMessage() const {
    std::vector<std::string> warnings = warnings_;
    warnings.insert(warnings.end(), frameWarnings_.begin(), frameWarnings_.end());
    Json j = {{"type", "state"},
              {"revision", revision_},
              {"file", file_.empty() ? Json(nullptr) : Json(file_.filename().string())},
              {"edited", edited_},
              {"diskChanged", diskChanged_},
              {"transport",
               {{"playing", transport_.playing},
                {"time", transport_.time},
                {"fps", transport_.fps},
                {"loop", {transport_.loopStart, transport_.loopEnd}}}},
              {"error", loadError_.empty() ? Json(nullptr) : errorJson(loadError_)},
              {"evalError", evalError_.empty() ? Json(nullptr) : Json(evalError_)},
              {"draft",
               {{"path", Draft(file_, folder_).path().string()},
                {"error", draftError_.empty() ? Json(nullptr) : Json(draftError_)},
                {"offer", draftOffer_}}},
              {"warnings", std::move(warnings)}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lists the composition's file first, then its @files and macro files as the current composition
// names them, and at the end where links among them lead. The order follows the composition, so
// contents() of an unchanged one can be compared as a list. An untitled composition watches
// nothing.
std::vector<fs::path> StudioSession::watchedFiles() const {
    std::vector<fs::path> files;
    if (file_.empty()) return files;
    files.push_back(file_);
    for (const CompositionPatch& p : composition_->patches)
        for (const auto& [k, v] : p.inputs.items())
            if (v.is_string() && v.get_ref<const std::string&>().starts_with('@')) {
                // The same rule as in checkFiles(): a relative name counts from the composition's
                // folder.
                fs::path f = v.get<std::string>().substr(1);
                files.push_back(f.is_relative() ? folder_ / f : f);
            }
    for (const fs::path& f : composition_->macroFiles) files.push_back(f);
    // A file reached through a symbolic link changes where the link leads.
    const std::size_t named = files.size();
    for (std::size_t i = 0; i < named; ++i) {
        std::error_code ec;
        const fs::path target = fs::canonical(files[i], ec);
        // Both the link and its target are watched, since either can change what is read. A file
        // that does not exist has no target to add but stays in the list under its own name, so
        // its appearance is noticed.
        if (!ec && target != files[i]) files.push_back(target);
    }
    return files;
}

}  // namespace quor
