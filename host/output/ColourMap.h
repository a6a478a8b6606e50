// Colour maps: a value in [0, 1] to a colour, the same in pictures, point
// colours of PLY files and the studio's page. Each map is eleven evenly
// spaced samples with linear interpolation between them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quor {

struct Rgb {
    double r = 1, g = 1, b = 1;  // 0..1
};

struct ColourMap {
    std::string_view name;
    std::array<std::uint32_t, 11> samples;  // 0xRRGGBB at 0, 0.1, ..., 1

    // The colour at t, clamped to [0, 1]; NaN gives the colour at 0.
    Rgb at(double t) const noexcept;
    // The same as 8-bit channels, rounded: 0xRRGGBB.
    std::uint32_t hexAt(double t) const noexcept;
};

// viridis (the default), magma, inferno, gray, coolwarm, in that order.
std::span<const ColourMap> colourMaps() noexcept;
const ColourMap& defaultColourMap() noexcept;
// The map of that name; raises UsageError naming the choices otherwise.
const ColourMap& colourMapNamed(std::string_view name);
// "viridis, magma, inferno, gray, coolwarm", for help texts and messages.
std::string colourMapNames();

}  // namespace quor
