/*
 * Writes a structure's members as PLY vertices, as text or as raw doubles, with an optional colour
 * taken from each Z. An uncoloured ASCII request goes straight to the plain writer. Other requests
 * are checked first, then their header and rows are built in one buffer that goes to the sink in
 * pieces, so nothing reaches the sink until the checks have passed.
 */
#include "host/core/QuotedText.h"
#include "host/output/PlyFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/core/HostError.h"
#include "host/output/NumericTable.h"

namespace quor {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

void appendDouble(std::string& out, double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // The header promises little-endian, so a big-endian host swaps the bytes first.
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    char bytes[8];
    std::memcpy(bytes, &bits, 8);
    out.append(bytes, 8);
}

}  // namespace

bool parsePlyEncoding(const std::string& name) {
    if (name == "binary") return true;
    if (name == "ascii") return false;
    throw UsageError("unknown PLY encoding " + quotedText(name) + "; expected ascii or binary");
}

void writePly(const NSObject* structure, const PlyStyle& style, const TextSink& sink,
              std::vector<std::string>* warnings) {
    if (!style.binary && style.colours == nullptr) {
        writeStructure(structure, OutputFormat::Ply, sink, warnings);
        return;
    }
    // The plain writer's checks and warnings, on an empty run of its text.
    std::string checked;
    std::vector<std::string> plainWarnings;
    // This throws when members have fewer than three coordinates, and the reads of columns 0 to 2
    // below rely on that.
    appendPly(checked, structure, warnings ? &plainWarnings : nullptr);
    if (warnings) warnings->insert(warnings->end(), plainWarnings.begin(), plainWarnings.end());
    checked.clear();

    const NumericTable t = numericTable(structure);
    double zmin = style.zmin, zmax = style.zmax;
    if (std::isnan(zmin) && std::isnan(zmax)) {
        zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
        for (std::size_t r = 0; r < t.rows(); ++r)
            if (std::isfinite(t.at(r, 2))) zmin = std::min(zmin, t.at(r, 2)), zmax = std::max(zmax, t.at(r, 2));
    }
    // An empty or infinite range, or one with a single NaN end, gives every vertex the middle
    // position, 0.5, instead of dividing by zero. With a range of 2 to 6, a Z of 3 maps to 0.25.
    const bool spread = zmax - zmin > 0 && std::isfinite(zmax - zmin);
    auto colourOf = [&](double z) { return style.colours->hexAt(spread ? (z - zmin) / (zmax - zmin) : 0.5); };

    std::string out = "ply\nformat ";
    out += style.binary ? "binary_little_endian" : "ascii";
    out += " 1.0\ncomment made by quor\nelement vertex " + std::to_string(t.rows()) +
           "\nproperty double x\nproperty double y\nproperty double z\n";
    if (style.colours) out += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    out += "end_header\n";
    for (std::size_t r = 0; r < t.rows(); ++r) {
        // The colour is packed as 0xRRGGBB: 0x336699 gives 51, 102 and 153 in either encoding.
        const std::uint32_t rgb = style.colours ? colourOf(t.at(r, 2)) : 0;
        if (style.binary) {
            for (std::size_t c = 0; c < 3; ++c) appendDouble(out, t.at(r, c));
            if (style.colours) {
                out.push_back(static_cast<char>((rgb >> 16) & 0xff));
                out.push_back(static_cast<char>((rgb >> 8) & 0xff));
                out.push_back(static_cast<char>(rgb & 0xff));
            }
        } else {
            for (std::size_t c = 0; c < 3; ++c) {
                if (c) out.push_back(' ');
                appendShortestNumber(out, t.at(r, c));
            }
            // The colours need no test here, because uncoloured ASCII has already returned.
            out += " " + std::to_string((rgb >> 16) & 0xff) + " " + std::to_string((rgb >> 8) & 0xff) + " " +
                   std::to_string(rgb & 0xff) + "\n";
        }
        if (out.size() >= kPiece) {
            sink(out);
            out.clear();
        }
    }
    if (!out.empty()) sink(out);
}

}  // namespace quor
