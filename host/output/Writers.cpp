#include "host/core/QuotedText.h"
#include "host/output/Writers.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "host/core/HostError.h"
#include "host/output/AvailableCores.h"
#include "host/output/NumericTable.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/TextHelpers.h"

namespace quor {

namespace {

constexpr int kMaxDepth = 256;
// Text is handed to a sink in pieces of about this size, so that one buffer
// serves a whole output.
constexpr std::size_t kChunk = 64 * 1024;

// Where text goes: a string that a sink, when there is one, empties at
// member boundaries once a chunk has gathered.
struct Out {
    std::string& text;
    const TextSink* sink = nullptr;

    void boundary() {
        if (text.size() >= kChunk) flush();
    }
    // Hands what has gathered to the sink, when there is one.
    void flush() {
        if (sink != nullptr && !text.empty()) {
            (*sink)(text);
            text.clear();
        }
    }
};

// Rows of a table formatted in order, row r by format(text, r). A long table
// whose rows are plain (format reads only numbers and strings, never an
// object) is cut into pieces of kRowsPerPiece rows, formatted on several
// threads at once and handed on in order as they are done. The text is the
// same as from one thread, and a sink receives it in pieces that end at row
// boundaries.
//
// The pieces are formatted into a few buffers that go round: handed on, a
// buffer takes the next piece. Fresh memory costs a page fault per page, so
// an output is not held whole, and the buffers are reserved by the calling
// thread before the others start, so that no thread makes a heap of its own.
constexpr std::size_t kRowsPerPiece = 256;
// Threads pay off from about this many rows each.
constexpr std::size_t kRowsPerThread = 1536;
constexpr unsigned kMostThreads = 8;

template <class Format>
void formatRows(Out& o, std::size_t rows, bool plain, const Format& format) {
    const std::size_t threads =
        plain ? std::min<std::size_t>({availableCores(), kMostThreads, rows / kRowsPerThread}) : std::size_t{1};
    if (threads <= 1) {
        for (std::size_t r = 0; r < rows; ++r) {
            format(o.text, r);
            o.boundary();
        }
        return;
    }
    o.flush();  // what went before goes first
    std::string sample;
    const std::size_t sampled = std::min<std::size_t>(rows, 16);
    for (std::size_t r = 0; r < sampled; ++r) format(sample, r);
    const std::size_t pieceBytes = kRowsPerPiece * (sample.size() / sampled + 1) * 9 / 8;

    const std::size_t pieces = (rows + kRowsPerPiece - 1) / kRowsPerPiece;
    // Each thread formats into buffers of its own: a buffer that went from
    // one core to another would bring its cache lines along each time.
    constexpr std::size_t kBuffersPerThread = 4;
    std::vector<std::string> buffers(kBuffersPerThread * threads);
    for (std::string& b : buffers) b.reserve(pieceBytes);
    // Each side wakes the other only when the other waits.
    std::mutex lock;
    std::condition_variable pieceDone, bufferFree;
    bool writerWaits = false;  // this thread waits for piece `waitedFor`
    std::size_t waitedFor = 0;
    std::size_t formattersWaiting = 0;                     // threads waiting for a buffer
    std::vector<std::vector<std::string*>> idle(threads);  // each thread's buffers free for a piece
    for (std::size_t b = 0; b < buffers.size(); ++b) idle[b / kBuffersPerThread].push_back(&buffers[b]);
    std::vector<std::string*> done(pieces, nullptr);  // a formatted piece's buffer
    std::vector<std::size_t> ownerOf(pieces);
    std::size_t claimed = 0;  // pieces given out
    bool stop = false;        // a piece or the sink failed
    std::exception_ptr failure;

    // Formats the next piece when there is one and a buffer for it; false
    // when there is none for now. Called with the lock held.
    auto formatNext = [&](std::unique_lock<std::mutex>& held, std::size_t self) {
        if (stop || claimed == pieces || idle[self].empty()) return false;
        const std::size_t k = claimed++;
        std::string* text = idle[self].back();
        idle[self].pop_back();
        ownerOf[k] = self;
        held.unlock();
        text->clear();
        std::exception_ptr error;
        try {
            for (std::size_t r = k * kRowsPerPiece, end = std::min(rows, r + kRowsPerPiece); r < end; ++r)
                format(*text, r);
        } catch (...) {
            error = std::current_exception();
        }
        held.lock();
        done[k] = text;
        if (error) {
            if (!failure) failure = error;
            stop = true;
            bufferFree.notify_all();
        }
        if (writerWaits && (k == waitedFor || stop)) pieceDone.notify_one();
        return true;
    };
    auto work = [&](std::size_t self) {
        std::unique_lock<std::mutex> held(lock);
        while (!stop && claimed < pieces)
            if (!formatNext(held, self)) {
                ++formattersWaiting;
                bufferFree.wait(held);
                --formattersWaiting;
            }
    };
    // POSIX threads, started without the standard library's thread state:
    // a std::thread frees that state first thing, and a thread's first free
    // makes it a heap of its own. The pieces of a thread that cannot start
    // are left to the others.
    struct Worker {
        const decltype(work)* run;
        std::size_t self;
        pthread_t thread;
        bool started;
        static void* main(void* worker) {
            const auto* w = static_cast<const Worker*>(worker);
            (*w->run)(w->self);
            return nullptr;
        }
    };
    std::vector<Worker> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.push_back(Worker{&work, t, {}, false});
    for (Worker& w : workers) w.started = pthread_create(&w.thread, nullptr, &Worker::main, &w) == 0;

    // This thread hands the pieces on in order, and formats while the next
    // one is not ready.
    {
        std::unique_lock<std::mutex> held(lock);
        for (std::size_t next = 0; next < pieces && !stop;) {
            if (std::string* text = done[next]) {
                held.unlock();
                try {
                    if (o.sink != nullptr)
                        (*o.sink)(*text);
                    else
                        o.text += *text;
                } catch (...) {
                    held.lock();
                    if (!failure) failure = std::current_exception();
                    stop = true;
                    break;
                }
                held.lock();
                idle[ownerOf[next]].push_back(text);
                // The owner may be among those waiting; wake them all.
                if (ownerOf[next] != 0 && formattersWaiting != 0) bufferFree.notify_all();
                ++next;
            } else if (!formatNext(held, 0)) {
                writerWaits = true;
                waitedFor = next;
                pieceDone.wait(held);
                writerWaits = false;
            }
        }
        stop = true;
        bufferFree.notify_all();
    }
    for (Worker& w : workers)
        if (w.started) pthread_join(w.thread, nullptr);
    if (failure) std::rethrow_exception(failure);
}

bool isFlat(const NSObject* value) {
    if (const NumberRowsView* rows = structureRows(value))
        return rows->rowCount() <= 8 && rows->memberKeys() == nullptr;
    if (const auto* d = as<NSDictionary>(value)) {
        if (d->count() > 8) return false;
        for (NSObject* key : *d)
            if (isKindOf<NSDictionary>(d->objectForKey(key)) || isKindOf<NSArray>(d->objectForKey(key))) return false;
        return true;
    }
    if (const auto* a = as<NSArray>(value)) {
        if (a->count() > 8) return false;
        for (std::size_t i = 0; i < a->count(); ++i)
            if (isKindOf<NSDictionary>(a->objectAtIndex(i)) || isKindOf<NSArray>(a->objectAtIndex(i))) return false;
        return true;
    }
    return true;
}

void newline(std::string& out, int indent) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// Between the members of a container: the comma, then a line break when the
// container is broken over lines, else a space.
void separate(std::string& out, std::size_t i, bool broken, int inner) {
    if (i) out.push_back(',');
    if (broken)
        newline(out, inner);
    else if (i)
        out.push_back(' ');
}

// A structure held as rows: each member straight from its doubles. The same
// text as reading the member objects: a point member is a dictionary of
// numbers, a plain member a number.
void jsonRows(Out& o, const NSObject* value, int indent) {
    const NumericTable table = numericTable(value);
    std::string& out = o.text;
    const bool dictionary = isKindOf<NSDictionary>(value);
    const bool points = structureRows(value)->memberKeys() != nullptr;
    const bool broken = indent >= 0 && !isFlat(value);
    const int inner = broken ? indent + 1 : -1;
    // A point member breaks over lines as a dictionary of more than 8 numbers does.
    const bool memberBroken = inner >= 0 && table.width() > 8;
    const int memberInner = memberBroken ? inner + 1 : -1;
    std::vector<std::string> columnText;
    for (const auto& c : table.columns) {
        columnText.emplace_back();
        appendJsonString(columnText.back(), c);
        columnText.back() += ": ";
    }
    out.push_back(dictionary ? '{' : '[');
    const bool plainKeys = table.keysArePlain();
    formatRows(o, table.rows(), plainKeys, [&](std::string& text, std::size_t r) {
        separate(text, r, broken, inner);
        if (dictionary && plainKeys) {
            // Index texts: digits, nothing to escape.
            text.push_back('"');
            table.appendKey(text, r);
            text += "\": ";
        } else if (dictionary) {
            appendJsonString(text, table.key(r));
            text += ": ";
        }
        if (!points) {
            appendJsonNumber(text, table.at(r, 0));
        } else {
            text.push_back('{');
            for (std::size_t c = 0; c < table.width(); ++c) {
                separate(text, c, memberBroken, memberInner);
                text += columnText[c];
                appendJsonNumber(text, table.at(r, c));
            }
            if (memberBroken && table.width()) newline(text, inner);
            text.push_back('}');
        }
    });
    if (broken && table.rows()) newline(out, indent);
    out.push_back(dictionary ? '}' : ']');
}

void json(Out& o, const NSObject* value, int indent, int depth) {
    std::string& out = o.text;
    if (depth > kMaxDepth) throw UsageError("structure nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (value == nullptr) {
        out += "null";
        return;
    }
    if (const auto* n = as<NSNumber>(value)) {
        if (n->kind() == NSNumber::Kind::UnsignedInteger)
            out += n->description()->view();
        else
            appendJsonNumber(out, n->doubleValue());
        return;
    }
    if (const auto* s = as<NSString>(value)) {
        appendJsonString(out, s->view());
        return;
    }
    if (structureRows(value) != nullptr) {
        jsonRows(o, value, indent);
        return;
    }
    const bool broken = indent >= 0 && !isFlat(value);
    const int inner = broken ? indent + 1 : -1;
    if (const auto* d = as<NSDictionary>(value)) {
        Ref<NSArray> keys = d->keysInReadingOrder();
        out.push_back('{');
        for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
            separate(out, i, broken, inner);
            NSObject* key = keys->objectAtIndex(i);
            appendJsonString(out, keyText(key));
            out += ": ";
            json(o, d->objectForKey(key), inner, depth + 1);
            if (depth == 0) o.boundary();
        }
        if (broken && keys->count()) newline(out, indent);
        out.push_back('}');
        return;
    }
    if (const auto* a = as<NSArray>(value)) {
        out.push_back('[');
        for (std::size_t i = 0, n = a->count(); i < n; ++i) {
            separate(out, i, broken, inner);
            json(o, a->objectAtIndex(i), inner, depth + 1);
            if (depth == 0) o.boundary();
        }
        if (broken && a->count()) newline(out, indent);
        out.push_back(']');
        return;
    }
    appendJsonString(out, value->description()->view());
}

// ----------------------------------------------------------------------- CSV

// A field as RFC 4180 asks: quoted when it holds a comma, a quote or a line
// break, with quotes doubled.
void csvField(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string csvValue(const NSObject* value) {
    if (const auto* n = as<NSNumber>(value)) return n->description()->UTF8String();
    if (const auto* s = as<NSString>(value)) return s->UTF8String();
    std::string text;
    appendJson(text, value, -1);
    return text;
}

// A structure as CSV rows: its columns (the member keys, in first-seen
// order over all members), and per member its key and one field per column,
// empty where the member has no such key.
class CsvTable {
public:
    explicit CsvTable(const NSObject* structure) {
        if (isKindOf<NSNumber>(structure)) {
            // A number or index output: one row without a key.
            objects_ = true;
            rows_ = 1;
            keys_.emplace_back();
            columns_ = kValue;
            fields_.push_back({{0, csvValue(structure)}});
            scalar_ = true;
            return;
        }
        if (structureRows(structure) != nullptr) {
            numbers_ = numericTable(structure);
            rows_ = numbers_.rows();
            if (rows_ > 0) columns_ = numbers_.columns;
            return;
        }
        objects_ = true;
        const auto members = structureMembers(structure, "CSV needs a structure (a dictionary or an array)").members;
        rows_ = members.size();
        for (const auto& [key, member] : members) {
            keys_.push_back(key);
            std::vector<std::pair<std::size_t, std::string>> fields;
            auto column = [&](const std::string& name) {
                const auto at = std::find(columns_.begin(), columns_.end(), name);
                if (at != columns_.end()) return static_cast<std::size_t>(at - columns_.begin());
                columns_.push_back(name);
                return columns_.size() - 1;
            };
            if (const auto* d = as<NSDictionary>(member)) {
                Ref<NSArray> keys = d->keysInReadingOrder();
                for (std::size_t i = 0; i < keys->count(); ++i)
                    fields.emplace_back(column(keyText(keys->objectAtIndex(i))),
                                        csvValue(d->objectForKey(keys->objectAtIndex(i))));
            } else if (const auto* a = as<NSArray>(member)) {
                for (std::size_t i = 0; i < a->count(); ++i)
                    fields.emplace_back(column(std::to_string(i)), csvValue(a->objectAtIndex(i)));
            } else {
                fields.emplace_back(column("value"), csvValue(member));
            }
            fields_.push_back(std::move(fields));
        }
    }

    // No members: one column, "value".
    const std::vector<std::string>& columns() const { return columns_.empty() ? kValue : columns_; }
    std::size_t rows() const noexcept { return rows_; }
    // True when rows are written from plain numbers and strings alone.
    bool plain() const noexcept { return objects_ || numbers_.keysArePlain(); }
    bool scalar() const noexcept { return scalar_; }

    void appendKey(std::string& out, std::size_t row) const {
        if (objects_) {
            csvField(out, keys_[row]);
            return;
        }
        std::string key;
        numbers_.appendKey(key, row);
        csvField(out, key);
    }

    // The row's fields, each after a comma.
    void appendFields(std::string& out, std::size_t row) const {
        if (!objects_) {
            for (std::size_t c = 0; c < numbers_.width(); ++c) {
                out.push_back(',');
                appendShortestNumber(out, numbers_.at(row, c));
            }
            return;
        }
        std::vector<const std::string*> cells(columns_.size(), nullptr);
        for (const auto& [column, text] : fields_[row]) cells[column] = &text;
        for (const std::string* cell : cells) {
            out.push_back(',');
            if (cell != nullptr) csvField(out, *cell);
        }
    }

    // As many empty fields as columns, each after a comma.
    void appendEmpty(std::string& out) const { out.append(columns().size(), ','); }

private:
    static inline const std::vector<std::string> kValue{"value"};
    bool objects_ = false;
    bool scalar_ = false;
    std::size_t rows_ = 0;
    std::vector<std::string> columns_;
    NumericTable numbers_;
    std::vector<std::string> keys_;
    std::vector<std::vector<std::pair<std::size_t, std::string>>> fields_;
};

void csv(Out& o, const NSObject* structure) {
    if (const auto* n = as<NSNumber>(structure)) {
        // A number or index output: its number under a "value" header.
        o.text += "value\n" + csvValue(n) + "\n";
        return;
    }
    const CsvTable table(structure);
    std::string& out = o.text;
    out += "key";
    for (const auto& c : table.columns()) {
        out.push_back(',');
        csvField(out, c);
    }
    out.push_back('\n');
    formatRows(o, table.rows(), table.plain(), [&](std::string& text, std::size_t r) {
        table.appendKey(text, r);
        table.appendFields(text, r);
        text.push_back('\n');
    });
}

// ------------------------------------------------------------ point clouds

NumericTable pointTable(const NSObject* structure, const char* format, std::vector<std::string>* warnings) {
    NumericTable table = numericTable(structure);
    if (table.rows() > 0 && table.width() < 3)
        throw UsageError(std::string(format) + " needs members with three coordinates; these have " +
                         std::to_string(table.width()));
    if (warnings != nullptr) {
        std::size_t bad = 0;
        for (std::size_t r = 0; r < table.rows(); ++r)
            bad += !(std::isfinite(table.at(r, 0)) && std::isfinite(table.at(r, 1)) && std::isfinite(table.at(r, 2)));
        if (bad)
            warnings->push_back(std::to_string(bad) + (bad == 1 ? " member" : " members") +
                                " with non-finite coordinates " + (bad == 1 ? "was" : "were") + " written as " +
                                "nan or inf, which most 3-D tools do not read");
    }
    return table;
}

void ply(Out& o, const NSObject* structure, std::vector<std::string>* warnings) {
    const NumericTable t = pointTable(structure, "PLY", warnings);
    std::string& out = o.text;
    out += "ply\nformat ascii 1.0\ncomment made by quor\nelement vertex " + std::to_string(t.rows()) +
           "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
    formatRows(o, t.rows(), true, [&](std::string& text, std::size_t r) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (c) text.push_back(' ');
            appendShortestNumber(text, t.at(r, c));
        }
        text.push_back('\n');
    });
}

