/*
 * Fetches translations through a replaceable callback, with the English text as fallback, and
 * fills named values into {name} placeholders.
 */
#include "base/tr.h"

namespace kelmora {

namespace {
TextLookup currentlookup = nullptr;
} // namespace

void settextlookup(TextLookup lookup) { currentlookup = lookup; }

std::string translate(const char *context, const char *english) {
    if (currentlookup) {
        std::string translated = currentlookup(context, english);
        // An empty result counts as no translation.
        if (!translated.empty())
            return translated;
    }
    return english;
}

std::string fill(std::string_view pattern,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '{') {
            const std::size_t close = pattern.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = pattern.substr(i + 1, close - i - 1);
                bool replaced = false;
                for (const auto &[key, value] : values) {
                    if (key == name) {
                        // The value goes straight to the output and is not scanned again, so
                        // braces inside it stay as they are.
                        out += value;
                        replaced = true;
                        break;
                    }
                }
                if (replaced) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown name or unclosed brace passes only one byte through, so scanning resumes
        // inside it: "{{a}" with a = 1 gives "{1".
        out += pattern[i++];
    }
    return out;
}

} // namespace kelmora
