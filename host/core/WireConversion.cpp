/*
 * Decides whether a wire may join two ports, and carries one scalar across a wire. The two share
 * no state: wireRefusal looks at port kinds alone, and carryScalar does not repeat that check, so
 * its port must hold an index or a number. carryScalar sets the input exactly once on every path,
 * to the value, a limit or the default, and its answer only tells whether a warning is due.
 */
#include "host/core/WireConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/core/QuotedText.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

const char* withArticle(const PortInfo& port) {
    if (port.kind == QCPortKind::StructureIn || port.kind == QCPortKind::StructureOut) return "a structure";
    return port.holdsIndex() ? "an index" : "a number";
}

bool isStructure(const PortInfo& port) {
    return port.kind == QCPortKind::StructureIn || port.kind == QCPortKind::StructureOut;
}

}  // namespace

std::optional<std::string> wireRefusal(const PortInfo& from, const std::string& fromText, const PortInfo& to,
                                       const std::string& toText) {
    // Only a mix of structure and scalar is refused; index and number pass both ways, since
    // carryScalar converts between them.
    if (isStructure(from) == isStructure(to)) return std::nullopt;
    return quotedText(fromText) + " carries " + withArticle(from) + ", but " + quotedText(toText) + " takes " +
           withArticle(to);
}

std::optional<std::string> carryScalar(PatchInstance& instance, const PortInfo& port, const NSObject* value,
                                       const std::string& fromText) {
    const auto* number = as<NSNumber>(value);
    const bool fromIndex = number != nullptr && number->kind() == NSNumber::Kind::UnsignedInteger;
    const std::uint64_t index = fromIndex ? number->unsignedIntegerValue() : 0;
    // A value that is no NSNumber counts as 0.0 and meets the limits below like any other. For an
    // index this double may be inexact: 9007199254740993 becomes 9007199254740992, so index ports
    // work from the integer instead.
    const double real = number == nullptr ? 0.0 : fromIndex ? static_cast<double>(index) : number->doubleValue();
    const std::string name = instance.name() + "." + port.displayName;
    // Sets the port as well as wording the warning, unlike limited, whose callers set the port
    // first.
    const auto useDefault = [&](const char* what) {
        std::string text = name + ": the wire from " + quotedText(fromText) + " carried " + shortestText(real) + ", " +
                           what + "; using the default ";
        if (port.holdsIndex()) {
            instance.setIndex(port, port.defaultIndex());
            text += std::to_string(port.defaultIndex());
        } else {
            instance.setNumber(port, port.defaultValue.value_or(0.0));
            text += shortestText(port.defaultValue.value_or(0.0));
        }
        return text;
    };
    const std::string shown = fromIndex ? std::to_string(index) : shortestText(real);
    const auto limited = [&](const char* side, double limit) {
        return name + ": " + shown + " from " + quotedText(fromText) + " is " + side + " " + shortestText(limit) +
               "; using " + shortestText(limit);
    };
    if (port.holdsIndex()) {
        if (!std::isfinite(real)) return useDefault("which is no index");
        // An index as it is; a number rounded, halves away from zero. Indices
        // are compared as integers, so none beyond 2^53 is rounded.
        const double rounded = std::round(real);
        // An index cannot be negative, so a minimum of -3 counts as 0. Limits meet the rounded
        // number: with a maximum of 5, 5.4 passes silently as 5, while 5.5 rounds to 6 and is
        // limited, the warning still showing 5.5.
        const double minimum = std::max(port.minimum.value_or(0.0), 0.0);
        const bool below = fromIndex ? index < indexFromNumber(minimum) : rounded < minimum;
        if (below) {
            instance.setIndex(port, indexFromNumber(minimum));
            return limited("below the minimum", minimum);
        }
        const bool above = port.maximum && (fromIndex ? index > indexFromNumber(*port.maximum) : rounded > *port.maximum);
        if (above) {
            instance.setIndex(port, indexFromNumber(*port.maximum));
            return limited("above the maximum", *port.maximum);
        }
        instance.setIndex(port, fromIndex ? index : indexFromNumber(rounded));
        return std::nullopt;
    }
    // NaN compares false with both limits and would slip past them. Infinities need no such test:
    // the comparisons below catch them where a limit stands on their side.
    if (std::isnan(real) && (port.minimum || port.maximum)) return useDefault("which is no number within its limits");
    if (port.minimum && real < *port.minimum) {
        instance.setNumber(port, *port.minimum);
        return limited("below the minimum", *port.minimum);
    }
    if (port.maximum && real > *port.maximum) {
        instance.setNumber(port, *port.maximum);
        return limited("above the maximum", *port.maximum);
    }
    instance.setNumber(port, real);
    return std::nullopt;
}

}  // namespace quor
