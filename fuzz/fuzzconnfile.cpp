// Builds a connection file from a ticket, a proxy redirect table and additional parameters, all made from the
// input, and reads it back with GLib's key-file parser, as the viewer does: the viewer must get exactly the
// entries Kelmora meant (same keys, same values, nothing injected), the proxy as redirected, and the debug
// text must hide the password.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include "desktops/connfile.h"

namespace {

using kelmora::ConnEntries;
using Json = nlohmann::ordered_json;

// A broken expectation names itself before the fuzzer records the input.
#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok);                                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

std::string lower(const std::string &s) { return QString::fromStdString(s).toLower().toStdString(); }

// Keys the key-file parser reads back as themselves.
bool plainkey(const std::string &k) {
    if (k.empty())
        return false;
    for (unsigned char c : k)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

std::string utf8(const std::string &s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size())).toStdString();
}

const char *const keys[] = {"proxy", "password", "host", "tls-port", "port", "type", "ca", "host-subject",
                            "delete-this-file", "title", "secure-attention", "release-cursor", "PROXY", "Password"};
const char *const hosts[] = {"pve1:3128", "PVE1:3128", "pve2:3128", "[::1]:3128", ""};

std::string anykey(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return keys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(keys) - 1)];
    return in.ConsumeRandomLengthString(64);
}

std::string anytext(FuzzedDataProvider &in) {
    if (in.ConsumeBool())
        return std::string("http://") + hosts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(hosts) - 1)];
    return in.ConsumeRandomLengthString(4096);
}

Json anyvalue(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return in.ConsumeIntegral<int>();
    case 1:
        return in.ConsumeFloatingPoint<double>();
    case 2:
        return in.ConsumeBool();
    case 3:
        return nullptr;
    case 4:
        return Json::array({utf8(anytext(in)), in.ConsumeIntegral<short>()});
    default: {
        // Ticket texts from the cluster are UTF-8 (the JSON reader refuses anything else).
        return utf8(anytext(in));
    }
    }
}

using KV = std::vector<std::pair<std::string, std::string>>;

// What the viewer reads; nullopt when the whole file is refused.
std::optional<KV> readback(const std::string &text) {
    GKeyFile *kf = g_key_file_new();
    GError *err = nullptr;
    if (!g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, &err)) {
        g_error_free(err);
        g_key_file_free(kf);
        return std::nullopt;
    }
    gsize ngroups = 0;
    gchar **groups = g_key_file_get_groups(kf, &ngroups);
    check(ngroups == 1 && std::string(groups[0]) == "virt-viewer");
    g_strfreev(groups);
    KV out;
    gchar **names = g_key_file_get_keys(kf, "virt-viewer", nullptr, nullptr);
    for (gchar **k = names; names && *k; ++k) {
        gchar *v = g_key_file_get_string(kf, "virt-viewer", *k, &err);
        if (!v) {
            g_clear_error(&err);
            out.emplace_back(*k, "<unreadable>");
        } else {
            out.emplace_back(*k, v);
            g_free(v);
        }
    }
    g_strfreev(names);
    g_key_file_free(kf);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Json ticket = Json::object();
    for (int n = in.ConsumeIntegralInRange(0, 12); n > 0; --n) {
        std::string key = anykey(in);
        if (utf8(key) != key)
            continue; // JSON keys are UTF-8 too
        ticket[key] = anyvalue(in);
    }
    std::map<std::string, std::string> conv;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        conv[in.ConsumeBool() ? std::string(hosts[in.ConsumeIntegralInRange<std::size_t>(0, 3)])
                              : utf8(in.ConsumeRandomLengthString(32))] = utf8(in.ConsumeRandomLengthString(64));
    std::optional<kelmora::TextMap> addl;
    if (in.ConsumeBool()) {
        addl.emplace();
        for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
            // The configuration's texts are decoded, so they are UTF-8 as well.
            std::string key = lower(anykey(in));
            addl->set(utf8(key), utf8(in.ConsumeRandomLengthString(256)));
        }
    }

    const ConnEntries entries = kelmora::connentries(ticket, conv, addl);
    const std::optional<KV> read = readback(kelmora::conntext(entries));
    check(read.has_value());

    // Nothing the viewer reads was not meant, and every entry arrives unchanged. Backslashes pass as the key
    // file's escapes (a cluster writes its CA's line breaks as "\n" for the viewer to turn back), and the
    // key file drops blanks at a value's start, so such values are only checked to arrive under their key.
    auto asis = [](const std::string &v) {
        return v.find('\\') == std::string::npos && (v.empty() || !std::isspace(static_cast<unsigned char>(v[0])));
    };
    for (const auto &[key, value] : *read) {
        const std::string *meant = entries.find(key);
        check(meant && (!asis(*meant) || *meant == value));
    }
    check(read->size() == entries.size());
    for (const auto &[key, value] : entries) {
        check(plainkey(key));
        bool found = false;
        for (const auto &kv : *read)
            found = found || (kv.first == key && (!asis(value) || kv.second == value));
        check(found);
    }

    // The proxy is the redirected one, unless the configuration names its own.
    const std::string *proxy = entries.find("proxy");
    if (proxy && !(addl && addl->find("proxy"))) {
        std::string last;
        // The last proxy entry that can be written at all (one whose value, redirected, holds a NUL is left out).
        for (const auto &[key, value] : ticket.items()) {
            const std::string redirected = kelmora::rewriteproxy(kelmora::ticketvaluetext(value), conv);
            if (lower(key) == "proxy" && redirected.find('\0') == std::string::npos)
                last = redirected;
        }
        check(*proxy == last);
    }

    // The debug text never shows the password.
    const std::optional<KV> shown = readback(kelmora::conntextmasked(entries));
    check(shown.has_value());
    for (const auto &[key, value] : *shown)
        if (key == "password")
            check(value == "********");
    return 0;
}
