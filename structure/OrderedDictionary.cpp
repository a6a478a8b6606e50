/*
 * Keeps entries in insertion order, in one of two forms: a map with an array of its keys, or
 * number rows under consecutive index keys. A container made from rows builds the map and key
 * array at the first access that needs objects, and keeps the rows for fast description and for
 * the views it offers. The first call that may change it drops the rows, since they could no
 * longer match. From then on the map and the key array must hold the same keys, and each change
 * raises a counter that enumeration checks.
 */
#include "structure/OrderedDictionary.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "platform/NSException.h"
#include "platform/NSString.h"
#include "platform/ShortestText.h"
#include "platform/NumberRowsView.h"
#include "platform/TextHelpers.h"

static_assert(std::numeric_limits<std::size_t>::max() >= std::numeric_limits<std::uint64_t>::max(),
              "positions and capacities are passed to the inner containers unchanged");

namespace {

// The number of keys fetched per enumeration call while describing; it sets the size of a stack
// buffer and does not limit the entries.
constexpr std::size_t kBatch = 16;

// Callers run this before willChange, so a call refused here leaves the rows in place.
void requireArguments(const Ref<NSObject>& object, const Ref<NSObject>& key, const char* operation) {
    if (!object)
        NSException::raise(NSInvalidArgumentException,
                           std::string("OrderedDictionary ") + operation + ": object cannot be nil");
    if (!key)
        NSException::raise(NSInvalidArgumentException,
                           std::string("OrderedDictionary ") + operation + ": key cannot be nil");
}

}  // namespace

Ref<OrderedDictionary> OrderedDictionary::init() { return initWithCapacity(0); }

Ref<OrderedDictionary> OrderedDictionary::initWithRows(Ref<const quor::NumberRows> rows, std::uint32_t firstKey) {
    if (!rows) NSException::raise(NSInvalidArgumentException, "OrderedDictionary initWithRows: rows cannot be nil");
    constexpr std::uint64_t kLastKey = std::numeric_limits<std::int32_t>::max();
    // The sum is made in 64 bits so that it cannot wrap at 32. First key 2147483647 with one row
    // is accepted; with two rows the last key would be 2147483648 and is refused. The count test
    // comes first because 0 + 0 - 1 would wrap to a huge number for an empty container.
    if (rows->count() > 0 && firstKey + static_cast<std::uint64_t>(rows->count()) - 1 > kLastKey)
        NSException::raise(NSInvalidArgumentException,
                           quor::strprintf("OrderedDictionary initWithRows: keys from %u for %zu rows pass %llu",
                                           firstKey, rows->count(), static_cast<unsigned long long>(kLastKey)));
    // dictionary and array stay null here; a null dictionary is what tells the other methods that
    // the objects are not built yet.
    Ref<OrderedDictionary> self = Ref<OrderedDictionary>::adopt(new OrderedDictionary());
    self->rows_ = std::move(rows);
    self->indexKeys_.first = firstKey;
    return self;
}

// Builds one key and one member object per row: first key 5 with three rows gives "5", "6" and
// "7". rows_ is kept, because reading alone does not make it stale.
void OrderedDictionary::materialize() const {
    if (dictionary) return;
    const std::size_t n = rows_->count();
    Ref<NSMutableDictionary> map = NSMutableDictionary::dictionaryWithCapacity(n);
    Ref<NSMutableArray> order = NSMutableArray::arrayWithCapacity(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Keys have at most 10 digits, so 16 characters suffice. to_chars writes no terminator, so
        // the length comes from the end pointer.
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, indexKeys_.first + static_cast<std::uint64_t>(i)).ptr;
        Ref<NSObject> key =
            NSString::stringWithUTF8String(std::string_view(text, static_cast<std::size_t>(end - text)));
        map->setObjectForKey(rows_->member(i), key);
        order->addObject(std::move(key));
    }
    // Stored only when complete: an exception in the loop leaves dictionary null, and the next
    // call starts over.
    dictionary = std::move(map);
    array = std::move(order);
}

// Must run before anything touches dictionary or array in a changing method. The objects are built
// first because materialize reads the rows that are then dropped. A call that ends up changing
// nothing, such as removing an absent key, still gives up the rows.
void OrderedDictionary::willChange() {
    if (!rows_) return;
    materialize();
    rows_ = nullptr;
}

// Both views are answered only while the rows stand for the contents; after willChange the answer
// is null.
const void* OrderedDictionary::extension(std::string_view name) const noexcept {
    // The cast to the view type comes before the conversion to void pointer, because a base class
    // may lie at another address than the whole object and the receiver casts back to the view.
    if (rows_ && name == quor::NumberRowsView::kExtensionName)
        return static_cast<const quor::NumberRowsView*>(rows_.get());
    if (rows_ && name == quor::IndexKeysView::kExtensionName)
        return static_cast<const quor::IndexKeysView*>(&indexKeys_);
    return nullptr;
}

