#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelmora {

// Objects and arrays nested deeper than this are refused. Copying, comparing, printing and destroying a
// JSON value recurse once per level, so a value from outside must never be built deeper than this.
inline constexpr int maxjsondepth = 64;

// Parses a JSON text that comes from outside (cluster answers, configuration values). Refuses the text, with
// a readable reason in `error`, when it is no JSON or nests deeper than maxjsondepth; the deep part is never
// built.
std::optional<nlohmann::ordered_json> parsejsonbounded(const std::string &text, std::string *error = nullptr);

} // namespace kelmora
