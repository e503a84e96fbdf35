/*
 * Checks that parsejsonbounded accepts nesting up to maxjsondepth and gives a reason for what it
 * refuses. The table mixes generated texts just at and beyond the limit with malformed ones.
 */
#include "base/json.h"

#include "testsupport.h"

namespace kelmora {
namespace {

// The innermost value adds no level: nested(2) is "[[1]]" and counts as two.
std::string nested(int depth, const std::string &inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Wraps from the inside out, so objects(2) is {"a":{"a":1}}.
std::string objects(int depth) {
    std::string text = "1";
    for (int i = 0; i < depth; ++i)
        text = "{\"a\":" + text + "}";
    return text;
}

// Siblings pass because a closed level is given back: the outer array and 63 inside it make 64,
// twice in turn. The unclosed text must be refused for its depth, not for its missing end.
TEST(BoundedJson, NestingIsCountedAndRefusedBeyondTheLimit) {
    struct Case {
        const char *what;
        std::string text;
        bool accepted;
        std::string error; // start of the reason when refused
    } cases[] = {
        {"arrays at the limit", nested(maxjsondepth), true, {}},
        {"arrays one beyond", nested(maxjsondepth + 1), false, "nested deeper than 64 levels"},
        {"an object around arrays at the limit", "{\"data\":" + nested(maxjsondepth) + "}", false,
         "nested deeper than 64 levels"},
        {"objects at the limit", objects(maxjsondepth), true, {}},
        {"objects one beyond", objects(maxjsondepth + 1), false, "nested deeper than 64 levels"},
        {"an opened guest list 100,000 deep", "{\"data\":[" + std::string(100000, '['), false,
         "nested deeper than 64 levels"},
        {"closed 300,000 deep", nested(300000), false, "nested deeper than 64 levels"},
        {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\", \"{\\\"[\"]", true, {}},
        {"siblings do not add up", "[" + nested(maxjsondepth - 1) + "," + nested(maxjsondepth - 1) + "]", true, {}},
        {"no JSON", "{\"a\": 1,}", false, "[json.exception.parse_error.101]"},
        {"trailing text", "{} x", false, "[json.exception.parse_error.101]"},
        {"empty", "", false, "[json.exception.parse_error.101]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Accepted text must equal an ordinary parse; for refused text only the start of the
        // reason is compared.
        const auto v = parsejsonbounded(c.text, &error);
        EXPECT_EQ(v.has_value(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(v->dump(), nlohmann::ordered_json::parse(c.text).dump());
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

} // namespace
} // namespace kelmora