Ref<OrderedDictionary> OrderedDictionary::initWithCapacity(std::uint64_t capacity) {
    // With dictionary set and rows_ null from the start, materialize and willChange return at
    // once.
    Ref<OrderedDictionary> self = Ref<OrderedDictionary>::adopt(new OrderedDictionary());
    self->dictionary = NSMutableDictionary::dictionaryWithCapacity(capacity);
    self->array = NSMutableArray::arrayWithCapacity(capacity);
    return self;
}

OrderedDictionary::~OrderedDictionary() {
    dictionary = nullptr;
    array = nullptr;
}

// Answers from the rows when nothing is built, so asking for the count creates no objects.
std::size_t OrderedDictionary::count() const noexcept { return dictionary ? dictionary->count() : rows_->count(); }

// The first lookup in a container made from rows builds all its members, not just the one asked
// for.
NSObject* OrderedDictionary::objectForKey(const NSObject* key) const {
    materialize();
    return dictionary->objectForKey(key);
}

Ref<NSEnumerator> OrderedDictionary::keyEnumerator() const {
    materialize();
    // The key array gives the order; the map is not asked for one.
    return array->objectEnumerator();
}

Ref<NSEnumerator> OrderedDictionary::reverseKeyEnumerator() const {
    materialize();
    return array->reverseObjectEnumerator();
}

NSObject* OrderedDictionary::keyAtIndex(std::uint64_t index) const {
    materialize();
    return array->objectAtIndex(index);
}

const unsigned long* OrderedDictionary::mutationsPointer() const noexcept { return &mutations_; }

void OrderedDictionary::setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) {
    requireArguments(object, key, "setObjectForKey");
    willChange();
    // The map keeps a private copy of a mutable string key; the key order holds
    // that same immutable key, so the two cannot disagree.
    key = quor::storedKey(std::move(key));
    // A present key keeps its place in the order and only its value is replaced.
    const bool isNew = dictionary->objectForKey(key.get()) == nullptr;
    // The key is appended before the map is set, because undoing an append only means dropping the
    // last element. This keeps the two in step when the map throws.
    if (isNew) array->addObject(key);
    try {
        dictionary->setObjectForKey(std::move(object), key);
    } catch (...) {
        if (isNew) array->removeObjectAtIndex(array->count() - 1);
        throw;
    }
    // Replacing a value counts as a change too, so an enumeration under way will notice it.
    ++mutations_;
}

void OrderedDictionary::removeObjectForKey(const NSObject* key) {
    if (key == nullptr)
        NSException::raise(NSInvalidArgumentException, "OrderedDictionary removeObjectForKey: key cannot be nil");
    // The caller may pass a key borrowed from this container; keep it alive
    // until both inner containers have let go of their references.
    const Ref<NSObject> keep = Ref<NSObject>::retain(const_cast<NSObject*>(key));
    willChange();
    // Removing an absent key is no error and does not raise the counter.
    if (dictionary->objectForKey(key) == nullptr) return;
    dictionary->removeObjectForKey(key);
    array->removeObject(key);
    ++mutations_;
}

void OrderedDictionary::insertObjectForKeyAtIndex(Ref<NSObject> object, Ref<NSObject> key, std::uint64_t index) {
    requireArguments(object, key, "insertObjectForKeyAtIndex");
    willChange();
    key = quor::storedKey(std::move(key));
    const bool present = dictionary->objectForKey(key.get()) != nullptr;
    // Positions count in the key order that removing a present key leaves;
    // check before anything changes.
    const std::size_t limit = count() - (present ? 1 : 0);
    if (index > limit)
        NSException::raise(
            NSRangeException,
            quor::strprintf("OrderedDictionary insertObjectForKeyAtIndex: index %llu beyond bounds [0 .. %zu]",
                            static_cast<unsigned long long>(index), limit));
    // The old entry goes first so that index refers to the shortened order. This raises the
    // counter once more than a plain insertion does.
    if (present) removeObjectForKey(key.get());
    array->insertObjectAtIndex(key, index);
    try {
        dictionary->setObjectForKey(std::move(object), key);
    } catch (...) {
        array->removeObjectAtIndex(index);
        throw;
    }
    ++mutations_;
}

// Adds the entries in key order, so the copy has the same order. Values are shared, not copied,
// and the copy has no rows even when this container does.
Ref<NSMutableDictionary> OrderedDictionary::mutableCopy() const {
    materialize();
    Ref<OrderedDictionary> copy = initWithCapacity(count());
    const std::size_t n = array->count();
    for (std::size_t i = 0; i < n; ++i) {
        NSObject* key = array->objectAtIndex(i);
        copy->setObjectForKey(Ref<NSObject>::retain(dictionary->objectForKey(key)), Ref<NSObject>::retain(key));
    }
    return copy;
}

Ref<NSDictionary> OrderedDictionary::copy() const { return mutableCopy(); }

