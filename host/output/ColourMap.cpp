/*
 * Turns a number into a colour by linear interpolation in a fixed table of maps, and finds maps in
 * that table by name. hexAt goes through at, so the exact and the 8-bit colours come from the same
 * interpolation. The default map, the list of names and the error for an unknown name all follow
 * the table's order and contents.
 */
#include "host/core/QuotedText.h"
#include "host/output/ColourMap.h"

#include <algorithm>
#include <cmath>

#include "host/core/HostError.h"

namespace quor {

namespace {

// viridis, magma and inferno rise evenly in lightness; gray is plain; coolwarm
// diverges from blue through a light grey to red.
constexpr std::array<ColourMap, 5> kMaps = {{
    {"viridis",
     {0x440154, 0x482475, 0x414487, 0x355f8d, 0x2a788e, 0x21918c, 0x22a884, 0x44bf70, 0x7ad151, 0xbddf26, 0xfde725}},
    {"magma",
     {0x000004, 0x140e36, 0x3b0f70, 0x641a80, 0x8c2981, 0xb73779, 0xde4968, 0xf7705c, 0xfe9f6d, 0xfecf92, 0xfcfdbf}},
    {"inferno",
     {0x000004, 0x160b39, 0x420a68, 0x6a176e, 0x932667, 0xbc3754, 0xdd513a, 0xf37819, 0xfca50a, 0xf6d746, 0xfcffa4}},
    {"gray",
     {0x000000, 0x1a1a1a, 0x333333, 0x4d4d4d, 0x666666, 0x808080, 0x999999, 0xb3b3b3, 0xcccccc, 0xe6e6e6, 0xffffff}},
    {"coolwarm",
     {0x3b4cc0, 0x5977e3, 0x7b9ff9, 0x9ebeff, 0xc0d4f5, 0xdddcdc, 0xf2cbb7, 0xf7ac8e, 0xee8468, 0xd65244, 0xb40426}},
}};

Rgb rgbOf(std::uint32_t hex) noexcept {
    return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}

// Rounds to the nearest step, where a bare cast would cut down: 0.999 gives 255, not 254.
std::uint32_t channel(double v) noexcept {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

}  // namespace

Rgb ColourMap::at(double t) const noexcept {
    if (!(t > 0)) t = 0;  // NaN too
    if (t > 1) t = 1;
    const double pos = t * static_cast<double>(samples.size() - 1);
    // For t = 0.25, pos is 2.5, so the colour lies halfway between samples 2 and 3. At t = 1, pos
    // is 10 and the cap makes i 9 with f = 1, so samples[i + 1] stays inside the array.
    const std::size_t i = std::min(static_cast<std::size_t>(pos), samples.size() - 2);
    const double f = pos - static_cast<double>(i);
    const Rgb a = rgbOf(samples[i]), b = rgbOf(samples[i + 1]);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::uint32_t ColourMap::hexAt(double t) const noexcept {
    const Rgb c = at(t);
    return (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

std::span<const ColourMap> colourMaps() noexcept { return kMaps; }

// The default is whichever map stands first, so reordering the table changes it.
const ColourMap& defaultColourMap() noexcept { return kMaps[0]; }

std::string colourMapNames() {
    std::string names;
    for (const ColourMap& m : kMaps) {
        if (!names.empty()) names += ", ";
        names += m.name;
    }
    return names;
}

const ColourMap& colourMapNamed(std::string_view name) {
    for (const ColourMap& m : kMaps)
        if (m.name == name) return m;
    throw UsageError("unknown colour map " + quotedText(name) + "; expected one of " + colourMapNames());
}

}  // namespace quor
