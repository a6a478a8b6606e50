// A plug-in class's port table: one row per port, the single source of the
// class's port declarations and of every attribute it answers for a port key
// (display name, default, minimum, maximum, menu).
//
//   static constexpr QCPortRow portTable[] = {
//       QCPortRow::structureOut("outputStructure", "Result"),
//       QCPortRow::index("inputCount", "Count").byDefault(1).range(1, 100),
//       QCPortRow::number("inputGain", "Gain").byDefault(1).asFloat(),
//       QCPortRow::numberOut("outputLevel", "Level").byDefault(0).range(0, 1),
//   };
//   double inputGain() const { return numberPortValue(QCPortTable::position(portTable, "inputGain")); }
//   void setLevel(double v) { setOutputNumber(QCPortTable::position(portTable, "outputLevel"), v); }
//
// describePlugInClass derives the class's port declarations and its
// attributesForPropertyPortWithKey from the table; a class that declares
// them itself (ports = QCPortTable::declarations<portTable>()) keeps its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/NSDictionary.h"
#include "platform/NSString.h"
#include "plugin/QCPlugIn.h"

// How a port's default and limits are published: as unsigned integer, float
// or double NSNumbers. Index ports publish unsigned integers.
enum class QCPortNumberType : std::uint8_t { UnsignedInteger, Float, Double };

struct QCPortRow {
    const char* key = nullptr;  // "inputSeed"
    QCPortKind kind = QCPortKind::Number;
    const char* name = nullptr;  // display name, "Seed"
    QCPortNumberType numberType = QCPortNumberType::Double;
    bool hasDefault = false, hasMinimum = false, hasMaximum = false;
    double defaultValue = 0, minimum = 0, maximum = 0;
    std::span<const char* const> menu;  // item labels of an index port, in value order
    // False for a key the class answers attributes for without declaring a port.
    bool declared = true;

    static constexpr QCPortRow index(const char* key, const char* name) {
        return port(key, QCPortKind::Index, name, QCPortNumberType::UnsignedInteger);
    }
    static constexpr QCPortRow number(const char* key, const char* name) {
        return port(key, QCPortKind::Number, name, QCPortNumberType::Double);
    }
    static constexpr QCPortRow structureIn(const char* key, const char* name) {
        return port(key, QCPortKind::StructureIn, name, QCPortNumberType::Double);
    }
    static constexpr QCPortRow structureOut(const char* key, const char* name) {
        return port(key, QCPortKind::StructureOut, name, QCPortNumberType::Double);
    }
    // Outputs the patch publishes with setOutputIndex and setOutputNumber;
    // they take the same attributes as inputs of their kind (since plug-in ABI 2.3).
    static constexpr QCPortRow indexOut(const char* key, const char* name) {
        return port(key, QCPortKind::IndexOut, name, QCPortNumberType::UnsignedInteger);
    }
    static constexpr QCPortRow numberOut(const char* key, const char* name) {
        return port(key, QCPortKind::NumberOut, name, QCPortNumberType::Double);
    }

    constexpr QCPortRow byDefault(double value) const {
        QCPortRow r = *this;
        r.hasDefault = true;
        r.defaultValue = checked(value);
        return r;
    }
    constexpr QCPortRow from(double value) const {
        QCPortRow r = *this;
        r.hasMinimum = true;
        r.minimum = checked(value);
        return r;
    }
    constexpr QCPortRow upTo(double value) const {
        QCPortRow r = *this;
        r.hasMaximum = true;
        r.maximum = checked(value);
        return r;
    }
    constexpr QCPortRow range(double low, double high) const { return from(low).upTo(high); }
    // A menu of items; the maximum is the last item's value.
    constexpr QCPortRow withMenu(std::span<const char* const> items) const {
        QCPortRow r = upTo(static_cast<double>(items.size()) - 1);
        r.menu = items;
        return r;
    }
    // Publishes the default and limits as float NSNumbers.
    constexpr QCPortRow asFloat() const {
        QCPortRow r = *this;
        r.numberType = QCPortNumberType::Float;
        return r;
    }
    constexpr QCPortRow undeclared() const {
        QCPortRow r = *this;
        r.declared = false;
        return r;
    }

private:
    static constexpr QCPortRow port(const char* key, QCPortKind kind, const char* name, QCPortNumberType type) {
        QCPortRow r;
        r.key = key;
        r.kind = kind;
        r.name = name;
        r.numberType = type;
        return r;
    }
    // An unsigned integer must be whole, at least 0 and exact as a double; in
    // a constexpr table any other value stops the build.
    constexpr double checked(double value) const {
        if (numberType == QCPortNumberType::UnsignedInteger) {
            const bool inRange = value >= 0 && value <= 9007199254740992.0;
            // Whole when truncating changes nothing (written without == on doubles).
            const double whole = inRange ? static_cast<double>(static_cast<std::uint64_t>(value)) : 0;
            if (!inRange || whole < value || whole > value) throw "an index port's values are whole numbers from 0 to 2^53";
        }
        return value;
    }
};

namespace QCPortTable {

template <std::size_t N>
constexpr std::size_t declaredCount(const QCPortRow (&rows)[N]) {
    std::size_t count = 0;
    for (const QCPortRow& row : rows) count += row.declared ? 1 : 0;
    return count;
}

// The port declarations of the declared rows, in table order.
template <const auto& Rows>
constexpr auto declarations() {
    std::array<QCPortDeclaration, declaredCount(Rows)> ports{};
    std::size_t at = 0;
    for (const QCPortRow& row : Rows)
        if (row.declared) ports[at++] = QCPortDeclaration{row.key, row.kind};
    return ports;
}

// The position of a declared port among the declared rows, found while
// compiling.
template <std::size_t N>
consteval std::size_t position(const QCPortRow (&rows)[N], std::string_view key) {
    std::size_t at = 0;
    for (const QCPortRow& row : rows) {
        if (!row.declared) continue;
        if (std::string_view(row.key) == key) return at;
        ++at;
    }
    throw "no declared port of that key";
}

// The same among declarations.
template <std::size_t N>
consteval std::size_t position(const std::array<QCPortDeclaration, N>& ports, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (std::string_view(ports[i].key) == key) return i;
    throw "no port of that key";
}

// A new dictionary of the row's attributes for key, or null for a key no row
// has (and for a null key). Keys in order: name, menu, minimum, default, maximum.
QUOR_PLATFORM_API Ref<NSDictionary> attributes(std::span<const QCPortRow> rows, const NSString* key);

}  // namespace QCPortTable
