// Point clouds as PLY files with a choice of encoding and vertex colours.
//
// ASCII without colours is the plain PLY writer's text. Binary is
// binary_little_endian 1.0 with each coordinate a double, as Blender,
// MeshLab and CloudCompare read it. Colours are uchar red, green and blue
// from a colour map at the member's Z, scaled from a range (by default the
// Z values of the structure itself); a NaN Z takes the map's colour at 0.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "host/output/ColourMap.h"
#include "host/output/Writers.h"
#include "platform/NSObject.h"

namespace quor {

struct PlyStyle {
    bool binary = false;
    const ColourMap* colours = nullptr;  // no colours when null
    // The Z values that map onto 0 and 1; both NaN: the structure's own range.
    double zmin = std::numeric_limits<double>::quiet_NaN(), zmax = std::numeric_limits<double>::quiet_NaN();
};

// Raises UsageError as the plain PLY writer does (members without three
// coordinates) and warns the same way about non-finite members.
void writePly(const NSObject* structure, const PlyStyle& style, const TextSink& sink,
              std::vector<std::string>* warnings = nullptr);

// "ascii" or "binary"; raises UsageError otherwise.
bool parsePlyEncoding(const std::string& name);

}  // namespace quor
