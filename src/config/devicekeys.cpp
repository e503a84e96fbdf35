/*
 * Checks and converts the text values of the viewer's device and screen settings. Each parser
 * splits its text at a separator and tests the parts in order, stopping at the first bad one with
 * a message that quotes it. usbfilterproblem only judges a filter, while the monitor and hotkey
 * parsers return lists, and monitormapping writes a monitor list in the viewer's form.
 */
#include "config/devicekeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace kelmora {

namespace {

// Keeps empty parts, so n separators give n+1 parts and an empty text gives one empty part. The
// callers rely on this to notice stray separators. At the last part the count is npos minus start,
// which substr cuts to what is left.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// One number of a filter rule as usbredir reads it (strtol with base 0): the whole field, nothing around it.
std::optional<long> filternumber(const std::string &field) {
    // strtol itself would skip leading blanks and accept a plus sign, so these are turned away
    // first. A minus passes, as -1 is needed for "any".
    if (field.empty() || field.front() == ' ' || field.front() == '\t' || field.front() == '+')
        return std::nullopt;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix choose: 0x1d6b is 7531, and 010 is octal, so 8.
    const long n = std::strtol(field.c_str(), &end, 0);
    if (errno != 0 || end == field.c_str() || *end != '\0')
        return std::nullopt;
    return n;
}

} // namespace

const std::vector<std::string> &hotkeynames() {
    static const std::vector<std::string> names = {"toggle-fullscreen", "release-cursor",   "zoom-in",
                                                   "zoom-out",          "zoom-reset",       "secure-attention",
                                                   "usb-device-reset",  "smartcard-insert", "smartcard-remove"};
    return names;
}

std::optional<std::string> usbfilterproblem(const std::string &filter) {
    if (filter.empty())
        return "the filter is empty";
    const std::vector<std::string> rules = split(filter, '|');
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string which = "rule " + std::to_string(i + 1) + " \"" + rules[i] + "\"";
        const std::vector<std::string> fields = split(rules[i], ',');
        // A trailing "|" leaves an empty last rule, which splits into one empty field and is
        // refused here. Past this check, fields[f] is valid for all five positions.
        if (fields.size() != 5)
            return which + " has " + std::to_string(fields.size()) +
                   " fields; a rule is class,vendor,product,version,allow";
        static const char *const names[] = {"class", "vendor", "product", "version", "allow"};
        static const long highest[] = {255, 65535, 65535, 65535, 1};
        for (std::size_t f = 0; f < 5; ++f) {
            const auto n = filternumber(fields[f]);
            // -1 is a wildcard in the first four fields only; for allow it falls to the range test
            // and fails as negative.
            const bool any = f < 4 && n && *n == -1;
            if (!n || (!any && (*n < 0 || *n > highest[f])))
                return which + ": " + names[f] + " \"" + fields[f] + "\" is not " +
                       (f == 4 ? std::string("0 (block) or 1 (allow)")
                               : "-1 (any) or a number from 0 to " + std::to_string(highest[f]) +
                                     " (decimal, or hexadecimal with 0x)");
        }
    }
    return std::nullopt;
}

std::optional<std::vector<int>> parsemonitors(const std::string &text, std::string &why) {
    const std::string all = trimbytes(text, " \t");
    // An empty list stands for all monitors, and only this word yields it: empty text splits into
    // one empty part, which is refused below.
    if (lowerascii(all) == "all")
        return std::vector<int>{};
    std::vector<int> monitors;
    for (const std::string &part : split(all, ',')) {
        const std::string n = trimbytes(part, " \t");
        // The length and digit tests must come before stoi, which throws on text without digits or
        // on overflow. They leave 1 to 99.
        if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1) {
            why = "\"" + n + "\" is no monitor number: write `all`, or the monitors from 1, such as 1,2";
            return std::nullopt;
        }
        const int m = std::stoi(n);
        // Compared as numbers, so "1,01" is a duplicate too.
        if (std::find(monitors.begin(), monitors.end(), m) != monitors.end()) {
            why = "monitor " + n + " is named twice: each guest display needs a monitor of its own";
            return std::nullopt;
        }
        monitors.push_back(m);
    }
    return monitors;
}

// The list {2,1} gives "1:2;2:1", and an empty list gives an empty string.
std::string monitormapping(const std::vector<int> &monitors) {
    std::string out;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        out += (i ? ";" : "") + std::to_string(i + 1) + ":" + std::to_string(monitors[i]);
    return out;
}

std::optional<std::vector<std::string>> parsehotkeylist(const std::string &text, std::string &why) {
    std::vector<std::string> out;
    // Blank text is a valid empty list, but an empty part among others, as in "zoom-in,", is
    // refused as an unknown name.
    if (trimbytes(text, " \t").empty())
        return out;
    for (const std::string &part : split(text, ',')) {
        const std::string name = lowerascii(trimbytes(part, " \t"));
        const auto &known = hotkeynames();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string list;
            for (const std::string &k : known)
                list += (list.empty() ? "" : ", ") + k;
            why = "\"" + name + "\" is not a viewer hotkey; the viewer knows " + list;
            return std::nullopt;
        }
        // A repeated action is dropped without an error, unlike a repeated monitor, and the first
        // mention sets its place. Names are lowercased before this, so "Zoom-In,zoom-in" gives one
        // entry.
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    }
    return out;
}

} // namespace kelmora
