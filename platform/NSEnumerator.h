// Enumerators and fast enumeration.
//
// An NSEnumerator walks a collection once; it holds a reference to the
// collection, so the objects it answers stay valid while the collection is not
// changed. Fast enumeration hands out objects in batches; a range-for over a
// collection uses it and checks the collection's mutation counter before each
// object, raising NSGenericException when the collection changed.
#pragma once

#include <cstddef>

#include "platform/NSException.h"
#include "platform/NSObject.h"

class NSArray;

class QUOR_PLATFORM_API NSEnumerator : public NSObject {
public:
    // The next object, or nullptr when the walk is over.
    virtual NSObject* nextObject() = 0;
    // The objects not yet walked, in order.
    Ref<NSArray> allObjects();
};

// The state of one fast enumeration walk.
struct NSFastEnumerationState {
    unsigned long state = 0;
    NSObject* const* itemsPtr = nullptr;
    const unsigned long* mutationsPtr = nullptr;
    Ref<NSObject> extra;  // whatever the collection keeps for the walk
    unsigned long extraIndex = 0;
};

namespace quor {

struct FastEnumerationEnd {};

// The iterator behind range-for over a collection: batches of 16 and the
// mutation check before each object. It cannot be copied or moved, since the
// batch may live in its own buffer.
class FastEnumerationIterator {
public:
    static constexpr std::size_t kBatch = 16;

    explicit FastEnumerationIterator(const NSObject* collection) : collection_(collection) {
        fetch();
        if (count_ != 0) initialMutations_ = *state_.mutationsPtr;
    }
    FastEnumerationIterator(const FastEnumerationIterator&) = delete;
    FastEnumerationIterator& operator=(const FastEnumerationIterator&) = delete;

    NSObject* operator*() const {
        if (*state_.mutationsPtr != initialMutations_) objc_enumerationMutation(collection_);
        return state_.itemsPtr[index_];
    }
    FastEnumerationIterator& operator++() {
        if (++index_ == count_) fetch();
        return *this;
    }
    bool operator==(FastEnumerationEnd) const noexcept { return count_ == 0; }

private:
    void fetch() {
        index_ = 0;
        count_ = collection_->countByEnumeratingWithStateObjectsCount(&state_, buffer_, kBatch);
    }

    const NSObject* collection_;
    NSFastEnumerationState state_;
    NSObject* buffer_[kBatch] = {};
    std::size_t index_ = 0;
    std::size_t count_ = 0;
    unsigned long initialMutations_ = 0;
};

}  // namespace quor