void obj(Out& o, const NSObject* structure, std::vector<std::string>* warnings) {
    const NumericTable t = pointTable(structure, "OBJ", warnings);
    std::string& out = o.text;
    out += "# made by quor: " + std::to_string(t.rows()) + " vertices\n";
    formatRows(o, t.rows(), true, [&](std::string& text, std::size_t r) {
        text += "v";
        for (std::size_t c = 0; c < 3; ++c) {
            text.push_back(' ');
            appendShortestNumber(text, t.at(r, c));
        }
        text.push_back('\n');
    });
}

void format(Out& o, const NSObject* structure, OutputFormat format, std::vector<std::string>* warnings) {
    switch (format) {
        case OutputFormat::Text:
            if (o.sink != nullptr && structure != nullptr && !isKindOf<NSNumber>(structure)) {
                // A long description goes to the sink as it is, not copied.
                const Ref<NSString> text = describeObject(structure, nullptr, 0);
                o.flush();
                (*o.sink)(text->view());
            } else {
                appendText(o.text, structure);
            }
            break;
        case OutputFormat::Json:
            json(o, structure, 0, 0);
            o.text.push_back('\n');
            break;
        case OutputFormat::Csv:
            csv(o, structure);
            break;
        case OutputFormat::Ply:
            ply(o, structure, warnings);
            break;
        case OutputFormat::Obj:
            obj(o, structure, warnings);
            break;
    }
}

}  // namespace

