#include "base/text.h"

namespace kelmora {

namespace {

bool isasciiblank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char32_t badbyte = 0xFFFFFFFF;

// Decodes the code point at i; a byte that starts no valid sequence counts as one non-blank character.
char32_t decodeat(std::string_view s, std::size_t i, std::size_t &len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80)
        return b;
    int extra = 0;
    if (b >= 0xC2 && b <= 0xDF)
        extra = 1;
    else if (b >= 0xE0 && b <= 0xEF)
        extra = 2;
    else if (b >= 0xF0 && b <= 0xF4)
        extra = 3;
    else
        return badbyte;
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return badbyte;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return badbyte;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return badbyte;
    len = static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Python's str.isspace, which the INI dialect follows: Unicode's spaces and breaks, and the separators 1C-1F.
bool isunicodeblank(char32_t c) {
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte offset of the first non-blank character and the number of blank characters before it.
std::size_t firstnonblank(std::string_view s, std::size_t &count) {
    count = 0;
    std::size_t i = 0, len = 1;
    while (i < s.size() && isunicodeblank(decodeat(s, i, len))) {
        i += len;
        ++count;
    }
    return i;
}

// Byte offset just past the last non-blank character at or after `from`, which starts a character.
std::size_t endnonblank(std::string_view s, std::size_t from) {
    std::size_t end = from, i = from, len = 1;
    while (i < s.size()) {
        const char32_t c = decodeat(s, i, len);
        i += len;
        if (!isunicodeblank(c))
            end = i;
    }
    return end;
}

} // namespace

std::string trimascii(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isasciiblank(s[a]))
        ++a;
    while (b > a && isasciiblank(s[b - 1]))
        --b;
    return std::string(s.substr(a, b - a));
}

std::string trimrightascii(std::string_view s) {
    std::size_t b = s.size();
    while (b > 0 && isasciiblank(s[b - 1]))
        --b;
    return std::string(s.substr(0, b));
}

std::string trimbytes(std::string_view s, std::string_view bytes) {
    const std::size_t a = s.find_first_not_of(bytes);
    if (a == std::string_view::npos)
        return {};
    return std::string(s.substr(a, s.find_last_not_of(bytes) - a + 1));
}

std::string_view trimunicode(std::string_view s, std::size_t *leading) {
    std::size_t count = 0;
    const std::size_t a = firstnonblank(s, count);
    if (leading)
        *leading = count;
    return s.substr(a, endnonblank(s, a) - a);
}

std::string_view trimleftunicode(std::string_view s) {
    std::size_t count = 0;
    return s.substr(firstnonblank(s, count));
}

std::string_view trimrightunicode(std::string_view s) { return s.substr(0, endnonblank(s, 0)); }

std::string lowerascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace kelmora
