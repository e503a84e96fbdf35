#include "base/redact.h"

#include <string>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// Remembered values are hidden longest first, so a secret that holds another remembered one is hidden whole,
// whatever order they came in; values too short to be secrets are not remembered.
TEST(Redact, RememberedValuesAreHiddenWhole) {
    forgetsecrets();
    remembersecret("abcd");
    remembersecret("xxabcdyy-token");
    remembersecret("abcd"); // once is enough
    remembersecret("no");
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"token xxabcdyy-token here", "token (hidden) here"},
        {"abcd and abcd", "(hidden) and (hidden)"},
        {"say no", "say no"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redact(c.text), c.expected) << c.text;
    forgetsecrets();
    EXPECT_EQ(redact("abcd"), "abcd");
}

// Credentials in the forms the API uses are hidden without being remembered; the names before them stay.
TEST(Redact, CredentialFormsAreHidden) {
    forgetsecrets();
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"Authorization: PVEAPIToken=u@pve!t=1234-5678", "Authorization: (hidden)"},
        {"Cookie: PVEAuthCookie=PVE:u@pve:6582A1B2::c2lnbmF0dXJl", "Cookie: (hidden)"},
        {"{\"ticket\":\"PVE:u@pve:6582A1B2::c2ln\",\"x\":1}", "{\"ticket\":\"(hidden)\",\"x\":1}"},
        {"pvespiceproxy:6582a1b2:100:pve1::abc rest", "(hidden) rest"},
        {"got PVE:alice@pam:6582A1B2::sig end", "got (hidden) end"},
        {"6582A1B2:0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", "(hidden)"},
        {"the desktop win11 is running", "the desktop win11 is running"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redact(c.text), c.expected) << c.text;
}

TEST(Redact, ControlCharactersAreWrittenOut) {
    EXPECT_EQ(escapecontrols("a\nb\rc\td\x1b[2J"), "a\\nb\\rc\\td\\x1b[2J");
    EXPECT_EQ(escapecontrols("a\nb", true), "a\nb");
    EXPECT_EQ(escapecontrols("x\xc2\x85y\xe2\x80\xa8z"), "x\\u0085y\\u2028z");
    EXPECT_EQ(escapecontrols("Zo\xc3\xab"), "Zo\xc3\xab"); // letters outside ASCII stay
}

} // namespace
} // namespace kelmora
