#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelmora {

using Json = nlohmann::ordered_json;

// Objects and arrays nested deeper than this are refused. Copying, comparing, printing and destroying a
// JSON value recurse once per level, so a value from outside must never be built deeper than this.
inline constexpr int maxjsondepth = 64;

// Objects with more members than this are refused: the order-keeping object searches its members on every
// insertion, so a huge object would take quadratic time to build. A cluster record has a few dozen.
inline constexpr std::size_t maxjsonmembers = 1000;

// Parses a JSON text that comes from outside (cluster answers, configuration values). Refuses the text, with
// a readable reason in `error`, when it is no JSON, nests deeper than maxjsondepth or has an object of more
// than maxjsonmembers members; the part beyond the bound is never built.
std::optional<nlohmann::ordered_json> parsejsonbounded(const std::string &text, std::string *error = nullptr);

// A member as the windows and the API paths use it: text as it is, nothing for a missing or null member,
// any other value in its JSON form (a number "105").
std::string fieldtext(const Json &record, const char *key);

// A member that is a text, or null for a missing member or one of another type.
const std::string *stringfield(const Json &record, const char *key);

} // namespace kelmora
