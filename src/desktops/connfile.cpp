#include "desktops/connfile.h"

#include <algorithm>

#include <QString>

namespace kelmora {

std::string rewriteproxy(const std::string &proxy, const std::map<std::string, std::string> &conv) {
    // Seven characters, not bytes: the length of "http://", whatever the value starts with.
    const std::string address = QString::fromStdString(proxy).mid(7).toLower().toStdString();
    auto it = conv.find(address);
    return it == conv.end() ? proxy : "http://" + it->second;
}

std::string ticketvaluetext(const nlohmann::ordered_json &value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    return value.dump(); // numbers in decimal; anything odder as compact JSON on one line
}

namespace {

std::string lower(const std::string &s) { return QString::fromStdString(s).toLower().toStdString(); }

std::string escapebreaks(const std::string &value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string render(const ConnEntries &entries, bool maskpassword) {
    std::string text = "[virt-viewer]\n";
    for (const auto &[key, value] : entries)
        text += key + " = " + (maskpassword && key == "password" ? "********" : escapebreaks(value)) + "\n";
    return text + "\n";
}

} // namespace

bool writablekey(const std::string &key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

namespace {

// A key as it may appear in a message: printable ASCII as it is, other bytes as \xNN, cut after 64 bytes.
std::string safename(const std::string &key) {
    static const char hex[] = "0123456789abcdef";
    constexpr std::size_t limit = 64;
    std::string out;
    for (std::size_t i = 0; i < key.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return key.size() > limit ? out + "..." : out;
}

// Why an entry cannot go into the file as it is, or nothing.
const char *unwritable(const std::string &key, const std::string &value) {
    if (!writablekey(key))
        return "its key holds characters other than letters, digits, \"-\", \"_\" and \".\"";
    if (value.find('\0') != std::string::npos)
        return "its value holds a NUL character";
    return nullptr;
}

void putentry(ConnEntries &entries, const char *what, const std::string &key, std::string value,
              std::vector<std::string> *skipped) {
    if (const char *why = unwritable(key, value)) {
        if (skipped)
            skipped->push_back(std::string(what) + " \"" + safename(key) +
                               "\" left out of the connection file: " + why);
        return;
    }
    entries.set(lower(key), std::move(value));
}

} // namespace

ConnEntries connentries(const nlohmann::ordered_json &ticket, const std::map<std::string, std::string> &conv,
                        const std::optional<TextMap> &addl, std::vector<std::string> *skipped,
                        const ConnEntries *policy) {
    ConnEntries entries;
    if (ticket.is_object()) {
        for (const auto &[key, value] : ticket.items()) {
            std::string text = ticketvaluetext(value);
            // Keys are written in lower case, so "PROXY" is the proxy as well and must be redirected too.
            if (lower(key) == "proxy")
                text = rewriteproxy(text, conv);
            putentry(entries, "SPICE ticket entry", key, std::move(text), skipped);
        }
    }
    if (policy)
        for (const auto &[key, value] : *policy)
            entries.set(key, value);
    if (addl)
        for (const auto &[key, value] : *addl)
            putentry(entries, "Additional parameter", std::string(key), std::string(value), skipped);
    return entries;
}

std::string conntext(const ConnEntries &entries) { return render(entries, false); }

std::string conntextmasked(const ConnEntries &entries) { return render(entries, true); }

std::vector<std::string> viewerargs(const std::string &vvcmd, bool kiosk, bool viewer_kiosk, bool fullscreen) {
    std::vector<std::string> args{vvcmd};
    if (kiosk && viewer_kiosk)
        args.insert(args.end(), {"--kiosk", "--kiosk-quit", "on-disconnect"});
    else if (fullscreen)
        args.emplace_back("--full-screen");
    args.emplace_back("-");
    return args;
}

std::optional<std::string> parseassociation(const std::string &output) {
    // The text between the first and the second "=" (or the end), up to the end of its line: the association is
    // read by this fixed rule, so a path that holds "=" is cut there.
    auto eq = output.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string line = output.substr(eq + 1);
    line = line.substr(0, line.find('='));
    line = line.substr(0, line.find_first_of("\r\n"));

    // The first field of a blank-separated record whose fields may be double-quoted ("" is one quote).
    std::string field;
    size_t i = 0;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size(); ++i) {
            if (line[i] != '"') {
                field += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                ++i;
                break;
            }
        }
    }
    for (; i < line.size() && line[i] != ' '; ++i)
        field += line[i];
    if (field.empty())
        return std::nullopt;
    return field;
}

} // namespace kelmora