Ref<NSString> OrderedDictionary::descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const {
    // Checked before level sizes any indentation, which takes four spaces per level.
    if (level > kMaxDescriptionLevel)
        NSException::raise(
            NSInvalidArgumentException,
            quor::strprintf("OrderedDictionary descriptionWithLocaleIndent: level %llu is deeper than %llu",
                            static_cast<unsigned long long>(level),
                            static_cast<unsigned long long>(kMaxDescriptionLevel)));
    if (rows_) {
        // Null means the rows cannot give the exact text, and the general way below takes over.
        if (Ref<NSString> text = describeRows(locale, level)) return text;
    }
    // Built once, used for every line.
    Ref<NSMutableString> indent = NSMutableString::stringWithCapacity(static_cast<std::size_t>(level) * 4);
    for (std::uint64_t i = 0; i < level; ++i) indent->appendUTF8("    ");

    Ref<NSMutableString> text = NSMutableString::string();
    text->appendFormat("%@{\n", indent);

    NSFastEnumerationState state;
    NSObject* buffer[kBatch];
    std::size_t batch = countByEnumeratingWithStateObjectsCount(&state, buffer, kBatch);
    // With no keys there may be no valid counter pointer, so it is read only after a batch has
    // arrived.
    const unsigned long mutations = batch != 0 ? *state.mutationsPtr : 0;
    while (batch != 0) {
        for (std::size_t i = 0; i < batch; ++i) {
            // Tested before each entry, not once per batch, because describing the previous value
            // may have changed this container.
            if (*state.mutationsPtr != mutations) objc_enumerationMutation(this);
            // Held for the entry: describing the value may run code of its own.
            const Ref<NSObject> key = Ref<NSObject>::retain(state.itemsPtr[i]);
            const Ref<NSObject> value = Ref<NSObject>::retain(objectForKey(key.get()));
            const Ref<NSString> valueText = DescriptionForObject(value.get(), locale, level);
            const Ref<NSString> keyText = DescriptionForObject(key.get(), locale, level);
            text->appendFormat("%@    %@ = %@;\n", indent, keyText, valueText);
        }
        batch = countByEnumeratingWithStateObjectsCount(&state, buffer, kBatch);
    }

    text->appendFormat("%@}\n", indent);
    return text;
}

// The same text straight from the rows, without member objects: each entry
// "%@    %@ = %@;\n" with the index key, and the member as it describes
// itself at the same level: a plain number as its shortest text, a point
// member as a dictionary of its numbers, one "%@    %@ = %@;\n" line per key.
// Only for members that read in row order; the first member's own
// description must come out the same, or the general way is taken (null).
Ref<NSString> OrderedDictionary::describeRows(const NSObject* locale, std::uint64_t level) const {
    const quor::NumberRows& rows = *rows_;
    const std::size_t n = rows.count(), width = rows.width();
    // An empty container has no first member to compare with, so it is left to the general way.
    if (n == 0 || !rows.readsInRowOrder()) return nullptr;
    const std::string indent(static_cast<std::size_t>(level) * 4, ' ');
    // Stays empty when the rows have no key array; appendMember then writes each member as a bare
    // number.
    std::vector<std::string> keyTexts;  // "    KEY = " for each member key
    if (const NSArray* keys = rows.keys())
        for (std::size_t c = 0; c < width; ++c)
            keyTexts.push_back(indent + "    " +
                               std::string(DescriptionForObject(keys->objectAtIndex(c), locale, level)->view()) +
                               " = ");
    // A point member's text ends in a newline, so the semicolon its caller adds lands on a line of
    // its own. At level 0, key 0 with x = 0.5 gives the lines "    0 = {", "    x = 0.5;", "}" and
    // ";".
    auto appendMember = [&](std::string& out, std::size_t i) {
        const double* row = rows.row(i);
        if (keyTexts.empty()) {
            quor::appendShortestText(out, row[0]);
            return;
        }
        out += indent;
        out += "{\n";
        for (std::size_t c = 0; c < width; ++c) {
            out += keyTexts[c];
            quor::appendShortestText(out, row[c]);
            out += ";\n";
        }
        out += indent;
        out += "}\n";
    };
    std::string first;
    appendMember(first, 0);
    // Creates a single member object for the comparison, however many rows there are.
    if (first != DescriptionForObject(rows.member(0).get(), locale, level)->view()) return nullptr;

    std::string text;
    // Only an estimate, as the string can still grow. Of the 16 characters per entry, 9 are the
    // four spaces, the " = " and the ";" with its newline, which leaves 7 for the key. At level 0,
    // 100 entries with a 3-character first member reserve 2 + 100 * 19 + 2 = 1904.
    text.reserve(indent.size() + 2 + n * (indent.size() + 16 + first.size()) + indent.size() + 2);
    text += indent;
    text += "{\n";
    char key[16];
    for (std::size_t i = 0; i < n; ++i) {
        text += indent;
        text += "    ";
        // Appends the characters from key up to the end pointer to_chars returns, so no string
        // object is made per key.
        text.append(key, std::to_chars(key, key + sizeof key, indexKeys_.first + static_cast<std::uint64_t>(i)).ptr);
        text += " = ";
        appendMember(text, i);
        text += ";\n";
    }
    text += indent;
    text += "}\n";
    return make<NSString>(std::move(text));
}

Ref<NSString> DescriptionForObject(const NSObject* object, const NSObject* locale, std::uint64_t level) {
    return quor::describeObject(object, locale, level);
}
