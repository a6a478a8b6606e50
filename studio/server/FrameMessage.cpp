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
    const std::size_t start = out.size();
    out.resize(start + count * sizeof(double));
    char* dst = out.data() + start;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, values, count * sizeof(double));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits = std::bit_cast<std::uint64_t>(values[i]);
            for (int b = 0; b < 8; ++b) dst[i * 8 + static_cast<std::size_t>(b)] = static_cast<char>(bits >> (8 * b));
        }
    }
}

}  // namespace

std::string encodeFrame(const FrameFacts& facts, const std::vector<Evaluator::Output>& outputs) {
    std::vector<NumericTable> tables(outputs.size());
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
        header += "{\"name\": ";
        appendJsonString(header, outputs[i].name);
        std::string error;
        if (outputs[i].value == nullptr) {
            error = "published no output";
        } else {
            try {
                // A number or index output reads as a structure of one member.
                if (isKindOf<NSNumber>(outputs[i].value))
                    tables[i] = numericTable(NSArray::arrayWithObjects({const_cast<NSObject*>(outputs[i].value)}).get());
                else
                    tables[i] = numericTable(outputs[i].value);
            } catch (const HostError& e) {
                error = e.what();
            } catch (const NSException& e) {
                error = e.what();
            }
        }
        if (error.empty() && isKindOf<NSNumber>(outputs[i].value)) {
            const auto* n = as<NSNumber>(outputs[i].value);
            header += n->kind() == NSNumber::Kind::UnsignedInteger ? ", \"kind\": \"index\"" : ", \"kind\": \"number\"";
            if (i < facts.curves.size() && !facts.curves[i].times.empty()) {
                const auto list = [&](const std::vector<double>& values) {
                    header += "[";
                    for (std::size_t k = 0; k < values.size(); ++k) {
                        if (k) header += ", ";
                        appendJsonNumber(header, values[k]);
                    }
                    header += "]";
                };
                header += ", \"curve\": {\"times\": ";
                list(facts.curves[i].times);
                header += ", \"values\": ";
                list(facts.curves[i].values);
                header += "}";
            }
        }
        if (!error.empty()) {
            tables[i] = {};
            header += ", \"error\": ";
            appendJsonString(header, error);
        } else {
            header += ", \"rows\": " + std::to_string(tables[i].rows()) + ", \"columns\": [";
            for (std::size_t c = 0; c < tables[i].columns.size(); ++c) {
                if (c) header += ", ";
                appendJsonString(header, tables[i].columns[c]);
            }
            header += "]";
        }
        header += "}";
    }
    header += "]}";
    while ((4 + header.size()) % 8 != 0) header += ' ';

    std::size_t doubles = 0;
    for (const auto& t : tables) doubles += t.values.size();
    std::string out;
    out.reserve(4 + header.size() + doubles * sizeof(double));
    const auto length = static_cast<std::uint32_t>(header.size());
    for (int b = 0; b < 4; ++b) out += static_cast<char>((length >> (8 * b)) & 0xff);
    out += header;
    for (const auto& t : tables) appendLittleEndian(out, t.values.data(), t.values.size());
    return out;
}

}  // namespace quor
