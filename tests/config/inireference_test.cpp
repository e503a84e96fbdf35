// Differential test: random texts read by our INI reader and by Python's configparser, which reads the
// same dialect, must give the same outcome (rejection kind and line, sections, keys, raw and expanded
// values, conversions). Integer conversion is stricter here on purpose: Python's int() also takes
// "1_000", surrounding blanks and non-ASCII digits.
#include "config/ini.h"

#include <algorithm>
#include <map>
#include <random>

#include <QProcess>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using nlohmann::json;

// Feeds 3000 generated texts to one Python process as a JSON array on standard input and reads
// back a JSON array with one outcome per text, in the same order. The script renames Python's
// error classes to our kinds, so rejections can be compared as strings. On our side ours() builds
// the same JSON shape, except that integer outcomes go into a separate map. The test checks the
// integers first, removes them from the reference's answer, and then requires the remaining JSON
// to be equal. Counts of the reference's outcomes show at the end whether the texts were varied
// enough.
const char *reference = R"PY(
import configparser, io, json, sys
NAMES = {'DuplicateOptionError': 'DuplicateKeyError', 'InterpolationSyntaxError': 'ExpansionSyntaxError',
         'InterpolationMissingOptionError': 'ExpansionMissingKeyError',
         'InterpolationDepthError': 'ExpansionDepthError'}
def kind(e):
    return NAMES.get(type(e).__name__, type(e).__name__)
def attempt(f):
    try:
        return {'ok': f()}
    except Exception as e:
        return {'err': kind(e)}
out = []
for case in json.loads(sys.stdin.buffer.read().decode('utf-8')):
    cp = configparser.ConfigParser(delimiters=('=',))
    try:
        if case['universal']:
            cp.read_file(io.StringIO(case['text'], newline=None))
        else:
            cp.read_string(case['text'])
    except configparser.Error as e:
        line = e.errors[0][0] if type(e) is configparser.ParsingError else e.lineno
        out.append({'err': kind(e), 'line': line})
        continue
    sections = []
    for s in cp.sections():
        keys = []
        for k in cp.options(s):
            keys.append([k, cp.get(s, k, raw=True), attempt(lambda: cp.get(s, k)),
                         attempt(lambda: cp.getboolean(s, k)), attempt(lambda: cp.getint(s, k))])
        sections.append([s, keys])
    out.append({'defaults': [[k, v] for k, v in cp.defaults().items()], 'sections': sections})
sys.stdout.write(json.dumps(out))
)PY";

// Builds texts from pieces that hit every rule of the dialect, weighted so that many texts are accepted.
struct Generator {
    // The fixed seed makes a failure repeatable with the same build. The standard leaves the
    // distributions' algorithm to the library, so another toolchain may produce other texts.
    std::mt19937 rng{20261215};

