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

#include <string>
#include <vector>

#include "config/sources.h"

namespace kelmora::test {

// Loads a configuration into G as the start-up does: every message the user would see (notices, then the
// failure) is appended to `messages`; true when loaded.
bool loadintog(const ConfigRequest &request, std::vector<std::string> &messages);

// The file request for a path, or for the fixed places when none.
ConfigRequest filerequest(const std::optional<std::string> &location);

} // namespace kelmora::test
