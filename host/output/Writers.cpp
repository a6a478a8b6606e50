#include "host/output/Writers.h"

#include <charconv>
#include <cmath>

#include "host/core/HostError.h"
#include "host/output/NumericTable.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

constexpr int kMaxDepth = 256;

bool isFlat(const NSObject* value) {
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

void json(std::string& out, const NSObject* value, int indent, int depth) {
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
    const bool broken = indent >= 0 && !isFlat(value);
    const int inner = broken ? indent + 1 : -1;
    if (const auto* d = as<NSDictionary>(value)) {
        Ref<NSArray> keys = d->keysInReadingOrder();
        out.push_back('{');
        for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
            if (i) out.push_back(',');
            if (broken)
                newline(out, inner);
            else if (i)
                out.push_back(' ');
            NSObject* key = keys->objectAtIndex(i);
            appendJsonString(out, keyText(key));
            out += ": ";
            json(out, d->objectForKey(key), inner, depth + 1);
        }
        if (broken && keys->count()) newline(out, indent);
        out.push_back('}');
        return;
    }
    if (const auto* a = as<NSArray>(value)) {
        out.push_back('[');
        for (std::size_t i = 0, n = a->count(); i < n; ++i) {
            if (i) out.push_back(',');
            if (broken)
                newline(out, inner);
            else if (i)
                out.push_back(' ');
            json(out, a->objectAtIndex(i), inner, depth + 1);
        }
        if (broken && a->count()) newline(out, indent);
        out.push_back(']');
        return;
    }
    appendJsonString(out, value->description()->view());
}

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

}  // namespace

OutputFormat parseOutputFormat(const std::string& name) {
    if (name == "text") return OutputFormat::Text;
    if (name == "json") return OutputFormat::Json;
    if (name == "csv") return OutputFormat::Csv;
    if (name == "ply") return OutputFormat::Ply;
    if (name == "obj") return OutputFormat::Obj;
    throw UsageError("unknown format \"" + name + "\"; expected text, json, csv, ply or obj");
}

void appendJsonNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
    } else if (std::isinf(value)) {
        out += value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    } else if (value == 0 && std::signbit(value)) {
        out += "-0.0";
    } else {
        out += shortestText(value);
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
}

void appendJson(std::string& out, const NSObject* value, int indent) { json(out, value, indent, 0); }

void appendCsv(std::string& out, const NSObject* structure) {
    std::vector<std::pair<std::string, const NSObject*>> rows;
    if (const auto* d = as<NSDictionary>(structure)) {
        Ref<NSArray> keys = d->keysInReadingOrder();
        for (std::size_t i = 0; i < keys->count(); ++i)
            rows.emplace_back(keyText(keys->objectAtIndex(i)), d->objectForKey(keys->objectAtIndex(i)));
        // Keep keys alive for the rows: they are owned by d as well.
    } else if (const auto* a = as<NSArray>(structure)) {
        for (std::size_t i = 0; i < a->count(); ++i) rows.emplace_back(std::to_string(i), a->objectAtIndex(i));
    } else {
        throw UsageError("CSV needs a structure (a dictionary or an array)");
    }
    bool header = false;
    for (const auto& [key, member] : rows) {
        std::vector<std::string> names, values;
        if (const auto* d = as<NSDictionary>(member)) {
            Ref<NSArray> keys = d->keysInReadingOrder();
            for (std::size_t i = 0; i < keys->count(); ++i) {
                names.push_back(keyText(keys->objectAtIndex(i)));
                values.push_back(csvValue(d->objectForKey(keys->objectAtIndex(i))));
            }
        } else if (const auto* a = as<NSArray>(member)) {
            for (std::size_t i = 0; i < a->count(); ++i) {
                names.push_back(std::to_string(i));
                values.push_back(csvValue(a->objectAtIndex(i)));
            }
        } else {
            names.push_back("value");
            values.push_back(csvValue(member));
        }
        if (!header) {
            out += "key";
            for (const auto& n : names) {
                out.push_back(',');
                csvField(out, n);
            }
            out.push_back('\n');
            header = true;
        }
        csvField(out, key);
        for (const auto& v : values) {
            out.push_back(',');
            csvField(out, v);
        }
        out.push_back('\n');
    }
    if (!header) out += "key,value\n";
}

namespace {

NumericTable pointTable(const NSObject* structure, const char* format) {
    NumericTable table = numericTable(structure);
    if (table.rows() > 0 && table.width() < 3)
        throw UsageError(std::string(format) + " needs members with three coordinates; these have " +
                         std::to_string(table.width()));
    return table;
}

void appendCoordinate(std::string& out, double v) {
    if (std::isnan(v))
        out += "nan";
    else if (std::isinf(v))
        out += v < 0 ? "-inf" : "inf";
    else
        out += shortestText(v);
}

}  // namespace

void appendPly(std::string& out, const NSObject* structure) {
    const NumericTable t = pointTable(structure, "PLY");
    out += "ply\nformat ascii 1.0\ncomment made by quor\nelement vertex " + std::to_string(t.rows()) +
           "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
    for (std::size_t r = 0; r < t.rows(); ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (c) out.push_back(' ');
            appendCoordinate(out, t.at(r, c));
        }
        out.push_back('\n');
    }
}

void appendObj(std::string& out, const NSObject* structure) {
    const NumericTable t = pointTable(structure, "OBJ");
    out += "# made by quor: " + std::to_string(t.rows()) + " vertices\n";
    for (std::size_t r = 0; r < t.rows(); ++r) {
        out += "v";
        for (std::size_t c = 0; c < 3; ++c) {
            out.push_back(' ');
            appendCoordinate(out, t.at(r, c));
        }
        out.push_back('\n');
    }
}

std::string formatStructure(const NSObject* structure, OutputFormat format) {
    std::string out;
    switch (format) {
        case OutputFormat::Text:
            appendText(out, structure);
            break;
        case OutputFormat::Json:
            appendJson(out, structure);
            out.push_back('\n');
            break;
        case OutputFormat::Csv:
            appendCsv(out, structure);
            break;
        case OutputFormat::Ply:
            appendPly(out, structure);
            break;
        case OutputFormat::Obj:
            appendObj(out, structure);
            break;
    }
    return out;
}

}  // namespace quor
