// Feeds arbitrary bytes to the INI reader and reads every key back with expansion and both conversions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the line ends, so both sources' rules are explored.
    const auto ends = data[0] & 1 ? kelmora::LineEnds::Universal : kelmora::LineEnds::Newline;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto parsed = kelmora::parseini(text, ends);
    if (!parsed) {
        // Every rejection names its kind and line.
        if (parsed.failure.cause.empty() || parsed.failure.text.rfind("line ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    for (const auto &section : kelmora::sectionnames(*parsed)) {
        for (const auto &key : kelmora::keysof(*parsed, section)) {
            if (!kelmora::haskey(*parsed, section, key))
                __builtin_trap();
            const auto value = kelmora::getvalue(*parsed, section, key);
            if (value && value->size() > kelmora::maxexpanded)
                __builtin_trap();
            (void)kelmora::getboolean(*parsed, section, key);
            (void)kelmora::getinteger(*parsed, section, key);
        }
    }
    return 0;
}
