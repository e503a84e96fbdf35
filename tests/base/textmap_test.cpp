// The compact ordered map behind configuration sections: order, replacement in place, views of the source next
// to copies, long texts, growing values, and copies that share until one changes.
#include "base/textmap.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {
namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

KV items(const TextMap &m) {
    KV out;
    for (const auto &[k, v] : m)
        out.emplace_back(k, v);
    return out;
}

// A section of a few hundred thousand keys: order and replacement in place hold for every key, also in a copy.
TEST(TextMapTest, LargeMapsKeepOrderAndReplaceInPlace) {
    constexpr int n = 100000;
    TextMap m;
    for (int i = 0; i < n; ++i)
        m.set("k" + std::to_string(i), "v");
    for (int i = 0; i < n; i += 3)
        m.set("k" + std::to_string(i), "w" + std::to_string(i));
    const TextMap copy = m;
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(copy.keyat(i), key);
        const std::string want = i % 3 ? "v" : "w" + std::to_string(i);
        ASSERT_EQ(copy.valueat(i), want);
        ASSERT_EQ(copy.find(key), want);
    }
    EXPECT_FALSE(copy.find("k" + std::to_string(n)));
    EXPECT_FALSE(m.add("k7", "x"));
    EXPECT_EQ(m.valueat(7), "v");
}

// Slices of the source are kept as views and everything else as copies; the two kinds, the empty text and texts
// beyond the short form's 65,534 bytes must all read back as given, wherever they lie.
TEST(TextMapTest, ViewsCopiesAndLongTextsReadBack) {
    const std::string longtext(70000, 'L');
    auto source = std::make_shared<const std::string>("alpha=1\nbeta=\n" + longtext + "\n");
    const std::string_view s = *source;
    const std::string_view longslice = s.substr(14, longtext.size());
    TextMap m(source);
    struct Step {
        std::string_view key, value;
    } steps[] = {
        {s.substr(0, 5), s.substr(6, 1)},         // both slices
        {s.substr(8, 4), s.substr(13, 0)},        // an empty slice
        {"copied", "from elsewhere"},             // both copies
        {s.substr(0, 5).substr(0, 3), longslice}, // a slice too long for the short form
        {longtext, "v"},                          // a long key
        {"", "empty key"},
    };
    KV want;
    for (const auto &st : steps) {
        ASSERT_TRUE(m.add(st.key, st.value));
        want.emplace_back(st.key, st.value);
    }
    source.reset(); // the map keeps its source alive
    EXPECT_EQ(items(m), want);
    EXPECT_EQ(m.find(longtext), "v");
    EXPECT_EQ(m.find(""), "empty key");
}

// Continuation lines grow a value in place; a value that is not last in the block moves there first, and a value
// copied from the map itself survives the block's growth.
TEST(TextMapTest, AppendedValuesStayApart) {
    auto source = std::make_shared<const std::string>("one two");
    TextMap m(source);
    m.add(std::string_view(*source).substr(0, 3), std::string_view(*source).substr(4, 3)); // one = two
    m.add("b", "");
    m.append(0, "\nthree");
    m.append(1, std::string(70000, 'x')); // past the short form while growing
    m.append(0, "\nfour");                // no longer at the end of the block: moved
    m.append(1, "y");
    m.set("c", m.valueat(0)); // a text of the map's own block
    m.append(2, "!");
    EXPECT_EQ(items(m),
              (KV{{"one", "two\nthree\nfour"}, {"b", std::string(70000, 'x') + "y"}, {"c", "two\nthree\nfour!"}}));
    // A text of the block, given while keeping the key or moving the value grows that block (and moves it).
    const std::string longkey(1 << 20, 'k');
    m.set(longkey, m.valueat(0));
    EXPECT_EQ(m.find(longkey), std::optional<std::string_view>("two\nthree\nfour"));
    m.append(0, m.valueat(1));
    EXPECT_EQ(m.find("one"), std::optional<std::string_view>("two\nthree\nfour" + std::string(70000, 'x') + "y"));
}

// Copies share until one changes: a change never shows through another copy.
TEST(TextMapTest, CopiesDivergeOnChange) {
    TextMap a;
    a.set("k", "1");
    TextMap b = a;
    b.set("k", "2");
    b.set("n", "3");
    TextMap c = b;
    c.append(0, "0");
    EXPECT_EQ(items(a), (KV{{"k", "1"}}));
    EXPECT_EQ(items(b), (KV{{"k", "2"}, {"n", "3"}}));
    EXPECT_EQ(items(c), (KV{{"k", "20"}, {"n", "3"}}));
    EXPECT_TRUE(TextMap().empty());
    EXPECT_FALSE(TextMap().find("k"));
}

} // namespace
} // namespace kelmora
