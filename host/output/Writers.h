// Writing output structures: their own description text, JSON, and CSV.
//
// JSON: an ordered dictionary becomes an object in key order, a plain
// (hash-ordered) dictionary an object with its keys in natural order, an
// array an array. Numbers are written in their shortest round-trip form;
// NaN and the infinities become "NaN", "Infinity" and "-Infinity", and -0.0
// stays -0.0. CSV: one row per member, "key,X,Y,Z" for point members and
// "key,value" for numbers.
#pragma once

#include <string>

#include "platform/NSObject.h"

namespace quor {

enum class OutputFormat { Text, Json, Csv, Ply, Obj };

// "text", "json", "csv", "ply", "obj"; raises UsageError otherwise.
OutputFormat parseOutputFormat(const std::string& name);

void appendText(std::string& out, const NSObject* value);
// indent < 0 writes everything on one line; otherwise nested containers are
// broken over lines from that indentation on, with point-sized members kept
// on one line.
void appendJson(std::string& out, const NSObject* value, int indent = 0);
void appendJsonNumber(std::string& out, double value);
void appendJsonString(std::string& out, std::string_view text);
// Raises UsageError for a value that is not a dictionary or array structure.
void appendCsv(std::string& out, const NSObject* structure);
// Point clouds for 3-D tools: ASCII PLY and OBJ vertices, from members with
// three coordinates. Raises UsageError for other structures.
void appendPly(std::string& out, const NSObject* structure);
void appendObj(std::string& out, const NSObject* structure);
// The whole output text of a structure in a format, ending with a line break.
std::string formatStructure(const NSObject* structure, OutputFormat format);

}  // namespace quor
