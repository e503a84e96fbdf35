/*
 * Runs argument lists through parseoptions and checks the three things a caller can get back: a
 * filled set of options, help text to print, or an error with its exit status. A table of cases
 * drives the first test, which compares every option field for accepted lists and the status and
 * both output texts for the others. Two further tests cover several options given together and the
 * layout of the help text. The last one builds a small option table of its own and calls
 * parsecommandline directly, so it does not depend on Kelmora's options.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// Accept means options are present and both texts are empty. Help means no options, status 0 and
// text in out only. Reject means no options, status 2 and text in err only.
enum class Outcome { Accept, Help, Reject };

// What an accepted command line must give; every field is compared.
struct Want {
    // These initial values must match what parseoptions gives for an empty argument list, because
    // the first row compares that result with an unchanged Want. If a default changes in the
    // program, it has to change here too.
    bool list_themes = false;
    std::string config_type = "file";
    // Optional, so that "not given" and "given but empty" stay different: "--config_location="
    // must yield an empty string, while leaving the option out must yield no value.
    std::optional<std::string> location, username, password;
    bool ignore_ssl = false;
};

// This helper and those below start from the defaults and change one field. A row using them
// therefore also checks that its arguments left the other options alone.
Want lt() {
    Want w;
    w.list_themes = true;
    return w;
}
Want type(const std::string &t) {
    Want w;
    w.config_type = t;
    return w;
}
Want loc(const std::string &l) {
    Want w;
    w.location = l;
    return w;
}
Want user(const std::string &u) {
    Want w;
    w.username = u;
    return w;
}
Want nossl() {
    Want w;
    w.ignore_ssl = true;
    return w;
}

struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    // Read only for Accept rows; the others leave it at its defaults, often just to reach the
    // reason that follows.
    Want want = {};
    // May stay empty: searching for an empty string succeeds at the start position, so such a row
    // still checks the status, the usage line and the error line, but no particular wording.
    std::string reason = {}; // a piece of the error message, for rejections that must say why
};

// Brackets keep empty arguments and spaces visible in a failure report: the list
// "--config_location", "" prints as [--config_location][], which differs from the option alone.
std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args)
        s += "[" + a + "]";
    return s.empty() ? "(none)" : s;
}

// The argparse behaviour the command line follows, case by case.
const std::vector<Case> cases = {
    // defaults, flags
    {{}, Outcome::Accept},
    {{"--list_themes"}, Outcome::Accept, lt()},
    {{"--ignore_ssl"}, Outcome::Accept, nossl()},
    {{"--list_themes", "--list_themes"}, Outcome::Accept, lt()},
    {{"--ignore_ssl", "--ignore_ssl"}, Outcome::Accept, nossl()},
    {{"--list_themes=1"}, Outcome::Reject, {}, "ignored explicit argument '1'"},
    {{"--list_themes=0"}, Outcome::Reject, {}, "--list_themes"},
    {{"--list_themes="}, Outcome::Reject},
    {{"--ignore_ssl=yes"}, Outcome::Reject},
    // values, separate and after "="
    {{"--config_type", "http"}, Outcome::Accept, type("http")},
    {{"--config_type=http"}, Outcome::Accept, type("http")},
    {{"--config_type", "file"}, Outcome::Accept, type("file")},
    {{"--config_location", "a=b"}, Outcome::Accept, loc("a=b")},
    {{"--config_location=a=b"}, Outcome::Accept, loc("a=b")},
    {{"--config_location="}, Outcome::Accept, loc("")},
    {{"--config_location", ""}, Outcome::Accept, loc("")},
    {{"--config_username", "J\xc3\xbcrgen \xe6\x97\xa5"}, Outcome::Accept, user("J\xc3\xbcrgen \xe6\x97\xa5")},
    {{"--config_location", "/tmp/my config.ini"}, Outcome::Accept, loc("/tmp/my config.ini")},
    // unique prefixes
    {{"--list"}, Outcome::Accept, lt()},
    {{"--l"}, Outcome::Accept, lt()},
    {{"--ignore"}, Outcome::Accept, nossl()},
    {{"--config_t", "http"}, Outcome::Accept, type("http")},
    {{"--config_t=http"}, Outcome::Accept, type("http")},
    {{"--config_l=x"}, Outcome::Accept, loc("x")},
    {{"--he"}, Outcome::Help},
    {{"--h"}, Outcome::Help},
    // ambiguous prefixes, wrong case
    {{"--config_"}, Outcome::Reject, {}, "ambiguous option: --config_ could match --config_type, --config_location"},
    {{"--config"}, Outcome::Reject, {}, "ambiguous option"},
    {{"--config_=x"}, Outcome::Reject, {}, "ambiguous option"},
    {{"--=x"}, Outcome::Reject, {}, "ambiguous option"},
    {{"--LIST_THEMES"}, Outcome::Reject, {}, "unrecognized arguments: --LIST_THEMES"},
    {{"--Config_type", "http"}, Outcome::Reject},
    // the later value wins
    {{"--config_type", "file", "--config_type", "http"}, Outcome::Accept, type("http")},
    {{"--config_username", "a", "--config_u", "b"}, Outcome::Accept, user("b")},
    {{"--config_location=a", "--config_location", "b"}, Outcome::Accept, loc("b")},
    {{"--config_location", "a", "--config_location="}, Outcome::Accept, loc("")},
    // choices, exact case
    {{"--config_type", "HTTP"}, Outcome::Reject, {}, "invalid choice: 'HTTP' (choose from 'file', 'http')"},
    {{"--config_type", "ftp"}, Outcome::Reject, {}, "invalid choice: 'ftp'"},
    {{"--config_type", ""}, Outcome::Reject, {}, "invalid choice: ''"},
    {{"--config_type="}, Outcome::Reject, {}, "invalid choice"},
    {{"--list_themes", "--config_type", "bad"}, Outcome::Reject, {}, "invalid choice: 'bad'"},
    // positional arguments and "--"
    {{"pos"}, Outcome::Reject, {}, "unrecognized arguments: pos"},
    {{"pos", "--list_themes"}, Outcome::Reject, {}, "unrecognized arguments: pos"},
    {{"--list_themes", "pos"}, Outcome::Reject, {}, "unrecognized arguments: pos"},
    {{"--list_themes", "--", "pos"}, Outcome::Reject, {}, "unrecognized arguments: pos"},
    {{"--", "--list_themes"}, Outcome::Reject, {}, "unrecognized arguments: --list_themes"},
    {{"--"}, Outcome::Accept},
    {{"--config_type", "http", "--"}, Outcome::Accept, type("http")},
    {{"-"}, Outcome::Reject, {}, "unrecognized arguments: -"},
    // unknown options; a lone dash does not make a long option
    {{"--bogus"}, Outcome::Reject, {}, "unrecognized arguments: --bogus"},
    {{"--bogus=1"}, Outcome::Reject, {}, "unrecognized arguments: --bogus=1"},
    {{"-x"}, Outcome::Reject, {}, "unrecognized arguments: -x"},
    {{"-list_themes"}, Outcome::Reject, {}, "unrecognized arguments: -list_themes"},
    {{"-platform", "offscreen"}, Outcome::Reject, {}, "unrecognized arguments: -platform offscreen"},
    // help, and what beats it
    {{"-h"}, Outcome::Help},
    {{"--help"}, Outcome::Help},
    {{"-hh"}, Outcome::Help},
    {{"-hx"}, Outcome::Reject, {}, "ignored explicit argument 'x'"},
    {{"--help=1"}, Outcome::Reject},
    {{"-h", "--bogus"}, Outcome::Help},
    {{"--bogus", "-h"}, Outcome::Help},
    {{"pos", "-h"}, Outcome::Help},
    {{"--config_type", "HTTP", "-h"}, Outcome::Reject, {}, "invalid choice"},
    {{"-h", "--config_type", "HTTP"}, Outcome::Help},
    {{"-h", "--config_"}, Outcome::Reject, {}, "ambiguous option"},
    {{"--config_location", "-h"}, Outcome::Reject, {}, "argument --config_location: expected one argument"},
    // missing values: the end, or a next argument that reads as an option
    {{"--config_location"}, Outcome::Reject, {}, "argument --config_location: expected one argument"},
    {{"--config_type"}, Outcome::Reject, {}, "expected one argument"},
    {{"--config_location", "--list_themes"}, Outcome::Reject, {}, "expected one argument"},
    {{"--config_location", "--list"}, Outcome::Reject, {}, "expected one argument"},
    {{"--config_location", "-foo"}, Outcome::Reject, {}, "expected one argument"},
    {{"--config_location", "--"}, Outcome::Reject, {}, "expected one argument"},
    // values that only look like options
    {{"--config_location", "-1"}, Outcome::Accept, loc("-1")},
    {{"--config_location", "-2.5"}, Outcome::Accept, loc("-2.5")},
    {{"--config_location", "-.5"}, Outcome::Accept, loc("-.5")},
    {{"--config_location", "-"}, Outcome::Accept, loc("-")},
    {{"--config_location", "-a b"}, Outcome::Accept, loc("-a b")},
    {{"--config_location=--list_themes"}, Outcome::Accept, loc("--list_themes")},
    {{"--config_location=-h"}, Outcome::Accept, loc("-h")},
    {{"--config_location", "-1e5"}, Outcome::Reject, {}, "expected one argument"},
    {{"-1"}, Outcome::Reject, {}, "unrecognized arguments: -1"},
};

TEST(CommandLineTest, FollowsTheArgparseRules) {
    for (const auto &c : cases) {
        // All rows share one test, so this trace is what tells which argument list a failed check
        // belongs to.
        SCOPED_TRACE(joined(c.args));
        ParsedOptions p = parseoptions(c.args);
        switch (c.outcome) {
        case Outcome::Accept: {
            // ASSERT, because the options are dereferenced below. A failure here leaves the whole
            // test function, so the rows after it are not run, whereas a failed EXPECT lets the
            // loop go on.
            ASSERT_TRUE(p.options.has_value()) << p.err;
            EXPECT_EQ(p.out, "");
            EXPECT_EQ(p.err, "");
            const Options &o = *p.options;
            EXPECT_EQ(o.list_themes, c.want.list_themes);
            EXPECT_EQ(o.config_type, c.want.config_type);
            // Compares two optionals: they are equal when both are empty or both hold the same
            // string. An empty string in one and no value in the other counts as a difference.
            EXPECT_EQ(o.config_location, c.want.location);
            EXPECT_EQ(o.config_username, c.want.username);
            EXPECT_EQ(o.config_password, c.want.password);
            EXPECT_EQ(o.ignore_ssl, c.want.ignore_ssl);
            break;
        }
        case Outcome::Help:
            EXPECT_FALSE(p.options.has_value());
            EXPECT_EQ(p.status, 0);
            // Compared with the text generated from the real option table, so this shows that help
            // was requested and printed unchanged; the wording itself is checked in the help test
            // further down.
            EXPECT_EQ(p.out, helptext(kelmoraoptions()));
            // Must be empty even for "--bogus -h": the unknown argument is not reported once help
            // has been reached.
            EXPECT_EQ(p.err, "");
            break;
        case Outcome::Reject:
            EXPECT_FALSE(p.options.has_value());
            EXPECT_EQ(p.status, 2);
            EXPECT_EQ(p.out, "");
            // rfind with position 0 can only match at the very start, so this is a prefix test.
            EXPECT_EQ(p.err.rfind("usage: kelmora ", 0), 0u) << p.err;
            // The leading newline requires the error to begin a line of its own after the usage.
            // Its position is kept so that the reason is searched for from there on; otherwise an
            // option name such as "--list_themes" could be found in the usage text instead of the
            // message.
            const std::size_t error = p.err.find("\nkelmora: error: ");
            ASSERT_NE(error, std::string::npos) << p.err;
            EXPECT_NE(p.err.find(c.reason, error), std::string::npos) << p.err;
            break;
        }
    }
}

TEST(CommandLineTest, PasswordAndUsernameTogether) {
    // Mixes the forms in one call: a shortened name with "=", a shortened name with a separate
    // value containing a space, full names and a flag. No row of the table above sets a password,
    // so this is where its value is checked.
    ParsedOptions p = parseoptions({"--config_u=u", "--config_p", "p w", "--config_type", "http", "--ignore_ssl",
                                    "--config_location", "https://cfg.example/vdi.ini"});
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->config_username, "u");
    EXPECT_EQ(p.options->config_password, "p w");
    EXPECT_EQ(p.options->config_type, "http");
    EXPECT_EQ(p.options->config_location, "https://cfg.example/vdi.ini");
    EXPECT_TRUE(p.options->ignore_ssl);
}

TEST(CommandLineTest, HelpListsDescriptionAndOptionsInOrder) {
    const std::string help = parseoptions({"--help"}).out;
    // Again a prefix test, here on the first options of the usage line and their order.
    EXPECT_EQ(help.rfind("usage: kelmora [-h] [--list_themes] [--config_type {file,http}]", 0), 0u) << help;
    EXPECT_NE(help.find("\nKelmora\n"), std::string::npos);
    const std::pair<const char *, const char *> rows[] = {
        {"-h, --help", "show this help message and exit"},
        {"--list_themes", "List all available themes"},
        {"--config_type {file,http}", "Select config type (default: file)"},
        {"--config_location CONFIG_LOCATION", "Specify the config location (default: search for config file)"},
        {"--config_username CONFIG_USERNAME", "HTTP basic authentication username (default: None)"},
        {"--config_password CONFIG_PASSWORD", "HTTP basic authentication password (default: None)"},
        {"--ignore_ssl", "HTTPS ignore SSL certificate errors (default: False)"},
    };
    // The search starts at this heading because the usage line above it already names the options
    // and would give false matches.
    std::size_t at = help.find("\noptions:\n");
    ASSERT_NE(at, std::string::npos);
    for (const auto &[option, text] : rows) {
        SCOPED_TRACE(option);
        // The newline and two spaces tie the match to the start of an option line. Since the
        // search begins at the previous row's help text, an option listed out of order is not
        // found.
        std::size_t o = help.find(std::string("\n  ") + option, at);
        ASSERT_NE(o, std::string::npos);
        std::size_t t = help.find(text, o);
        ASSERT_NE(t, std::string::npos);
        // the help text belongs to this option: no other option line comes between them
        std::size_t next = help.find("\n  -", o + 1);
        // Searching from o + 1 skips the line just found, so next is the following option line, or
        // npos after the last one. More deeply indented continuation lines do not match, as their
        // third character is a space and not a dash.
        EXPECT_TRUE(next == std::string::npos || next > t);
        at = t;
    }
}

// The parser is general: an option whose whole name is also the prefix of another wins exactly.
TEST(CommandLineTest, ExactNameBeatsLongerOptionWithThatPrefix) {
    CommandLineDef table;
    table.prog = "tool";
    table.description = "A tool";
    OptionDef shortone, longone;
    shortone.name = "--list", shortone.flag = true, shortone.help = "short";
    longone.name = "--list_all", longone.flag = true, longone.help = "long";
    // The order matters: the ambiguity message expected below names the candidates in this
    // sequence.
    table.options = {shortone, longone};

    // "--list" is a prefix of both names, so prefix matching alone would call it ambiguous; the
    // exact match has to be tried first.
    ParseResult exact = parsecommandline(table, {"--list"});
    ASSERT_FALSE(exact.ended) << exact.err;
    // Presence in values is what marks a flag as given; the flag that was not given must have no
    // entry at all.
    EXPECT_EQ(exact.values.count("--list"), 1u);
    EXPECT_EQ(exact.values.count("--list_all"), 0u);

    // "--li" begins both names and equals neither, so nothing settles the choice and parsing ends
    // with status 2.
    ParseResult ambiguous = parsecommandline(table, {"--li"});
    EXPECT_TRUE(ambiguous.ended);
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("tool: error: ambiguous option: --li could match --list, --list_all"),
              std::string::npos)
        << ambiguous.err;
}

} // namespace
} // namespace kelmora
