/*
 * Builds small fixed dictionaries whose values are raw doubles, with the count as a template
 * argument. makeNumberDictionary picks the class from the number of keys; objectForKey then finds
 * a key's position and makes its number object on first read. Readers that want the doubles
 * themselves get them through extension, without any object being made.
 */
#include "platform/detail/NumberDictionary.h"

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NumberRowsView.h"
#include "platform/detail/SharedKeys.h"

namespace quor::detail {

namespace {

// Exactly N numbers under N keys; N is the count, kept in no field.
template <std::size_t N>
class NumberDictionary final : public NSDictionary, private NumberRowsView {
public:
    NumberDictionary(const double* values, Ref<NSArray> keys) : keys_(std::move(keys)) {
        // Copies the doubles, so the caller's array need not outlive the call; it must hold at
        // least N.
        for (std::size_t i = 0; i < N; ++i) values_[i] = values[i];
    }
    std::size_t count() const noexcept override { return N; }
    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        const std::size_t i = positionOf(keys_.get(), N, key);
        // positionOf answers N for a key that is not there.
        if (i == N) return nullptr;
        // Made once and kept, so later reads return the same object. The dictionary owns it, and
        // the caller gets a plain pointer.
        if (!numbers_[i]) numbers_[i] = NSNumber::numberWithDouble(values_[i]);
        return numbers_[i].get();
    }
    Ref<NSEnumerator> keyEnumerator() const override { return keys_->objectEnumerator(); }
    bool isHashOrdered() const noexcept override { return true; }
    const void* extension(std::string_view name) const noexcept override {
        // The cast is needed before the pointer becomes const void*: the view is a second base and
        // may lie at another address than the object.
        if (name == NumberRowsView::kExtensionName) return static_cast<const NumberRowsView*>(this);
        if (name == kSharedKeysExtension) return keys_.get();
        return nullptr;
    }

private:
    // Each number is a row of width 1: with three keys there are three rows, and row 2 is
    // values_[2], standing under the third key.
    std::size_t rowCount() const noexcept override { return N; }
    std::size_t rowWidth() const noexcept override { return 1; }
    const double* rowValues() const noexcept override { return values_; }
    const NSArray* memberKeys() const noexcept override { return nullptr; }
    const NSArray* valueKeys() const noexcept override { return keys_.get(); }
    const NumberRows* rows() const noexcept override { return nullptr; }
    bool numbersNeverChange() const noexcept override { return true; }

    Ref<NSArray> keys_;
    double values_[N];
    mutable Ref<NSNumber> numbers_[N];
};

}  // namespace

Ref<NSDictionary> makeNumberDictionary(const double* values, Ref<NSArray> keys) {
    // The count is read at run time but N must be a constant, hence one case per size. No keys, or
    // five and more, raise.
    switch (keys->count()) {
        case 1:
            return make<NumberDictionary<1>>(values, std::move(keys));
        case 2:
            return make<NumberDictionary<2>>(values, std::move(keys));
        case 3:
            return make<NumberDictionary<3>>(values, std::move(keys));
        case 4:
            return make<NumberDictionary<4>>(values, std::move(keys));
        default:
            NSException::raise(NSInvalidArgumentException, "a number dictionary holds 1 to 4 numbers");
    }
}

}  // namespace quor::detail
