#include "base/tr.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(Fill, ValuesGoInOnceAndAsTheyAre) {
    struct Case {
        const char *pattern;
        std::string expected;
    } cases[] = {
        {"Starting {name}...", "Starting {vmid} %1..."}, // a value that looks like a placeholder stays
        {"VM {vmid}: {name} on {vmid}", "VM 4711: {vmid} %1 on 4711"},
        {"{unknown} and {name", "{unknown} and {name"}, // no value, or no closing brace: kept
        {"{}{name}", "{}{vmid} %1"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fill(c.pattern, {{"name", "{vmid} %1"}, {"vmid", "4711"}}), c.expected) << c.pattern;
}

TEST(Translate, WithoutACatalogueTheTextIsTheEnglishOne) {
    settextlookup(nullptr);
    EXPECT_EQ(translate("Login", "Log In"), "Log In");
    settextlookup([](const char *, const char *english) {
        return std::string(english) == "Log In" ? std::string("Anmelden") : std::string();
    });
    EXPECT_EQ(translate("Login", "Log In"), "Anmelden");
    EXPECT_EQ(translate("Login", "Cancel"), "Cancel"); // not in the catalogue: English
    settextlookup(nullptr);
}

} // namespace
} // namespace kelmora
