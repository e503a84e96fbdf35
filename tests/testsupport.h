#pragma once

#include <gtest/gtest.h>

namespace kelmora::test {

// Every test starts from the default settings and the real clock, and leaves them so.
class Fresh : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace kelmora::test
