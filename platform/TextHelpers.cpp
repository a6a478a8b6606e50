/*
 * Turns keys and objects into text, orders texts naturally, and fixes the form in which a key is
 * stored. The functions share no state and can be called in any order. keyText hands back an owned
 * std::string, while describeObject and storedKey hand back owned references.
 */
#include "platform/TextHelpers.h"

namespace quor {

std::string keyText(const NSObject* key) {
    if (const auto* s = as<NSString>(key)) return s->UTF8String();
    // key must not be null here. The temporary description lives to the end of this statement,
    // long enough for its text to be copied into the result.
    return key->description()->UTF8String();
}

bool naturalLess(std::string_view a, std::string_view b) noexcept {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Compare the runs by value: skip leading zeros, then length, then digits.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // The loops above always leave one digit, so "007" gives "7" and "00" gives "0", not
            // an empty run. Comparing lengths first means no number is ever computed, so a run of
            // any length cannot overflow: "a9" sorts before "a10" because 1 < 2.
            std::string_view ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;
            if (ie - i != je - j) return ie - i < je - j;  // fewer leading zeros first
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // At least one text is used up here, so the one with nothing left comes first: "ab" before
    // "abc". Equal texts give 0 < 0, false, as a sort's comparison needs.
    return a.size() - i < b.size() - j;
}

Ref<NSString> describeObject(const NSObject* object, const NSObject* locale, std::uint64_t level) {
    if (object == nullptr) return NSString::stringWithUTF8String("(null)");
    // The same object with one more reference, not a copy.
    if (const auto* s = as<NSString>(object)) return Ref<NSString>::retain(const_cast<NSString*>(s));
    if (object->respondsToSelector(NSSelector::descriptionWithLocaleIndent))
        return object->descriptionWithLocaleIndent(locale, level);
    if (object->respondsToSelector(NSSelector::descriptionWithLocale)) return object->descriptionWithLocale(locale);
    return object->description();
}

Ref<NSObject> storedKey(Ref<NSObject> key) {
    if (const auto* s = as<NSMutableString>(key.get())) return NSString::stringWithUTF8String(s->view());
    return key;
}

}  // namespace quor
