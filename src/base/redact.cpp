#include "base/redact.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace kelmora {
namespace {

std::mutex lock;

// Longest first, so that a value that holds a shorter one is hidden whole; kept in that order as values come, not
// sorted again for every line written.
std::vector<std::string> &remembered() {
    static std::vector<std::string> values;
    return values;
}

const std::string hidden = "(hidden)";

bool ishex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isbase64(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }
bool isspace(char c) { return c == ' ' || c == '\t'; }

// Whether `word` stands at `at`, in any letter case.
bool wordat(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

// The end of a value that runs up to one of `stops` (or the end of the text).
std::size_t valueend(std::string_view text, std::size_t at, std::string_view stops) {
    while (at < text.size() && stops.find(text[at]) == std::string_view::npos)
        ++at;
    return at;
}

// After a name: optional quote and blanks, ":" or "=", blanks and an optional quote; the value's start, or npos.
std::size_t afterseparator(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '"')
        ++at;
    while (at < text.size() && isspace(text[at]))
        ++at;
    if (at >= text.size() || (text[at] != ':' && text[at] != '='))
        return std::string_view::npos;
    ++at;
    while (at < text.size() && isspace(text[at]))
        ++at;
    if (at < text.size() && text[at] == '"')
        ++at;
    return at;
}

// The forms a credential of the API takes on the wire and in its answers: [start, end) of the value to hide when
// one starts at `at`, else none. A header's whole value is hidden, so that a node echoing the request's headers back
// (in a reason phrase, a message, a body) gives nothing away; the name before the value stays.
std::optional<std::pair<std::size_t, std::size_t>> credentialat(std::string_view text, std::size_t at) {
    struct Named {
        std::string_view name;
        std::string_view stops;
    };
    static const Named named[] = {
        {"proxy-authorization", "\r\n,}\"'"}, {"authorization", "\r\n,}\"'"}, {"set-cookie", "\r\n,}\"'"},
        {"cookie", "\r\n,}\"'"},          {"csrfpreventiontoken", " \t\r\n,;}\"'&"},
        {"pveapitoken", " \t\r\n;,}\"'&"},    {"pveauthcookie", " \t\r\n;,}\"'&"},
        {"pveclientauth", " \t\r\n;,}\"'&"},  {"password", " \t\r\n,}\"'&"},
        {"tfa-challenge", " \t\r\n,}\"'&"},   {"ticket", " \t\r\n,}\"'&"},
    };
    // Only at the start of a word: "pveauthcookie" is not "cookie".
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-'))
        return std::nullopt;
    for (const Named &n : named) {
        if (!wordat(text, at, n.name))
            continue;
        const std::size_t value = afterseparator(text, at + n.name.size());
        if (value == std::string_view::npos || value >= text.size())
            continue;
        const std::size_t end = valueend(text, value, n.stops);
        if (end > value)
            return std::make_pair(value, end);
    }
    if (wordat(text, at, "pvespiceproxy:"))
        return std::make_pair(at, valueend(text, at, " \t\r\n\"',}"));
    // A login ticket: "PVE:" user ":" 8 hex "::" signature.
    if (wordat(text, at, "pve:")) {
        std::size_t p = at + 4;
        const std::size_t user = p;
        while (p < text.size() && text[p] != ':' && !std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        if (p > user && p + 11 <= text.size() && text[p] == ':' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(p + 1),
                        text.begin() + static_cast<std::ptrdiff_t>(p + 9), ishex) &&
            text.compare(p + 9, 2, "::") == 0)
            return std::make_pair(at, valueend(text, p + 11, " \t\r\n\"',};&"));
    }
    // A CSRF token: 8 hex, ":", 43 base64 characters.
    if (at + 52 <= text.size() && text[at + 8] == ':' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    ishex) &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 9),
                    text.begin() + static_cast<std::ptrdiff_t>(at + 52), isbase64))
        return std::make_pair(at, at + 52);
    return std::nullopt;
}

} // namespace

void remembersecret(std::string_view value) {
    if (value.size() < 4)
        return;
    std::lock_guard guard(lock);
    auto &values = remembered();
    if (std::find(values.begin(), values.end(), value) != values.end())
        return;
    const auto at = std::find_if(values.begin(), values.end(),
                                 [&](const std::string &v) { return v.size() < value.size(); });
    values.emplace(at, value);
}

void forgetsecrets() {
    std::lock_guard guard(lock);
    remembered().clear();
}

std::string redact(std::string_view text) {
    std::string out(text);
    {
        std::lock_guard guard(lock);
        for (const std::string &v : remembered())
            for (std::size_t at = 0; (at = out.find(v, at)) != std::string::npos; at += hidden.size())
                out.replace(at, v.size(), hidden);
    }
    std::string result;
    result.reserve(out.size());
    const std::string_view view(out);
    for (std::size_t at = 0; at < view.size();) {
        if (auto found = credentialat(view, at)) {
            result.append(view.substr(at, found->first - at));
            result += hidden;
            at = found->second;
            continue;
        }
        result += view[at++];
    }
    return result;
}

std::string escapecontrols(std::string_view text, bool keepnewlines) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' && keepnewlines)
            out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else
            out += c;
    }
    // C1 controls (U+0080..U+009F, as UTF-8 C2 80..C2 9F) and the line and paragraph separators move terminals and
    // split lines in some readers as well.
    for (std::size_t at = 0; at + 1 < out.size(); ++at) {
        const auto a = static_cast<unsigned char>(out[at]), b = static_cast<unsigned char>(out[at + 1]);
        if (a == 0xC2 && b >= 0x80 && b <= 0x9F) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04x", b);
            out.replace(at, 2, hex);
        } else if (a == 0xE2 && b == 0x80 && at + 2 < out.size() &&
                   (static_cast<unsigned char>(out[at + 2]) == 0xA8 || static_cast<unsigned char>(out[at + 2]) == 0xA9)) {
            out.replace(at, 3, static_cast<unsigned char>(out[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        }
    }
    return out;
}

} // namespace kelmora
