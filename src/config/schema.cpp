#include "config/schema.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "base/tr.h"
#include "config/devicekeys.h"
#include "platform/tls.h"

namespace kelmora {

namespace {

using Show = std::function<void(const std::string &)>;

// The first line of every message about the configuration's content.

bool issecret(const std::string &key) { return key == "token_value"; }

// A message box must stay readable: long values are cut, never inside a UTF-8 sequence.
std::string shown(const std::string &value) {
    constexpr std::size_t limit = 200;
    if (value.size() <= limit)
        return value;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return value.substr(0, cut) + "...";
}

// Reads keys of one section by type; the first malformed value is refused with its message.
struct Reader {
    const IniConfig &config;
    const Show &notice;
    Failure failure; // why the load stopped, once a read has returned false

    // Stops the load; the text is the whole message for the user.
    bool fail(std::string message) {
        failure = Failure(FailureKind::Config, std::move(message));
        return false;
    }
    bool refuse(const std::string &section, const std::string &key, const std::string &value, const Failure &why) {
        return fail(malformedmessage(section, key, value, why));
    }

    // Present and expanded; false after a refusal, `out` none when absent.
    bool text(const std::string &section, const std::string &key, std::optional<std::string> &out) {
        if (!haskey(config, section, key))
            return true;
        auto v = getvalue(config, section, key);
        if (!v)
            return refuse(section, key, *rawvalue(config, section, key), v.failure);
        out = std::move(*v);
        return true;
    }
    bool text(const std::string &section, const std::string &key, std::string &out) {
        std::optional<std::string> v;
        if (!text(section, key, v))
            return false;
        if (v)
            out = std::move(*v);
        return true;
    }
    bool boolean(const std::string &section, const std::string &key, bool &out) {
        std::optional<std::string> v;
        if (!text(section, key, v))
            return false;
        if (!v)
            return true;
        const auto b = toboolean(*v);
        if (!b)
            return refuse(section, key, *v, b.failure);
        out = *b;
        return true;
    }
    bool integer(const std::string &section, const std::string &key, std::optional<long long> &out) {
        std::optional<std::string> v;
        if (!text(section, key, v))
            return false;
        if (!v)
            return true;
        const auto n = tointeger(*v);
        if (!n)
            return refuse(section, key, *v, n.failure);
        out = *n;
        return true;
    }
    // Taken only when something exists there; otherwise the field keeps its default, silently.
    bool path(const std::string &section, const std::string &key, std::optional<std::string> &out) {
        std::optional<std::string> v;
        if (!text(section, key, v))
            return false;
        if (v && QFileInfo::exists(QString::fromStdString(*v)))
            out = std::move(*v);
        return true;
    }
};

// A duration: a whole number of seconds, or with one unit "s", "m", "h" or "d" ("7d"); at most 366 days.
std::optional<long long> toduration(const std::string &value) {
    std::string digits = trimbytes(value, " \t");
    long long unit = 1;
    if (!digits.empty() && std::string("smhdSMHD").find(digits.back()) != std::string::npos) {
        const char u = static_cast<char>(std::tolower(static_cast<unsigned char>(digits.back())));
        unit = u == 'd' ? 86400 : u == 'h' ? 3600 : u == 'm' ? 60 : 1;
        digits = trimbytes(digits.substr(0, digits.size() - 1), " \t");
    }
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long n = std::stoll(digits) * unit;
    if (n > 366LL * 86400)
        return std::nullopt;
    return n;
}

Failure badport(const std::string &why) { return configfailure("ValueError", why); }

// A port of the host pool: 1 to 65535, anything else could only fail later with a confusing error.
std::optional<int> portnumber(long long n) {
    if (n < 1 || n > 65535)
        return std::nullopt;
    return static_cast<int>(n);
}

// A port from JSON: a number (a fraction cut toward zero) or a text holding a decimal integer.
std::optional<int> jsonport(const nlohmann::ordered_json &v) {
    if (v.is_number_unsigned())
        return v.get<unsigned long long>() > 65535u ? std::nullopt : portnumber(v.get<long long>());
    if (v.is_number_integer())
        return portnumber(v.get<long long>());
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        return std::isfinite(d) && d >= 1 && d <= 65535 ? std::optional<int>(static_cast<int>(d)) : std::nullopt;
    }
    if (v.is_string()) {
        const auto n = tointeger(v.get<std::string>());
        return n ? portnumber(*n) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<nlohmann::ordered_json> parsejson(const std::string &text, Failure &failure) {
    std::string error;
    std::optional<nlohmann::ordered_json> value = parsejsonbounded(text, &error);
    if (!value)
        failure = configfailure("JSONDecodeError", error);
    return value;
}

// tls_ca and tls_fingerprint: a file that holds CA certificates, a list of well-formed fingerprints, and
// certificate checks left on (trusting a certificate while accepting any would be a contradiction).
bool readtrust(Reader &r, const std::string &section, const std::string &name, HostGroup &group) {
    std::optional<std::string> ca, fingerprints;
    if (!r.text(section, "tls_ca", ca) || !r.text(section, "tls_fingerprint", fingerprints))
        return false;
    if (ca) {
        // Kept absolute: a relative path means the working directory at start-up, also later.
        const std::string path = QFileInfo(QString::fromStdString(*ca)).absoluteFilePath().toStdString();
        if (ca->empty())
            return r.refuse(section, "tls_ca", *ca, configfailure("ValueError", "no file named"));
        if (auto problem = loadcafile(path))
            return r.refuse(section, "tls_ca", *ca, configfailure("ValueError", *problem));
        group.tls_ca = path;
    }
    if (fingerprints) {
        auto parsed = parsefingerprints(*fingerprints);
        if (!parsed)
            return r.refuse(section, "tls_fingerprint", *fingerprints,
                            configfailure("ValueError", "not a SHA-256 fingerprint: 32 hexadecimal pairs joined by "
                                                        "colons (AB:CD:...), several separated by commas"));
        group.tls_fingerprint = std::move(*parsed);
    }
    if (!group.verify_ssl && (ca || fingerprints))
        return r.refuse(section, "tls_verify", *rawvalue(r.config, section, "tls_verify"),
                        configfailure("ValueError", "host group \"" + name + "\" sets `" +
                                                        (ca ? "tls_ca" : "tls_fingerprint") +
                                                        "`, which needs certificate checks; remove one of the two"));
    return true;
}

// The group's device and screen policy. A value the viewer would misread is refused here, where the
// administrator sees section and key, rather than left to a viewer that ignores it silently.
bool readdevices(Reader &r, const std::string &section, DevicePolicy &d) {
    auto bad = [&](const std::string &key, const std::string &value, const std::string &why) {
        return r.refuse(section, key, value, configfailure("ValueError", why));
    };
    std::optional<std::string> usb, filter, monitors, hotkeys;
    if (!r.text(section, "usb", usb) || !r.text(section, "usb_auto_filter", filter) ||
        !r.text(section, "monitors", monitors) || !r.text(section, "kiosk_hotkeys_off", hotkeys))
        return false;
    if (usb) {
        const std::string v = lowerascii(trimbytes(*usb, " \t"));
        if (v != "off" && v != "auto" && v != "manual")
            return bad("usb", *usb, "expected off, auto or manual");
        d.usb = v;
    }
    if (filter) {
        if (auto problem = usbfilterproblem(*filter))
            return bad("usb_auto_filter", *filter, *problem);
        // The filter only picks the devices that connect by themselves; alone it would promise a block it
        // does not make.
        if (d.usb != "auto")
            return bad("usb_auto_filter", *filter, "the filter picks the devices that connect by themselves and "
                                                   "needs `usb = auto` in the same group");
        d.usb_auto_filter = *filter;
    }
    if (haskey(r.config, section, "smartcard")) {
        bool on = false;
        if (!r.boolean(section, "smartcard", on))
            return false;
        d.smartcard = on;
    }
    if (monitors) {
        std::string why;
        auto list = parsemonitors(*monitors, why);
        if (!list)
            return bad("monitors", *monitors, why);
        d.monitors = std::move(*list);
    }
    if (haskey(r.config, section, "clipboard")) {
        bool on = false;
        if (!r.boolean(section, "clipboard", on))
            return false;
        d.clipboard = on;
    }
    if (!r.boolean(section, "kiosk_escape_keys", d.kiosk_escape_keys))
        return false;
    if (hotkeys) {
        std::string why;
        auto list = parsehotkeylist(*hotkeys, why);
        if (!list)
            return bad("kiosk_hotkeys_off", *hotkeys, why);
        d.kiosk_hotkeys_off = std::move(*list);
    }
    return true;
}

// auth_sso, sso_port and sso_max_age. The realm is auth_backend; a token and single sign-on exclude each other,
// since a group that holds both would never show which one it uses.
bool readsignon(Reader &r, const std::string &section, HostGroup &group) {
    auto bad = [&](const std::string &key, const std::string &value, const std::string &why) {
        return r.refuse(section, key, value, configfailure("ValueError", why));
    };
    std::optional<long long> port;
    std::optional<std::string> maxage;
    if (!r.boolean(section, "auth_sso", group.auth_sso) || !r.integer(section, "sso_port", port) ||
        !r.text(section, "sso_max_age", maxage))
        return false;
    if (port) {
        // 0 would mean "any port", which is the default; ports below 1024 need privileges a user lacks.
        if (*port < 1024 || *port > 65535)
            return bad("sso_port", std::to_string(*port), "the loopback port lies between 1024 and 65535");
        group.sso_port = static_cast<int>(*port);
    }
    if (maxage) {
        const auto seconds = toduration(*maxage);
        if (!seconds || *seconds < 60)
            return bad("sso_max_age", *maxage,
                       "expected a duration of at least a minute: seconds, or a number with m, h or d (12h)");
        group.sso_max_age = *seconds;
    }
    if (group.auth_sso && (group.backend == "pve" || group.backend == "pam" || group.backend.empty()))
        return bad("auth_sso", *rawvalue(r.config, section, "auth_sso"),
                   "single sign-on needs `auth_backend` to name the cluster's OpenID Connect realm, not \"" +
                       group.backend + "\"");
    if (group.auth_sso && istokenlogin(group))
        return bad("auth_sso", *rawvalue(r.config, section, "auth_sso"),
                   "the group also holds an API token; a group signs in one way, so remove one of the two");
    return true;
}

bool readgroup(Reader &r, const std::string &section, const std::string &name, HostGroup &group) {
    if (!r.text(section, "auth_backend", group.backend) || !r.text(section, "user", group.user) ||
        !r.text(section, "token_name", group.token_name) || !r.text(section, "token_value", group.token_value) ||
        !r.boolean(section, "auth_totp", group.totp) || !r.boolean(section, "tls_verify", group.verify_ssl) ||
        !readtrust(r, section, name, group) || !r.text(section, "pwresetcmd", group.pwresetcmd) ||
        !r.integer(section, "auto_vmid", group.auto_vmid) || !readdevices(r, section, group.devices) ||
        !readsignon(r, section, group))
        return false;
    if (haskey(r.config, section, "knock_seq")) {
        const auto v = getvalue(r.config, section, "knock_seq");
        Failure failure = v.failure;
        std::optional<nlohmann::ordered_json> parsed = v ? parsejson(*v, failure) : std::nullopt;
        if (parsed)
            group.knock_seq = std::move(*parsed);
        else
            r.notice(fill(translate("Configuration", "Knock sequence not valid JSON, skipping!\n{error_full}"),
                          {{"error_full", error_full(failure)}}));
    }
    return true;
}

bool singlegroup(Reader &r, Settings &s) {
    HostGroup &group = s.hosts.set("DEFAULT", HostGroup{});
    if (!hassection(r.config, "Hosts")) {
        return r.fail(unreadable() + translate("Configuration", "No `Hosts` section defined!"));
    }
    for (const auto &host : keysof(r.config, "Hosts")) {
        std::optional<long long> n;
        if (!r.integer("Hosts", host, n))
            return false;
        const auto port = portnumber(*n);
        if (!port)
            return r.refuse("Hosts", host, std::to_string(*n), badport("a port lies between 1 and 65535"));
        HostPoolEntry entry;
        entry.host = host;
        entry.port = *port;
        group.hostpool.push_back(std::move(entry));
    }
    return readgroup(r, "Authentication", "DEFAULT", group);
}

bool ishostgroup(const std::string &section) { return section.rfind("Hosts.", 0) == 0; }

bool multigroup(Reader &r, Settings &s) {
    bool first = true;
    const std::vector<std::string> sections = sectionnames(r.config);
    // Groups are large records: room for all at once spares moving every one of them at each doubling.
    s.hosts.reserve(s.hosts.size() +
                    static_cast<std::size_t>(std::count_if(sections.begin(), sections.end(), ishostgroup)));
    for (const auto &section : sections) {
        if (!ishostgroup(section))
            continue;
        const std::string name = section.substr(6);
        if (first)
            s.current_hostset = name;
        first = false;
        HostGroup &group = s.hosts.set(name, HostGroup{});

        const auto v = getvalue(r.config, section, "hostpool");
        Failure failure = v.failure;
        const std::optional<nlohmann::ordered_json> pool = v ? parsejson(*v, failure) : std::nullopt;
        if (!pool) {
            return r.fail(
                fill(translate("Configuration", "Error: could not parse hostpool in section {section}:\n{error_full}"),
                     {{"section", section}, {"error_full", error_full(failure)}}));
        }
        if (!pool->is_object())
            return r.refuse(section, "hostpool", *v, badport("hostpool must be a JSON object of host names and ports"));
        for (const auto &[host, port] : pool->items()) {
            const auto p = jsonport(port);
            if (!p)
                return r.refuse(section, "hostpool", *v,
                                badport("the port of host \"" + host +
                                        "\" is no number between 1 and 65535: " + shown(port.dump())));
            HostPoolEntry entry;
            entry.host = host;
            entry.port = *p;
            group.hostpool.push_back(std::move(entry));
        }
        if (!readgroup(r, section, name, group))
            return false;
    }
    return true;
}

} // namespace

std::string malformedmessage(const std::string &section, const std::string &key, const std::string &value,
                             const Failure &failure) {
    // A token's value never reaches the screen, not even the part quoted by an expansion failure.
    if (issecret(key))
        return unreadable() +
               fill(translate("Configuration", "Bad value (hidden) of `{key}` in section `{section}`!\n{error}"),
                    {{"key", key}, {"section", section}, {"error", failure.cause}});
    //: {value} is the value as written, {error_full} what is wrong with it; both shown as they are.
    return unreadable() +
           fill(translate("Configuration", "Bad value \"{value}\" of `{key}` in section `{section}`!\n{error_full}"),
                {{"value", shown(value)}, {"key", key}, {"section", section}, {"error_full", error_full(failure)}});
}

Result<Done> applyschema(const IniConfig &config, Settings &s, const Show &notice) {
    Reader r{config, notice, {}};
    if (!hassection(config, "General")) {
        r.fail(unreadable() + translate("Configuration", "No `General` section defined!"));
        return Result<Done>::fail(r.failure);
    }
    const std::string g = "General";
    if (!r.text(g, "title", s.title) || !r.text(g, "theme", s.theme) || !r.path(g, "icon", s.icon) ||
        !r.path(g, "logo", s.imagefile) || !r.boolean(g, "kiosk", s.kiosk) ||
        !r.boolean(g, "viewer_kiosk", s.viewer_kiosk) || !r.boolean(g, "fullscreen", s.fullscreen) ||
        !r.boolean(g, "inidebug", s.inidebug) || !r.text(g, "guest_type", s.guest_type) ||
        !r.boolean(g, "show_reset", s.show_reset) || !r.integer(g, "window_width", s.width) ||
        !r.integer(g, "window_height", s.height))
        return Result<Done>::fail(r.failure);
    {
        std::optional<std::string> age;
        if (!r.text(g, "config_max_age", age))
            return Result<Done>::fail(r.failure);
        if (age) {
            const auto seconds = toduration(*age);
            if (!seconds) {
                r.refuse(g, "config_max_age", *age,
                         configfailure("ValueError", "not a duration (a whole number of seconds, or with s, m, h or "
                                                     "d such as 7d; at most 366d)"));
                return Result<Done>::fail(r.failure);
            }
            s.config_max_age = *seconds;
        }
    }

    if (!(hassection(config, "Authentication") ? singlegroup(r, s) : multigroup(r, s)))
        return Result<Done>::fail(r.failure);
    if (s.hosts.empty()) {
        //: The section names are written as they stand in the file; {name} here is part of the section's name.
        r.fail(unreadable() + translate("Configuration", "No host group defined! Add the sections `Authentication` and "
                                                         "`Hosts`, or a section `Hosts.{name}` per group."));
        return Result<Done>::fail(r.failure);
    }

    // Read in place: these sections may hold hundreds of thousands of keys.
    using Put = std::function<void(std::string_view key, std::string_view raw, std::string value)>;
    auto readall = [&](const std::string &section, const Put &put) {
        return eachitem(config, section, [&](std::string_view key, std::string_view raw) {
            auto v = expandvalue(config, section, key, raw);
            if (!v)
                return r.refuse(section, std::string(key), std::string(raw), v.failure);
            put(key, raw, std::move(*v));
            return true;
        });
    };
    if (!readall("SpiceProxyRedirect", [&](std::string_view key, std::string_view, std::string to) {
            s.spiceproxy_conv[std::string(key)] = to;
        }))
        return Result<Done>::fail(r.failure);
    if (const IniSection *addl = config.section("AdditionalParameters")) {
        // The settings share the parsed section as long as every value reads as it stands, which is the rule
        // for large sections; from the first that does not (an expansion, a key of DEFAULT) they get their own.
        const TextMap &parsed = addl->items;
        std::optional<TextMap> own;
        std::size_t same = 0;
        const bool read =
            readall("AdditionalParameters", [&](std::string_view key, std::string_view raw, std::string v) {
                if (!own && same < parsed.size() && v == raw) {
                    ++same;
                    return;
                }
                if (!own) {
                    own.emplace(parsed.source());
                    own->reserve(parsed.size() + config.defaults.items.size());
                    for (std::size_t i = 0; i < same; ++i)
                        own->set(parsed.keyat(i), parsed.valueat(i));
                }
                own->set(key, v);
            });
        if (!read)
            return Result<Done>::fail(r.failure);
        s.addl_params = own ? std::move(*own) : parsed;
    }
    return Result<Done>::ok({});
}

std::string unreadable() { return translate("Configuration", "Unable to read supplied configuration:\n"); }

} // namespace kelmora
