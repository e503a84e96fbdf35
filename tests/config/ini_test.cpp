// The INI dialect: a table of texts with the configuration each must give, the read operations, and
// value expansion and conversions.
#include "config/ini.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// Checks the INI reader by parsing short in-memory texts and comparing the outcome with strings
// written by hand. The parse table flattens a result, accepted or rejected, into one line of text,
// so a row needs just one string comparison. The read tests parse one shared text afresh for each
// test and then query it by section and key. The expansion tests build chains of references that
// reach the depth and size limits, and the last table converts plain strings without any
// configuration.
std::string escaped(const std::string &s) {
    std::string out;
    // Line ends inside a value become the two characters backslash and n (or r), so a value of
    // several lines still fits the one-line dump and a lone CR is visible when a comparison fails.
    for (char c : s)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// "[name] key=value key=value" per section, the defaults first; or "!Kind@line" for a rejected text.
std::string dump(const Result<IniConfig> &r) {
    if (!r) {
        const std::string &t = r.failure.text;
        const std::string line = t.rfind("line ", 0) == 0 ? t.substr(5, t.find(':') - 5) : "?";
        return "!" + r.failure.cause + "@" + line;
    }
    std::string out;
    auto section = [&](const IniSection &s) {
        out += "[" + s.name + "]";
        for (const auto &[k, v] : s.items)
            out += " " + std::string(k) + "=" + escaped(std::string(v));
        out += ";";
    };
    // Defaults are shown just when they hold a key, so a text without a [DEFAULT] part dumps
    // without "[DEFAULT];". Ordinary sections are printed even when empty, as in "[b];[a];".
    if (!r.value->defaults.items.empty())
        section(r.value->defaults);
    for (const auto &s : r.value->sections)
        section(s);
    return out;
}

// One row of the table: a label for the failure trace, the text to parse, and the exact output of
// dump() for it, including the order of sections and keys.
struct ParseCase {
    const char *what;
    std::string text;
    std::string expect;
};

TEST(IniParse, TextsGiveTheirConfiguration) {
    // Example for the blank-line rows: in "a = x", blank, "  y", blank, blank, "b = 2" the blank
    // line between x and y becomes an empty line of the value, giving x\n\ny, while the two before
    // b are dropped because no continuation follows them. Rows run with universal line ends.
    const ParseCase cases[] = {
        {"empty text", "", ""},
        {"sections in text order", "[b]\n[a]\n", "[b];[a];"},
        {"comments anywhere, no end-of-line comments", "# top\n[s]\n  ; indented\na = 1 # kept ; too\n",
         "[s] a=1 # kept ; too;"},
        {"key split at the first =, colon ordinary", "[s]\nhost1:3128 = gateway1:3128\nk = a=b:c\n",
         "[s] host1:3128=gateway1:3128 k=a=b:c;"},
        {"keys folded, values keep case, empty value", "[s]\nTiTle  =  Big Desk  \nE =\n", "[s] title=Big Desk e=;"},
        {"keys beyond ASCII folded too", "[s]\n\u00dcBER = \u00c4\nstra\u00dfe = 1\n",
         "[s] \u00fcber=\u00c4 stra\u00dfe=1;"},
        {"blank lines inside kept, at the end dropped", "[s]\na = x\n\n  y\n\n\nb = 2\n\n", "[s] a=x\\n\\ny b=2;"},
        {"empty first line of a value stays", "[s]\na =\n  x\n", "[s] a=\\nx;"},
        {"blank lines before a comment count, the comment does not", "[s]\na = x\n\n# c\n\n  y\n",
         "[s] a=x\\n\\n\\ny;"},
        {"blank lines before the next key stay with no value", "[s]\na = x\n\n\nb = y\n  z\n", "[s] a=x b=y\\nz;"},
        {"values of reopened DEFAULT parts continue apart",
         "[DEFAULT]\na = 1\n  more\n[s]\nx = 2\n\n  y\n[DEFAULT]\nb = 3\n  c\n",
         "[DEFAULT] a=1\\nmore b=3\\nc;[s] x=2\\n\\ny;"},
        {"continuation with a comment in between", "[s]\nj = {\n    \"a\": 1,\n    # gone\n    \"b\": 2}\n",
         "[s] j={\\n\"a\": 1,\\n\"b\": 2};"},
        {"deeper key and header lines continue the value", "[s]\na = 1\n  b = 2\n  [t]\n", "[s] a=1\\nb = 2\\n[t];"},
        {"no continuation right after a header", "[s]\n  a = 1\n    b = 2\n  c = 3\n", "[s] a=1\\nb = 2 c=3;"},
        {"a tab counts as one blank", "[s]\n\ta = 1\n b = 2\n  c = 3\n", "[s] a=1 b=2\\nc = 3;"},
        {"header name between [ and the last ], rest ignored", "[ General ] x\n[a]b] y\n[]]\n",
         "[ General ];[a]b];[]];"},
        {"bracketed key line is a header", "[s]\n[::1]:3128 = gw:3128\n", "[s];[::1];"},
        {"DEFAULT parts merge and stay apart", "[DEFAULT]\na = 1\n[s]\nx = 2\n[DEFAULT]\nb = 3\n",
         "[DEFAULT] a=1 b=3;[s] x=2;"},
        {"default in other case is a section", "[default]\na = 1\n[Default]\n", "[default] a=1;[Default];"},
        {"same key in two sections", "[s]\na = 1\n[t]\na = 2\n", "[s] a=1;[t] a=2;"},
        {"CRLF and lone CR end lines in files", "[s]\r\na = 1\rb = 2\r\n", "[s] a=1 b=2;"},
        {"non-ASCII blanks trim and indent", "[s]\na =\u00a0x\u3000\n\u00a0y\n", "[s] a=x\\ny;"},
        {"key line without =", "[s]\ntitle: Desktops\n", "!ParsingError@2"},
        {"nothing before =", "[s]\n = x\n", "!ParsingError@2"},
        {"[] is no header", "[]\n", "!MissingSectionHeaderError@1"},
        {"key before any section", "\n# c\na = 1\n[s]\n", "!MissingSectionHeaderError@3"},
        {"byte-order mark before the first header", "\xEF\xBB\xBF[General]\n", "!MissingSectionHeaderError@1"},
        {"duplicate section", "[s]\n[t]\n[s]\n", "!DuplicateSectionError@3"},
        {"duplicate key after folding", "[s]\nTitle = A\ntitle = B\n", "!DuplicateKeyError@3"},
        {"duplicate key after folding beyond ASCII", "[s]\n\u00fcber = A\n\u00dcber = B\n", "!DuplicateKeyError@3"},
        {"duplicate key across DEFAULT parts", "[DEFAULT]\na = 1\n[DEFAULT]\nA = 2\n", "!DuplicateKeyError@4"},
        {"first malformed line is named", "[s]\nx\ny\n", "!ParsingError@2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(dump(parseini(c.text, LineEnds::Universal)), c.expect);
    }
}

// The same text is in the table above, where universal line ends split it into a=1 and b=2. Here
// it has just two lines, and the CR before each newline does not show up in the header or at the
// end of the value.
TEST(IniParse, DownloadsEndLinesOnlyWithNewline) {
    // A lone CR is no line end in a download: it stays inside the value.
    EXPECT_EQ(dump(parseini("[s]\r\na = 1\rb = 2\r\n", LineEnds::Newline)), "[s] a=1\\rb = 2;");
}

TEST(IniParse, RejectionTextNamesKindAndLine) {
    // The second spelling is TITLE, but the message names the folded key, and the line is that of
    // the repeat (3), not of the first occurrence (2).
    const auto r = parseini("[General]\ntitle = A\nTITLE = B\n", LineEnds::Universal);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_full(r.failure), "DuplicateKeyError: line 3: key \"title\" occurs twice in section \"General\"");
}

TEST(IniParse, LongInputsStayLinear) {
    // 200k keys in one section and a 1M-line value: a quadratic reader would not finish here.
    std::string text = "[s]\n";
    for (int i = 0; i < 200000; ++i)
        text += "k" + std::to_string(i) + " = v\n";
    // The value starts empty on the "big =" line and its first continuation is a million blanks
    // followed by x, so finding the indent and trimming must cope with one very long line as well
    // as with many short ones.
    text += "big =\n" + std::string(1000000, ' ') + "x\n";
    for (int i = 0; i < 300000; ++i)
        text += "  x\n";
    const auto r = parseini(text, LineEnds::Universal);
    ASSERT_TRUE(r);
    // 200000 numbered keys plus "big".
    EXPECT_EQ(r.value->sections[0].items.size(), 200001u);
    EXPECT_EQ(rawvalue(*r.value, "s", "k199999"), "v");
    EXPECT_EQ(rawvalue(*r.value, "s", "big")->size(), 300001u * 2u); // "\nx" per continuation line
}

// Holds one parsed text for the read tests. GoogleTest builds a new fixture object for each test,
// so no test sees another's changes. The parse result is dereferenced unchecked, so the text must
// stay valid in the dialect. Broken references such as "50%" may stand in it because they fail
// when the value is read, not when the text is parsed.
class IniRead : public ::testing::Test {
  protected:
    IniConfig config = *parseini("[DEFAULT]\n"
                                 "tls_verify = no\n"
                                 "dflt = from defaults\n"
                                 "[s]\n"
                                 "a = 50%%\n"
                                 "ref = <%(A)s|%(dflt)s>\n"
                                 "self = %(self)s\n"
                                 "l0 = end%%\n"
                                 "l1 = %(l0)s\n l2 = x\n" // l2 here is a continuation of l1
                                 "pct = 50%\n"
                                 "pctx = %x\n"
                                 "open = %(a)\n"
                                 "emptyname = %()s\n"
                                 "missing = %(nokey)s\n"
                                 "tls_verify = yes\n"
                                 "[t]\n",
                                 LineEnds::Universal)
                            .value;
};

TEST_F(IniRead, SectionsKeysAndDefaults) {
    EXPECT_EQ(sectionnames(config), (std::vector<std::string>{"s", "t"}));
    EXPECT_TRUE(hassection(config, "s"));
    EXPECT_FALSE(hassection(config, "DEFAULT"));
    // Section names are compared with their case, unlike keys, which are folded on lookup as
    // TLS_Verify shows below.
    EXPECT_FALSE(hassection(config, "S"));
    // Section t has no keys of its own, so its list is the defaults in text order.
    EXPECT_EQ(keysof(config, "t"), (std::vector<std::string>{"tls_verify", "dflt"}));
    EXPECT_EQ(keysof(config, "s").back(), "dflt"); // the section's own tls_verify is not listed twice
    EXPECT_TRUE(haskey(config, "t", "TLS_Verify"));
    EXPECT_FALSE(haskey(config, "t", "a"));
    // A default is found through an existing section; an unknown section has no keys, not even the
    // defaults.
    EXPECT_FALSE(haskey(config, "nosection", "dflt"));
    EXPECT_EQ(*getvalue(config, "t", "tls_verify"), "no");
    EXPECT_EQ(*getvalue(config, "s", "tls_verify"), "yes");
    // The indented "l2 = x" belongs to l1, so the raw value is "%(l0)s", a line end and "l2 = x".
    // Expanding l0 turns "end%%" into "end%".
    EXPECT_EQ(*getvalue(config, "s", "l1"), "end%\nl2 = x");
}

// Reading ref shows three rules at once: the name A is folded to a, the "50%%" found there is
// itself expanded to "50%", and dflt comes from the defaults. The key self refers to itself, so it
// is the depth limit that ends the read.
TEST_F(IniRead, ValueExpansion) {
    struct {
        const char *key;
        std::string expect; // the value, or "!Kind"
    } cases[] = {
        {"a", "50%"},
        {"ref", "<50%|from defaults>"},
        {"self", "!ExpansionDepthError"},
        {"pct", "!ExpansionSyntaxError"},
        {"pctx", "!ExpansionSyntaxError"},
        {"open", "!ExpansionSyntaxError"},
        {"emptyname", "!ExpansionSyntaxError"},
        {"missing", "!ExpansionMissingKeyError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const auto v = getvalue(config, "s", c.key);
        EXPECT_EQ(v ? *v : "!" + v.failure.cause, c.expect);
    }
    // A failed read leaves the configuration usable.
    EXPECT_EQ(*getvalue(config, "s", "a"), "50%");
}

TEST(IniExpansion, TenLevelsOfNestingAndNoMore) {
    // Reading lN expands N references; the innermost value holds "%%" and so is expanded once more.
    std::string text = "[s]\nl0 = end%%\n";
    for (int i = 1; i <= 10; ++i)
        text += "l" + std::to_string(i) + " = %(l" + std::to_string(i - 1) + ")s\n";
    const IniConfig config = *parseini(text, LineEnds::Universal).value;
    // l9 takes nine references plus the expansion of "%%" in l0, ten levels in all, and still
    // works; l10 needs eleven and fails. The two reads pin the limit from both sides.
    EXPECT_EQ(*getvalue(config, "s", "l9"), "end%");
    EXPECT_EQ(getvalue(config, "s", "l10").failure.cause, "ExpansionDepthError");
}

TEST(IniExpansion, ExponentialReferencesAreCut) {
    // Each level multiplies the text by 8; nine levels would need about 550 GB, so the read stops at the cap.
    std::string text = "[s]\nv0 = " + std::string(4096, 'x') + "%%\n";
    // The configuration itself stays small, since a level stores just eight short references; the
    // growth happens on reading.
    for (int i = 1; i <= 10; ++i) {
        const std::string prev = "%(v" + std::to_string(i - 1) + ")s";
        text += "v" + std::to_string(i) + " = " + prev + prev + prev + prev + prev + prev + prev + prev + "\n";
    }
    const IniConfig config = *parseini(text, LineEnds::Universal).value;
    // v9 needs ten levels, which the depth limit allows, so the error must come from the size cap.
    // Reading v10 would exceed the depth as well and could not tell the two limits apart.
    EXPECT_EQ(getvalue(config, "s", "v9").failure.cause, "ExpansionSizeError");
    // Two levels give 8 * 8 = 64 copies of 4096 x and one "%", that is 262208 bytes, which stays
    // under the cap.
    EXPECT_EQ(getvalue(config, "s", "v2")->size(), 64u * 4097u);
}

// The two conversions are checked side by side because "1" and "0" are valid for both. Neither
// trims its input: "yes " and " 1" are refused. The integer rows include both ends of the 64-bit
// range and the first number above it.
TEST(IniConversions, BooleanAndInteger) {
    struct {
        std::string text;
        std::string boolean, integer; // "true"/"false"/"!" and the number or "!"
    } cases[] = {
        {"1", "true", "1"},
        {"yes", "true", "!"},
        {"TRUE", "true", "!"},
        {"On", "true", "!"},
        {"0", "false", "0"},
        {"No", "false", "!"},
        {"fAlse", "false", "!"},
        {"OFF", "false", "!"},
        {"", "!", "!"},
        {"y", "!", "!"},
        {"yes ", "!", "!"},
        {"-7", "!", "-7"},
        {"+8006", "!", "8006"},
        {"007", "!", "7"},
        {"1_000", "!", "!"},
        {" 1", "!", "!"},
        {"1.0", "!", "!"},
        {"-", "!", "!"},
        {"+-1", "!", "!"},
        {"0x10", "!", "!"},
        {"9223372036854775807", "!", "9223372036854775807"},
        {"9223372036854775808", "!", "!"},
        {"-9223372036854775808", "!", "-9223372036854775808"},
        {"\xd9\xa3", "!", "!"}, // Arabic-Indic three
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto b = toboolean(c.text);
        const auto i = tointeger(c.text);
        EXPECT_EQ(b ? (*b ? "true" : "false") : "!", c.boolean);
        // The number is printed again before comparing, so "+8006" is expected as "8006" and "007"
        // as "7".
        EXPECT_EQ(i ? std::to_string(*i) : "!", c.integer);
        if (!b) {
            EXPECT_EQ(b.failure.cause, "ValueError");
        }
    }
}

} // namespace
} // namespace kelmora