OutputFormat parseOutputFormat(const std::string& name) {
    if (name == "text") return OutputFormat::Text;
    if (name == "json") return OutputFormat::Json;
    if (name == "csv") return OutputFormat::Csv;
    if (name == "ply") return OutputFormat::Ply;
    if (name == "obj") return OutputFormat::Obj;
    throw UsageError("unknown format " + quotedText(name) + "; expected text, json, csv, ply or obj");
}

void appendShortestNumber(std::string& out, double value) { appendShortestText(out, value); }

void appendJsonNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
    } else if (std::isinf(value)) {
        out += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    } else if (value == 0 && std::signbit(value)) {
        out += "-0.0";
    } else {
        appendShortestNumber(out, value);
    }
}

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void appendText(std::string& out, const NSObject* value) {
    if (value == nullptr) return;
    out += describeObject(value, nullptr, 0)->view();
    // A number or index output is its number on a line of its own.
    if (isKindOf<NSNumber>(value)) out.push_back('\n');
}

void appendJson(std::string& out, const NSObject* value, int indent) {
    Out o{out};
    json(o, value, indent, 0);
}

void appendCsv(std::string& out, const NSObject* structure) {
    Out o{out};
    csv(o, structure);
}

void appendPly(std::string& out, const NSObject* structure, std::vector<std::string>* warnings) {
    Out o{out};
    ply(o, structure, warnings);
}

