/*
 * Checks that hidesecrets overwrites exactly the characters a ValueSpot points at and leaves the
 * rest of argv alone. Each case gives an argv, the spots and the expected result, and a last check
 * covers a null entry.
 */
#include "base/secretargs.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// The value, and only the value, turns to stars in place; a spot that argv does not hold changes nothing.
TEST(SecretArgs, OnlyTheSpottedValuesTurnToStars) {
    struct Case {
        const char *name;
        std::vector<std::string> argv; // the program name first
        // A spot names the option, the argument's index and the offset of the value in it. In
        // "--config_p=pass" the value starts at 11, after ten characters and the equals sign.
        std::vector<ValueSpot> spots;
        // Position in argv from which the spots count: with 3, index 1 means argv[4].
        std::size_t first;
        std::vector<std::string> expected;
    } cases[] = {
        {"a separate value",
         {"kelmora", "--config_password", "pw"},
         {{"--config_password", 1, 0}},
         1,
         {"kelmora", "--config_password", "**"}},
        {"after an equals sign",
         {"kelmora", "--config_p=pass"},
         {{"--config_password", 0, 11}},
         1,
         {"kelmora", "--config_p=****"}},
        {"an empty value",
         {"kelmora", "--config_password="},
         {{"--config_password", 0, 18}},
         1,
         {"kelmora", "--config_password="}},
        {"several, others untouched",
         {"kelmora", "--config_password", "a", "--config_username", "u", "--config_password=bc"},
         {{"--config_password", 1, 0}, {"--config_password", 4, 18}},
         1,
         {"kelmora", "--config_password", "*", "--config_username", "u", "--config_password=**"}},
        {"counted from a later first argument (the session's copy of kelmora's arguments)",
         {"kelmora-session", "--pause", "1", "--config_password", "pw"},
         {{"--config_password", 1, 0}},
         3,
         {"kelmora-session", "--pause", "1", "--config_password", "**"}},
        {"past the end of argv",
         {"kelmora", "--config_password"},
         {{"--config_password", 1, 0}},
         1,
         {"kelmora", "--config_password"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, as the text is changed in place. The pointers refer to these strings, so storage
        // must not be resized afterwards.
        std::vector<std::string> storage = c.argv;
        std::vector<char *> argv;
        for (std::string &s : storage)
            argv.push_back(s.data());
        hidesecrets(static_cast<int>(argv.size()), argv.data(), c.spots, c.first);
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end()), c.expected);
    }
    // A spot that lands on a null pointer (argv ends with one) is skipped.
    char name[] = "kelmora", option[] = "--config_password";
    // Counting from 1, index 1 is argv[2], the null pointer.
    char *shortened[] = {name, option, nullptr};
    hidesecrets(3, shortened, {{"--config_password", 1, 0}});
    EXPECT_STREQ(option, "--config_password");
}

} // namespace
} // namespace kelmora
