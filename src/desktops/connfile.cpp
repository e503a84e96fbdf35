#include "desktops/connfile.h"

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

ConnEntries connentries(const nlohmann::ordered_json &ticket, const std::map<std::string, std::string> &conv,
                        const std::optional<OrderedMap<std::string>> &addl) {
    ConnEntries entries;
    if (ticket.is_object()) {
        for (const auto &[key, value] : ticket.items()) {
            std::string text = ticketvaluetext(value);
            if (key == "proxy")
                text = rewriteproxy(text, conv);
            entries.set(lower(key), std::move(text));
        }
    }
    if (addl)
        for (const auto &[key, value] : *addl)
            entries.set(lower(key), value);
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
    // Everything after the first "=": a program path may itself hold "=".
    auto eq = output.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string line = output.substr(eq + 1);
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