void appendObj(std::string& out, const NSObject* structure, std::vector<std::string>* warnings) {
    Out o{out};
    obj(o, structure, warnings);
}

void appendCsvRecord(std::string& out, double time, const std::vector<NamedStructure>& outputs,
                     CsvRecordLayout& layout) {
    std::vector<CsvTable> tables;
    tables.reserve(outputs.size());
    for (const auto& [name, value] : outputs) tables.emplace_back(value);
    const bool named = outputs.size() > 1;
    // Number and index outputs alone need no key column.
    const bool keyed = !std::all_of(tables.begin(), tables.end(), [](const CsvTable& t) { return t.scalar(); });
    if (!layout.started) {
        layout.started = true;
        for (const auto& t : tables) layout.columns.push_back(t.columns());
        layout.shared = std::all_of(layout.columns.begin(), layout.columns.end(),
                                    [&](const auto& c) { return c == layout.columns.front(); });
        out += named ? "time,output" : "time";
        if (keyed) out += ",key";
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            if (layout.shared && k > 0) break;
            for (const auto& c : layout.columns[k]) {
                out.push_back(',');
                csvField(out, layout.shared ? c : outputs[k].first + "." + c);
            }
        }
        out.push_back('\n');
    }
    if (tables.size() != layout.columns.size()) throw UsageError("CSV needs the same outputs in every record");
    for (std::size_t k = 0; k < tables.size(); ++k)
        if (tables[k].rows() > 0 && tables[k].columns() != layout.columns[k])
            throw UsageError("output " + outputs[k].first + " changed the keys of its members at time " +
                             shortestText(time) + "; CSV keeps the columns of the first record");
    std::string timeText;
    appendJsonNumber(timeText, time);
    for (std::size_t k = 0; k < tables.size(); ++k) {
        for (std::size_t r = 0; r < tables[k].rows(); ++r) {
            out += timeText;
            if (named) {
                out.push_back(',');
                csvField(out, outputs[k].first);
            }
            if (keyed) {
                out.push_back(',');
                tables[k].appendKey(out, r);
            }
            if (!layout.shared)
                for (std::size_t before = 0; before < k; ++before) out.append(layout.columns[before].size(), ',');
            tables[k].appendFields(out, r);
            if (!layout.shared)
                for (std::size_t after = k + 1; after < tables.size(); ++after)
                    out.append(layout.columns[after].size(), ',');
            out.push_back('\n');
        }
    }
}

std::string formatStructure(const NSObject* structure, OutputFormat f, std::vector<std::string>* warnings) {
    std::string out;
    Out o{out};
    format(o, structure, f, warnings);
    return out;
}

void writeStructure(const NSObject* structure, OutputFormat f, const TextSink& sink,
                    std::vector<std::string>* warnings) {
    std::string buffer;
    buffer.reserve(kChunk + kChunk / 4);
    Out o{buffer, &sink};
    format(o, structure, f, warnings);
    if (!buffer.empty()) sink(buffer);
}

}  // namespace quor
