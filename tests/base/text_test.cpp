/*
 * Pins down which characters each trimming function counts as blanks and at which ends it cuts
 * them. Lambdas bring the functions to one signature, so a single table can run them all, with
 * broken UTF-8 and all-blank texts among the inputs. The second test covers the indent that
 * trimunicode() reports through its second argument.
 */
#include "base/text.h"

#include <functional>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// Each name cuts its own blanks from its own ends, and nothing else.
TEST(Text, EachTrimCutsOnlyItsOwnBlanksFromItsOwnEnds) {
    using Trim = std::function<std::string(std::string_view)>;
    const Trim ascii = [](std::string_view s) { return trimascii(s); };
    const Trim rightascii = [](std::string_view s) { return trimrightascii(s); };
    // This trim gets its blanks from the caller. The set here has no line feed, which is why
    // "\nutf-8\n" comes back whole.
    const Trim quotes = [](std::string_view s) { return trimbytes(s, " \t\"'"); };
    const Trim unicode = [](std::string_view s) { return std::string(trimunicode(s)); };
    const Trim leftunicode = [](std::string_view s) { return std::string(trimleftunicode(s)); };
    const Trim rightunicode = [](std::string_view s) { return std::string(trimrightunicode(s)); };
    struct Case {
        const char *name;
        // A reference to one of the function objects above, which have to outlive the table.
        const Trim &trim;
        std::string in, out;
    } cases[] = {
        {"ascii: all six blanks, both ends", ascii, " \t\n\v\f\rva lue\r\n\t ", "va lue"},
        {"ascii: nothing but blanks", ascii, " \r\n", ""},
        {"ascii: empty", ascii, "", ""},
        {"ascii: no-break space and separators stay", ascii, "\u00a0x\x1c", "\u00a0x\x1c"},
        {"ascii: a byte above 0x7F stays, whatever the locale", ascii, "\xa0x\x85", "\xa0x\x85"},
        {"right ascii: the front stays", rightascii, "  Not Found \r\n", "  Not Found"},
        {"right ascii: nothing but blanks", rightascii, "\t \n", ""},
        {"bytes: quotes and blanks", quotes, " \"utf-8' \t", "utf-8"},
        {"bytes: only the listed ones", quotes, "\nutf-8\n", "\nutf-8\n"},
        {"bytes: nothing left", quotes, "'\"", ""},
        {"unicode: wide spaces and breaks", unicode, "\u3000\u2028 a b\u00a0\u202f\u0085", "a b"},
        {"unicode: file and group separators count", unicode, "\x1c\x1d\x1e\x1fk\x1f", "k"},
        {"unicode: zero-width space is no blank", unicode, "\u200bk\u200b", "\u200bk\u200b"},
        {"unicode: a letter next to a blank keeps its bytes", unicode, " \u00e9\u3000", "\u00e9"},
        {"unicode: an invalid byte is a non-blank character", unicode, " \xff \xa0", "\xff \xa0"},
        {"unicode: a cut sequence at the end stays", unicode, "x \xe3\x80", "x \xe3\x80"},
        {"unicode: an overlong space is no blank", unicode, "\xc0\xa0x", "\xc0\xa0x"},
        {"unicode: nothing but blanks", unicode, " \u00a0\t", ""},
        {"left unicode: the end stays", leftunicode, "\u00a0 a \u00a0", "a \u00a0"},
        {"right unicode: the front stays", rightunicode, "\u00a0 a \u00a0", "\u00a0 a"},
        {"right unicode: blanks only", rightunicode, "\u3000", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.trim(c.in), c.out);
    }
}

// An INI line's indentation is counted in characters, so a wide space indents as much as a plain one.
TEST(Text, UnicodeTrimCountsTheIndentInCharacters) {
    // Two wide blanks before k, U+3000 and U+00A0, take five bytes but count as 2. A text of
    // blanks alone counts them all, and an invalid byte ends the indent at 0.
    struct Case {
        std::string in;
        std::size_t leading;
    } cases[] = {{"", 0}, {"k", 0}, {"  k ", 2}, {"\u3000\u00a0k", 2}, {"\t\u2003 k", 3}, {"\xff k", 0}, {"   ", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // No row expects 99, so a call that leaves the count unwritten fails even where 0 is
        // wanted.
        std::size_t leading = 99;
        trimunicode(c.in, &leading);
        EXPECT_EQ(leading, c.leading);
    }
}

} // namespace
} // namespace kelmora
