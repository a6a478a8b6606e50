// Writing output structures: their own description text, JSON, CSV and point
// clouds.
//
// JSON: an ordered dictionary becomes an object in key order, a plain
// (hash-ordered) dictionary an object with its keys in natural order, an
// array an array. Numbers are written in their shortest round-trip form;
// NaN and the infinities become "NaN", "Infinity" and "-Infinity", and -0.0
// stays -0.0. CSV (RFC 4180 quoting): one row per member, "key,X,Y,Z" for
// point members and "key,value" for numbers.
//
// A structure that holds its numbers as rows is written straight from them,
// with the same text as its member objects would give.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// A number as a number's description gives it: the shortest text that reads
// back to the same double, in plain digits for magnitudes from 1e-5 to 1e16;
// "nan", "inf" and "-inf" otherwise.
void appendShortestNumber(std::string& out, double value);
// Raises UsageError for a value that is not a dictionary or array structure.
void appendCsv(std::string& out, const NSObject* structure);
// Point clouds for 3-D tools: ASCII PLY and OBJ vertices, from members with
// three coordinates. Raises UsageError for other structures. Members with a
// NaN or infinite coordinate are written as nan or inf, with a warning.
void appendPly(std::string& out, const NSObject* structure, std::vector<std::string>* warnings = nullptr);
void appendObj(std::string& out, const NSObject* structure, std::vector<std::string>* warnings = nullptr);

// Named outputs at one time as CSV records: "time", then "output" when there
// are several, then "key", then the members' columns, one row per member.
// When every output's members have the same columns they share them;
// otherwise each output has columns of its own, named "OUTPUT.COLUMN" and
// left empty in the other outputs' rows. The first record writes the header
// and fixes the columns in layout; a later record whose outputs change their
// columns raises UsageError.
using NamedStructure = std::pair<std::string, const NSObject*>;
struct CsvRecordLayout {
    bool started = false;
    bool shared = true;
    std::vector<std::vector<std::string>> columns;  // per output
};
void appendCsvRecord(std::string& out, double time, const std::vector<NamedStructure>& outputs,
                     CsvRecordLayout& layout);

// The whole output text of a structure in a format, ending with a line break.
std::string formatStructure(const NSObject* structure, OutputFormat format,
                            std::vector<std::string>* warnings = nullptr);

// The same text handed to sink in pieces of about 64 KiB, through one buffer.
using TextSink = std::function<void(std::string_view)>;
void writeStructure(const NSObject* structure, OutputFormat format, const TextSink& sink,
                    std::vector<std::string>* warnings = nullptr);

}  // namespace quor