    // N is deduced from the array, so adding an entry to a pool needs no other change. The draw is
    // uniform over entries, and repeating an entry is how it gets more weight: "DEFAULT" fills two
    // of nine places in names.
    template <std::size_t N> const char *pick(const char *const (&pool)[N]) {
        return pool[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
    }
    // Gives 0 to n - 1, so n must be at least 1.
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    std::string line() {
        static const char *const indents[] = {"", "", "", " ", "  ", "\t", "\u00a0", "\u3000 "};
        static const char *const names[] = {"s", "t", "DEFAULT", "DEFAULT", "default", "a b", " x ", "u]v", "S"};
        // The pool holds keys that collide after folding (a and A, b and B) to provoke duplicates,
        // and an empty key, which leaves nothing before the "=".
        static const char *const keys[] = {"a", "A", "b", "B", "k1", "host:1", "x y", "", "d", "L1", "\u00c4"};
        static const char *const blanks[] = {"", " ", "\t", "  "};
        // References name keys from the pool above, so depending on the text they resolve, form a
        // cycle or find no key. Other values are broken references, or look like a comment or a
        // header.
        static const char *const values[] = {
            "1",      "yes",         "Off",       "-5",      "+7",      "1_000",     "007",    "abc",
            "%%",     "50%",         "%(a)s",     "%(b)s x", "%(A)s%%", "%(nokey)s", "%(",     "%(a)",
            "%()s",   "%(k1)s%(d)s", "=x",        "#c",      ";d",      "",          "[z]",    "\u00e9 \u00c4",
            "%(l1)s", "%(x y)s",     "a ; b # c", "%x",      "%",       "TRUE",      "\u0663", "%(host:1)s"};
        static const char *const others[] = {"noequals", "[]", "[",       " ]", "[a]tail", "[[b]]",
                                             "#x",       ";y", "   # in", "",   "  ",      "\t"};
        const std::string indent = pick(indents);
        // Out of ten rolls, two give a header, one gives a line from others, and seven give a key
        // line.
        switch (roll(10)) {
        case 0:
        case 1:
            return indent + "[" + pick(names) + "]";
        case 2:
            return indent + pick(others);
        default:
            return indent + pick(keys) + pick(blanks) + "=" + pick(blanks) + pick(values) + pick(blanks);
        }
    }

    json text() {
        const bool universal = roll(2) == 0;
        static const char *const endsu[] = {"\n", "\n", "\r\n", "\r"};
        // Without universal line ends a lone CR is not used as a separator, since it would not end
        // a line there.
        static const char *const endsn[] = {"\n", "\n", "\r\n"};
        // Five texts in six open with "[s]". Without that, many would be rejected at their first
        // key for want of a header and the later rules would hardly be reached.
        std::string t = roll(6) ? "[s]" : line();
        const int lines = 1 + roll(12);
        for (int i = 0; i < lines; ++i)
            t += std::string(universal ? pick(endsu) : pick(endsn)) + line();
        if (roll(3) == 0)
            t += "\n";
        return json{{"text", t}, {"universal", universal}};
    }
};

// Same shape as attempt() in the script: {"ok": value} or {"err": kind}.
json attempted(const Result<std::string> &r) { return r ? json{{"ok", *r}} : json{{"err", r.failure.cause}}; }

// Our reading of one text, in the reference's shape; the integer outcome is compared separately.
json ours(const json &c, std::map<std::string, Result<long long>> &integers) {
    const auto r =
        parseini(c["text"].get<std::string>(), c["universal"].get<bool>() ? LineEnds::Universal : LineEnds::Newline);
    if (!r) {
        const std::string &t = r.failure.text;
        return json{{"err", r.failure.cause}, {"line", std::stoi(t.substr(5))}};
    }
    // Must start as an array: a default-made json is null, which would not equal the reference's
    // empty list.
    json defaults = json::array();
    for (const auto &[k, v] : r->defaults.items)
        defaults.push_back({std::string(k), std::string(v)});
    json sections = json::array();
    for (const auto &s : sectionnames(*r)) {
        json keys = json::array();
        for (const auto &k : keysof(*r, s)) {
            const auto b = getboolean(*r, s, k);
            // The raw value can be dereferenced because the key was just listed by keysof(). The
            // order of the four entries must match the first four that the script appends.
            keys.push_back({k, *rawvalue(*r, s, k), attempted(getvalue(*r, s, k)),
                            b ? json{{"ok", *b}} : json{{"err", b.failure.cause}}});
            // A newline joins section and key because neither can contain one, so two different
            // pairs cannot give the same map key.
            integers.emplace(s + "\n" + k, getinteger(*r, s, k));
        }
        sections.push_back({s, keys});
    }
    return json{{"defaults", defaults}, {"sections", sections}};
}

TEST(IniReference, RandomTextsReadLikeConfigparser) {
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 not found";
    Generator gen;
    json cases = json::array();
    for (int i = 0; i < 3000; ++i)
        cases.push_back(gen.text());

    QProcess py;
    // The script goes in as an argument, which leaves standard input free for the texts.
    py.start("python3", {"-c", reference});
    ASSERT_TRUE(py.waitForStarted(10000));
    const std::string input = cases.dump();
    py.write(input.data(), static_cast<qint64>(input.size()));
    // The script reads until end of input, so without closing the channel it would wait for more
    // and the test would run into the timeout.
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(120000)) << "python3 did not finish";
    // An exception the script does not catch ends Python with a nonzero code, and its traceback is
    // shown here.
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const json theirs = json::parse(py.readAllStandardOutput().toStdString());
    // Answers are matched to texts by index below, so the counts must agree first.
    ASSERT_EQ(theirs.size(), cases.size());

    std::map<std::string, int> outcomes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("text: " + cases[i]["text"].dump());
        std::map<std::string, Result<long long>> integers;
        json mine = ours(cases[i], integers);
        json ref = theirs[i];
        ++outcomes[ref.contains("err") ? ref["err"].get<std::string>() : "accepted"];
        if (ref.contains("sections")) {
            for (auto &s : ref["sections"]) {
                for (auto &k : s[1]) {
                    // Entry 4 is the script's integer outcome. It is copied before the erase,
                    // which leaves the key with the four entries that ours() also writes.
                    const json pyint = k[4];
                    k.erase(4);
                    const auto &mineint = integers.at(s[0].get<std::string>() + "\n" + k[0].get<std::string>());
                    if (mineint) {
                        // The extra parentheses keep the comma inside the braces from splitting
                        // the macro's arguments.
                        EXPECT_EQ(pyint, (json{{"ok", *mineint}})) << "key " << k[0];
                    } else if (pyint.contains("err")) {
                        EXPECT_EQ(pyint["err"], mineint.failure.cause) << "key " << k[0];
                    } else {
                        // Only the known difference: Python took "_", blanks or non-ASCII digits.
                        const std::string v = k[2]["ok"].get<std::string>();
                        // Python accepted the value and we did not, so it must show one of the
                        // known causes: "1_000" has an underscore, and a non-ASCII digit consists
                        // of UTF-8 bytes with the high bit set.
                        EXPECT_TRUE(v.find_first_of("_ \t") != std::string::npos ||
                                    std::any_of(v.begin(), v.end(), [](char c) { return c & 0x80; }))
                            << "key " << k[0] << " value " << v;
                    }
                }
            }
        }
        // Stops at the first text that differs, with the text itself in the trace. For a rejected
        // text this compares kind and line; for an accepted one, also the order of sections and
        // keys.
        ASSERT_EQ(mine, ref);
    }
    // The generator must keep reaching every outcome, or the comparison proves little.
    for (const char *kind :
         {"accepted", "ParsingError", "MissingSectionHeaderError", "DuplicateSectionError", "DuplicateKeyError"})
        EXPECT_GT(outcomes[kind], 20) << kind;
}

} // namespace
} // namespace kelmora
