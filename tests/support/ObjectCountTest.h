// The fixture of the object-layer tests: a test fails when the objects it made
// are not all freed by its end (or when one was freed twice).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/NSObject.h"

namespace quor::test {

class ObjectCountTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(NSObject::liveObjectCount(), before_) << "objects leaked or freed twice"; }

private:
    std::size_t before_ = NSObject::liveObjectCount();
};

}  // namespace quor::test
