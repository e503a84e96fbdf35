#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/keyindex.h"
#include "base/textmap.h"

namespace kelmora {

// Keys (lower case) and raw values in text order. A key or value that stands in the text as it is read stays a
// view of the text, which the map keeps alive; only folded keys and joined lines are copies.
struct IniSection {
    std::string name;
    TextMap items;

    std::optional<std::string_view> find(std::string_view key) const { return items.find(key); }
};

// A parsed configuration: the sections in text order and, apart, the keys of "DEFAULT".
struct IniConfig {
    std::vector<IniSection> sections;
    IniSection defaults;
    KeyIndex index; // section name -> position in sections
    mutable std::size_t readbytes = 0;  // all values read so far (see maxreadtotal)
    mutable std::size_t references = 0; // "%(name)s" inserted so far (see maxreferences)

    const IniSection *section(const std::string &name) const;
};

// How a source ends its lines: files end them with "\n", "\r\n" or a lone "\r"; downloads with "\n" or "\r\n".
enum class LineEnds { Universal, Newline };

// Reads a UTF-8 text in the dialect, line by line as it stands; a malformed text is rejected as a whole, naming
// the kind and line. The parsed configuration shares the text instead of copying its keys and values.
Result<IniConfig> parseini(std::shared_ptr<const std::string> text, LineEnds ends);
Result<IniConfig> parseini(std::string text, LineEnds ends);

// What the reader made of one line of a text: for a report that shows the text as the reader saw it (a second
// line splitter would see other lines and other keys than the reader).
struct IniLine {
    enum class Kind { Blank, Comment, Section, Key, Continuation, Other };
    Kind kind = Kind::Other;
    std::string_view line;    // the line as it stands in the text, without its end
    std::string_view key;     // Key, Continuation: the key (folded) whose value the line holds
    std::string_view section; // the section the line stands in ("" before the first header)
};
// The same reading, telling each line read to `observe` in order. A text rejected part-way is told up to the line
// where the reader stopped.
Result<IniConfig> parseini(std::shared_ptr<const std::string> text, LineEnds ends,
                           const std::function<void(const IniLine &)> &observe);

// Keys are case-insensitive: every key and every lookup is folded by this.
std::string foldkey(const std::string &key);

// Read operations; keys are folded here, section names are compared exactly.
bool hassection(const IniConfig &config, const std::string &section);
std::vector<std::string> sectionnames(const IniConfig &config);
bool haskey(const IniConfig &config, const std::string &section, const std::string &key);
std::vector<std::string> keysof(const IniConfig &config, const std::string &section);
// The same keys with their raw values, without copying or looking them up again: fn(key, raw) for each, in
// order, until it returns false; false then.
bool eachitem(const IniConfig &config, const std::string &section,
              const std::function<bool(std::string_view key, std::string_view raw)> &fn);
// The raw value (section first, then the defaults), or none when the key is absent.
std::optional<std::string> rawvalue(const IniConfig &config, const std::string &section, const std::string &key);
// The value after expansion of "%%" and "%(name)s".
Result<std::string> getvalue(const IniConfig &config, const std::string &section, const std::string &key);
// The same for a raw value already at hand (from eachitem).
Result<std::string> expandvalue(const IniConfig &config, const std::string &section, std::string_view key,
                                std::string_view raw);
Result<bool> getboolean(const IniConfig &config, const std::string &section, const std::string &key);
Result<long long> getinteger(const IniConfig &config, const std::string &section, const std::string &key);

// The two conversions alone, on an already expanded value.
Result<bool> toboolean(const std::string &value);
Result<long long> tointeger(const std::string &value);

// An expanded value longer than this fails instead of growing without bound through nested references.
inline constexpr std::size_t maxexpanded = 4u << 20;
// All values read from one configuration together: more fails, however the text multiplies itself.
inline constexpr std::size_t maxreadtotal = 32u << 20;
// References inserted while reading one configuration, together: ten levels of references to empty values
// would otherwise make a few kilobytes take forever.
inline constexpr std::size_t maxreferences = 1000000;

} // namespace kelmora
