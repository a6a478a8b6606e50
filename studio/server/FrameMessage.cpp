/*
 * Turns evaluated outputs into one binary message. frameOutput reads a value into a table and a
 * header entry, or falls back to frameOutputError, whose table stays empty. encodeFrame joins the
 * entries into the JSON header and appends the tables' doubles after it. Nothing in the body marks
 * where an output begins: a reader adds up rows x columns of those before it, so header and body
 * must follow the same list in the same order.
 */
#include "studio/server/FrameMessage.h"

#include <bit>
#include <cstring>

#include "host/core/HostError.h"
#include "host/output/NumericTable.h"
#include "host/output/Writers.h"
#include "platform/NSException.h"
#include "platform/NSArray.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

void appendLittleEndian(std::string& out, const double* values, std::size_t count) {
    if (count == 0) return;  // values may be null: an output with an error holds none
    const std::size_t start = out.size();
    out.resize(start + count * sizeof(double));
    char* dst = out.data() + start;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, values, count * sizeof(double));
    } else {
        // Shifting takes the lowest byte first whatever the host's order: 1.0, with the bits
        // 0x3ff0000000000000, becomes six zero bytes, then f0 and 3f.
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits = std::bit_cast<std::uint64_t>(values[i]);
            for (int b = 0; b < 8; ++b) dst[i * 8 + static_cast<std::size_t>(b)] = static_cast<char>(bits >> (8 * b));
        }
    }
}

}  // namespace

FrameOutput frameOutput(std::string_view name, const NSObject* value, const FrameFacts::Curve* curve, bool preview) {
    std::string error;
    FrameOutput out;
    if (value == nullptr) {
        error = preview ? "holds no output yet" : "published no output";
    } else {
        // Either exception becomes this output's error text, so one unreadable value costs its own
        // entry and not the whole frame.
        try {
            // A number or index output reads as a structure of one member.
            if (isKindOf<NSNumber>(value))
                out.table = numericTable(NSArray::arrayWithObjects({const_cast<NSObject*>(value)}).get());
            else
                out.table = numericTable(value);
        } catch (const HostError& e) {
            error = e.what();
        } catch (const NSException& e) {
            error = e.what();
        }
    }
    // The error entry is built afresh, so it carries no rows and adds nothing to the body.
    if (!error.empty()) return frameOutputError(name, error, preview);
    std::string& header = out.header;
    header = "{\"name\": ";
    appendJsonString(header, name);
    if (preview) header += ", \"preview\": true";
    if (isKindOf<NSNumber>(value)) {
        const auto* n = as<NSNumber>(value);
        header += n->kind() == NSNumber::Kind::UnsignedInteger ? ", \"kind\": \"index\"" : ", \"kind\": \"number\"";
        // Only a number gets here: a curve given for a structure is ignored, and one without times
        // leaves the key out.
        if (curve != nullptr && !curve->times.empty()) {
            const auto list = [&](const std::vector<double>& values) {
                header += "[";
                for (std::size_t k = 0; k < values.size(); ++k) {
                    if (k) header += ", ";
                    appendJsonNumber(header, values[k]);
                }
                header += "]";
            };
            header += ", \"curve\": {\"times\": ";
            list(curve->times);
            header += ", \"values\": ";
            list(curve->values);
            header += "}";
        }
    }
    header += ", \"rows\": " + std::to_string(out.table.rows()) + ", \"columns\": [";
    for (std::size_t c = 0; c < out.table.columns.size(); ++c) {
        if (c) header += ", ";
        appendJsonString(header, out.table.columns[c]);
    }
    header += "]}";
    return out;
}

FrameOutput frameOutputError(std::string_view name, std::string_view error, bool preview) {
    FrameOutput out;
    out.header = "{\"name\": ";
    appendJsonString(out.header, name);
    if (preview) out.header += ", \"preview\": true";
    out.header += ", \"error\": ";
    appendJsonString(out.header, error);
    out.header += "}";
    return out;
}

// The pointers must not be null and must stay valid during the call; the outputs are only read, so
// several frames can share them.
std::string encodeFrame(const FrameFacts& facts, const std::vector<const FrameOutput*>& outputs) {
    std::string header = "{\"type\": \"frame\", \"frame\": " + std::to_string(facts.frame) + ", \"time\": ";
    appendJsonNumber(header, facts.time);
    header += ", \"evalMs\": ";
    appendJsonNumber(header, facts.evalMs);
    header += ", \"clock\": ";
    appendJsonNumber(header, facts.clock);
    header += ", \"warnings\": [";
    for (std::size_t i = 0; i < facts.warnings.size(); ++i) {
        if (i) header += ", ";
        appendJsonString(header, facts.warnings[i]);
    }
    header += "], \"outputs\": [";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (i) header += ", ";
        header += outputs[i]->header;
    }
    // The four length bytes count towards the alignment: a header of 97 bytes would end at 101, so
    // three spaces bring the end to 104 and H becomes 100. JSON allows the trailing spaces, so the
    // header still parses.
    header += "]}";
    while ((4 + header.size()) % 8 != 0) header += ' ';

    // Summed first so that the message is allocated once, at its full size.
    std::size_t doubles = 0;
    for (const FrameOutput* o : outputs) doubles += o->table.values.size();
    std::string out;
    out.reserve(4 + header.size() + doubles * sizeof(double));
    const auto length = static_cast<std::uint32_t>(header.size());
    // Lowest byte first: a length of 300, 0x12c, is written as 2c 01 00 00.
    for (int b = 0; b < 4; ++b) out += static_cast<char>((length >> (8 * b)) & 0xff);
    out += header;
    for (const FrameOutput* o : outputs) appendLittleEndian(out, o->table.values.data(), o->table.values.size());
    return out;
}

std::string encodeFrame(const FrameFacts& facts, const std::vector<Evaluator::Output>& outputs) {
    std::vector<FrameOutput> encoded;
    encoded.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i)
        encoded.push_back(frameOutput(outputs[i].name, outputs[i].value,
                                      i < facts.curves.size() ? &facts.curves[i] : nullptr, false));
    // Pointers are taken only once encoded is full, since a vector that grows may move its
    // elements.
    std::vector<const FrameOutput*> all;
    for (const FrameOutput& o : encoded) all.push_back(&o);
    return encodeFrame(facts, all);
}

}  // namespace quor
