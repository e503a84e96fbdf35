#include "app/check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

#include "base/json.h"
#include "base/redact.h"
#include "base/secretargs.h"
#include "base/settings.h"
#include "base/text.h"
#include "cluster/auth.h"
#include "cluster/client.h"
#include "cluster/signin.h"
#include "config/devicekeys.h"
#include "config/keptconfig.h"
#include "config/loadconfig.h"
#include "desktops/connfile.h"
#include "desktops/devices.h"
#include "desktops/inventory.h"
#include "desktops/viewer.h"
#include "platform/curlapi.h"
#include "platform/http.h"
#include "platform/loopback.h"
#include "platform/pathsearch.h"
#include "platform/process.h"
#include "platform/tcpcheck.h"

#ifndef _WIN32
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn.h"
#include <sys/socket.h>
#include <sys/utsname.h>
#else
#include <QElapsedTimer>
#include <QProcess>
#include <QSaveFile>
#include <QSysInfo>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winlib.h"
#endif

// The build names the version (CMakeLists.txt); a build that compiles this file otherwise still says something.
#ifndef KELMORA_VERSION
#define KELMORA_VERSION "unknown"
#endif

namespace kelmora {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
    return text;
}

std::string firstline(const std::string &text) { return text.substr(0, text.find('\n')); }

// The part of a failure text after "{host} port {port}: ", which the row already names.
std::string cause(const std::string &text, const std::string &host, int port) {
    const std::string line = firstline(text);
    const std::string prefix = hostprefix(host, port);
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

struct Rows {
    std::vector<CheckRow> rows;
    const std::function<void(const CheckRow &)> &progress;
    void add(Verdict v, std::string what, std::string detail, std::string advice = {}) {
        // A detail may quote a server (a reason phrase, a message): no credential it echoes, and no control
        // character that would forge a line of the table, is written. Failures and warnings keep their advice.
        const bool advised = v == Verdict::Fail || v == Verdict::Warn;
        rows.push_back(CheckRow{v, escapecontrols(redact(what)), escapecontrols(redact(detail), true),
                                advised ? escapecontrols(redact(advice)) : ""});
        if (progress)
            progress(rows.back());
    }
};

// A name lookup that cannot hold the check: a resolver that does not answer is left behind after the limit.
std::optional<std::string> resolve(const std::string &host, long limit_ms, std::string &why) {
#ifdef _WIN32
    // Winsock before the first lookup; libcurl starts it too, but only once the rows after this one need it.
    static const bool winsock = [] {
        WSADATA wsa;
        return ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!winsock) {
        why = "the network could not be started";
        return std::nullopt;
    }
#endif
    struct Shared {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        int status = 0;
        std::string address;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::string address;
        if (status == 0 && found) {
            char text[NI_MAXHOST] = {};
            if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                address = text;
        }
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard lock(shared->m);
        shared->status = status;
        shared->address = address;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->m);
    if (!shared->done.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return shared->finished; })) {
        why = "no answer from the resolver within " + ms(static_cast<double>(limit_ms) / 1000);
        return std::nullopt;
    }
    if (shared->status != 0) {
#ifdef _WIN32
        why = ::gai_strerrorA(shared->status);
#else
        why = ::gai_strerror(shared->status);
#endif
        return std::nullopt;
    }
    return shared->address;
}

const char *const trustadvice =
    "trust the cluster's certificate: set `tls_ca` to the cluster's pve-root-ca.pem (in /etc/pve/ on every node), "
    "or put the fingerprint shown into `tls_fingerprint` of this group";

std::string trustname(const HostGroup &g) {
    if (!g.verify_ssl)
        return "not checked (tls_verify = no)";
    std::string how;
    if (g.tls_ca)
        how = "tls_ca";
    if (!g.tls_fingerprint.empty())
        how += std::string(how.empty() ? "" : " or ") + "tls_fingerprint";
    return "trusted (" + (how.empty() ? std::string("the system's CAs") : how) + ")";
}

struct HostOutcome {
    bool api = false; // the API answered, so logging in there makes sense
};

// Hosts checked at once: enough for a large pool of silent hosts, few enough for any machine and network.
constexpr std::size_t hostsatonce = 16;

HostOutcome checkhost(Rows &out, const std::string &group, const HostGroup &g, const HostPoolEntry &entry,
                      const CheckLimits &limits) {
    HostOutcome outcome;
    const std::string &host = entry.host;
    const int port = entry.port.value_or(8006);
    const std::string at = "[" + group + "] " + bracketed(host) + ":" + std::to_string(port);

    std::string why;
    auto started = Clock::now();
    const auto address = resolve(host, limits.resolve_ms, why);
    if (!address) {
#ifdef _WIN32
        const char *const hostsfile = "C:\\Windows\\System32\\drivers\\etc\\hosts";
#else
        const char *const hostsfile = "/etc/hosts";
#endif
        out.add(Verdict::Fail, at + " name", "does not resolve: " + why,
                std::string("make the name resolve on this machine (DNS or ") + hostsfile +
                    "), or write the host's address into the configuration");
        return outcome;
    }
    out.add(Verdict::Ok, at + " name", *address == host ? "is an address" : "resolves to " + *address);

    started = Clock::now();
    if (auto refused = tcpcheck(host, port, limits.connect_ms)) {
        const bool timeout = refused->kind == FailureKind::ConnectTimeout;
        out.add(Verdict::Fail, at + " TCP", cause(refused->text, host, port),
                timeout ? "nothing answers: the host is down, or a firewall between this machine and the host drops "
                          "the port"
                        : "the host answers but takes no connection on this port: check the port (a node's API is "
                          "on 8006) and that pveproxy runs");
        return outcome;
    }
    out.add(Verdict::Ok, at + " TCP", "connected in " + ms(since(started)));

    HttpRequest rq;
    rq.url = "https://" + bracketed(host) + ":" + std::to_string(port) + "/api2/json/version";
    rq.verify = g.verify_ssl;
    rq.cainfo = g.tls_ca.value_or("");
    rq.fingerprints = g.tls_fingerprint;
    rq.connect_ms = limits.connect_ms;
    rq.read_ms = limits.answer_ms;
    rq.total_ms = limits.connect_ms + limits.answer_ms;
    rq.maxbytes = 1 << 20;
    rq.notecertificate = true; // shown whatever the group trusts, ready for `tls_fingerprint`
    HttpClient client;
    started = Clock::now();
    auto answer = client.perform(rq);
    const double took = since(started);
    const bool handshake = answer || answer.failure.kind == FailureKind::ReadTimeout;
    const std::string fingerprint = client.certificate();
    const std::string shows = fingerprint.empty() ? "" : "; certificate SHA-256 " + fingerprint;
    if (!handshake) {
        const std::string text = cause(answer.failure.text, host, port);
        const bool certificate = text.find("certificate") != std::string::npos;
        out.add(Verdict::Fail, at + " TLS", text + shows,
                certificate ? trustadvice
                            : "the port takes connections but no TLS handshake finishes: is it the API port (8006) "
                              "of a Proxmox VE node?");
        return outcome;
    }
    out.add(Verdict::Ok, at + " TLS", trustname(g) + shows);

    if (!answer) {
        out.add(Verdict::Fail, at + " API", cause(answer.failure.text, host, port),
                "the node takes connections but does not answer: check pveproxy and pvedaemon on it");
        return outcome;
    }
    if (answer->status == 401) {
        out.add(Verdict::Ok, at + " API",
                "answers `version` with 401 until logged in, as a Proxmox VE node does (" + ms(took) + ")");
        outcome.api = true;
        return outcome;
    }
    if (answer->status == 200) {
        auto body = readanswer(*answer, false, hostprefix(host, port));
        if (body && body->is_object() && body->contains("version")) {
            out.add(Verdict::Ok, at + " API", "version " + fieldtext(*body, "version") + " (" + ms(took) + ")");
            outcome.api = true;
            return outcome;
        }
    }
    out.add(Verdict::Fail, at + " API",
            "`version` answered HTTP " + std::to_string(answer->status) +
                (answer->reason.empty() ? "" : " " + answer->reason),
            "this port does not answer as a Proxmox VE API: check the host and the port (8006)");
    return outcome;
}

// Where the viewer's SPICE proxy is for each node of the offered desktops: port 3128 of the node, after
// [SpiceProxyRedirect].
void checkproxies(Rows &out, const std::string &group, const std::vector<std::string> &nodes, const Settings &s,
                  const CheckLimits &limits) {
    for (const std::string &node : nodes) {
        OrderedMap<std::string> entries;
        entries.set("proxy", rewriteproxy("http://" + node + ":3128", s.spiceproxy_conv));
        const auto target = viewertarget(entries);
        const std::string what = "[" + group + "] SPICE proxy of node " + node;
        if (!target) {
            out.add(Verdict::Fail, what, "the proxy address " + *entries.find("proxy") + " cannot be read",
                    "fix the entry for " + node + ":3128 in [SpiceProxyRedirect]");
            continue;
        }
        const std::string place = bracketed(target->first) + ":" + std::to_string(target->second);
        const auto started = Clock::now();
        if (auto refused = tcpcheck(target->first, target->second, limits.connect_ms))
            out.add(Verdict::Fail, what, place + ": " + cause(refused->text, target->first, target->second),
                    "the viewer connects to the node's SPICE proxy on port 3128: open that port from this machine "
                    "(firewall), make the node's name resolve here, or map it in [SpiceProxyRedirect]");
        else
            out.add(Verdict::Ok, what, place + " takes connections (" + ms(since(started)) + ")");
    }
}

// A kiosk's automatic connection: the desktop must be among those the token is offered (as Kelmora looks for
// it), a virtual machine (a container gives a text console, not a desktop) with a SPICE display. Only reads: the
// status read tells whether the display speaks SPICE, without asking for a ticket.
void checkautovmid(Rows &out, const std::string &group, long long vmid, ApiSession &session, const Settings &s) {
    const std::string id = std::to_string(vmid);
    const std::string what = "[" + group + "] auto_vmid " + id;
    // The whole records, as Kelmora reads them before it connects.
    auto offered = getvms(session, s.guest_type, false);
    if (!offered) {
        out.add(Verdict::Fail, what, "the desktops cannot be listed: " + firstline(offered.failure.text),
                "see the token's check above");
        return;
    }
    const Json *guest = nullptr;
    for (const auto &rec : *offered)
        if (guestvmid(rec) == vmid) {
            guest = &rec;
            break;
        }
    if (!guest) {
        // Why not: the cluster's own list says whether the token sees the guest at all.
        std::string why = "the token does not see guest " + id;
        std::string advice = "set `auto_vmid` to a desktop the token sees, or give the token's user VM.Audit, "
                             "VM.Console and VM.PowerMgmt on guest " + id +
                             " (the role PVEVMUser has them; with privilege separation the token too)";
        auto all = getresources(session, "vm");
        auto nodes = getresources(session, "node");
        if (all && all->is_array())
            for (const auto &rec : *all) {
                if (guestvmid(rec) != vmid)
                    continue;
                const std::string node = fieldtext(rec, "node");
                bool online = false;
                if (nodes && nodes->is_array())
                    for (const auto &n : *nodes)
                        online = online || (fieldtext(n, "node") == node && fieldtext(n, "status") == "online");
                if (rec.contains("template") && fieldtext(rec, "template") == "1") {
                    why = "guest " + id + " is a template, which cannot be started or connected to";
                    advice = "set `auto_vmid` to a desktop cloned from the template, not to the template itself";
                } else if (!online) {
                    why = "guest " + id + " is on node " + node + ", which is not online";
                    advice = "bring node " + node + " back into the cluster, or move the desktop to a node that is "
                             "online";
                } else if (s.guest_type != "both" && fieldtext(rec, "type") != s.guest_type) {
                    why = "guest " + id + " is of type " + fieldtext(rec, "type") + ", and `guest_type` is " +
                          s.guest_type;
                    advice = "set `auto_vmid` to a guest of type " + s.guest_type + ", or change `guest_type`";
                } else {
                    why = "guest " + id + " is not offered";
                }
                break;
            }
        out.add(Verdict::Fail, what, why, advice);
        return;
    }
    const std::string node = fieldtext(*guest, "node"), name = fieldtext(*guest, "name");
    const std::string type = fieldtext(*guest, "type");
    const std::string shown = id + (name.empty() ? "" : " (" + name + ")") + " on node " + node;
    if (type != "qemu") {
        out.add(Verdict::Fail, what, "guest " + shown + " is a container: it offers a text console, not a SPICE desktop",
                "set `auto_vmid` to a virtual machine whose display is SPICE (qxl)");
        return;
    }
    auto status = getstatus(session, node, type, id);
    if (!status) {
        out.add(Verdict::Fail, what, "the status of VM " + shown + " cannot be read: " + firstline(status.failure.text),
                "give the token's user VM.Audit on the desktop (the role PVEVMUser has it)");
        return;
    }
    if (fieldtext(*status, "spice") != "1") {
        out.add(Verdict::Fail, what, "VM " + shown + " has no SPICE display",
                "set the VM's display to SPICE (qxl) in Proxmox VE: Hardware, Display");
        return;
    }
    out.add(Verdict::Ok, what, "VM " + shown + " is offered, with a SPICE display");
}

// ---- Devices and screens: the viewer keys a configuration asks for, judged as the viewer reads them.

// Keys the viewer reads from the [virt-viewer] group of a connection file.
const std::vector<std::string> &viewerfilekeys() {
    static const std::vector<std::string> keys = {
        "type",          "host",          "port",          "tls-port",         "unix-path",
        "username",      "password",      "disable-channels", "tls-ciphers",   "ca",
        "host-subject",  "fullscreen",    "title",         "toggle-fullscreen", "release-cursor",
        "zoom-in",       "zoom-out",      "zoom-reset",    "secure-attention", "usb-device-reset",
        "smartcard-insert", "smartcard-remove", "enable-smartcard", "enable-usbredir", "color-depth",
        "disable-effects", "enable-usb-autoshare", "usb-filter", "proxy",       "version",
        "versions",      "newer-version-url", "secure-channels", "delete-this-file"};
    return keys;
}

// Spellings seen in the field for keys the viewer spells otherwise.
std::optional<std::string> meantkey(const std::string &key) {
    static const std::map<std::string, std::string> meant = {
        {"usb-autoshare", "enable-usb-autoshare"}, {"usb-auto-share", "enable-usb-autoshare"},
        {"enable-usb-auto-share", "enable-usb-autoshare"}, {"usbredir", "enable-usbredir"},
        {"enable-usb-redir", "enable-usbredir"}, {"usb-redirection", "enable-usbredir"},
        {"enable-usb", "enable-usbredir"}, {"smartcard", "enable-smartcard"},
        {"enable-smartcards", "enable-smartcard"}, {"usbfilter", "usb-filter"},
        {"usb-filters", "usb-filter"}, {"full-screen", "fullscreen"}, {"delete-file", "delete-this-file"}};
    auto it = meant.find(key);
    return it == meant.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// [AdditionalParameters] goes into every connection file as written; a key the viewer ignores or cannot parse is
// a policy that silently does nothing.
void checkviewerkeys(Rows &out, const Settings &s) {
    if (s.addl_params)
        for (const auto &[k, v] : *s.addl_params) {
            const std::string key(k), value(v);
            const std::string what = "[AdditionalParameters] " + key;
            const auto &known = viewerfilekeys();
            if (key == "disable-channels") {
                out.add(Verdict::Warn, what, "the viewer reads `disable-channels` and then ignores it",
                        "remove it; to keep USB or smart cards away from the desktops set `usb = off` or "
                        "`smartcard = no` in the group");
            } else if (key == "monitor-mapping" || key == "share-clipboard") {
                const bool monitors = key == "monitor-mapping";
                out.add(Verdict::Warn, what,
                        "not a connection-file key: the viewer reads `" + key + "` only from its own settings file",
                        monitors ? "remove it and set `monitors` in the group (such as `monitors = 1,2`); the viewer "
                                   "places displays on monitors only in full-screen or kiosk mode"
                                 : "remove it and set `clipboard = yes` or `clipboard = no` in the group");
            } else if (auto meant = meantkey(key)) {
                out.add(Verdict::Warn, what, "the viewer knows no key `" + key + "` and ignores it",
                        "write `" + *meant + "` instead");
            } else if (std::find(known.begin(), known.end(), key) == known.end()) {
                out.add(Verdict::Warn, what, "the viewer knows no key `" + key + "` and ignores it",
                        "remove it, or correct its name (see the viewer's manual, CONNECTION FILE)");
            } else if (key == "usb-filter") {
                if (auto problem = usbfilterproblem(value))
                    out.add(Verdict::Warn, what, "the viewer cannot parse this filter: " + *problem,
                            "write rules class,vendor,product,version,allow joined by |, such as "
                            "0x03,-1,-1,-1,0|-1,-1,-1,-1,1; or set `usb_auto_filter` in the group, which is "
                            "checked when the configuration is read");
            }
        }
    for (const auto &[name, g] : s.hosts)
        if (g.devices.monitors && !g.devices.monitors->empty() && !s.fullscreen && !(s.kiosk && s.viewer_kiosk))
            out.add(Verdict::Warn, "[" + name + "] monitors",
                    "the viewer places displays on monitors only in full-screen or kiosk mode, and this "
                    "configuration starts it in a window",
                    "set `fullscreen = yes` in [General], or remove `monitors`");
}

// What each group's device policy hands the viewer, and where [AdditionalParameters] overrides it: both are read
// without a word of warning, so the one that loses is easily taken for the one in force.
void checkdevicepolicy(Rows &out, const Settings &s) {
    static const std::map<std::string, std::string> from = {{"enable-usbredir", "usb"},
                                                            {"enable-usb-autoshare", "usb"},
                                                            {"usb-filter", "usb_auto_filter"},
                                                            {"enable-smartcard", "smartcard"}};
    for (const auto &[name, g] : s.hosts) {
        const std::string what = "[" + name + "] devices";
        const OrderedMap<std::string> entries = policyentries(g.devices);
        const auto settings = viewersettingstext(g.devices);
        const std::vector<std::string> off = kioskhotkeysoff(g.devices);
        if (entries.empty() && !settings && off.empty())
            continue;
        std::string detail;
        auto part = [&](const std::string &text) { detail += (detail.empty() ? "" : "; ") + text; };
        if (!entries.empty()) {
            std::string list;
            for (const auto &[key, value] : entries)
                list += (list.empty() ? "" : ", ") + key + " = " + value;
            part("connection file: " + list);
        }
        if (settings) {
            std::string list = trimbytes(settings->substr(settings->find('\n') + 1), "\n");
            for (std::size_t at = 0; (at = list.find('\n', at)) != std::string::npos;)
                list.replace(at, 1, ", ");
            part("viewer settings: " + (list.empty() ? std::string("all monitors") : list));
        }
        if (!off.empty()) {
            std::string list;
            for (const std::string &key : off)
                list += (list.empty() ? "" : ", ") + key;
            part(std::string("hotkeys off in kiosk mode: ") + list +
                 (s.kiosk && s.viewer_kiosk ? "" : " (the viewer does not run in kiosk mode here)"));
        }
        out.add(Verdict::Ok, what, detail);
        if (!s.addl_params)
            continue;
        for (const auto &[key, value] : entries)
            if (auto over = s.addl_params->find(key); over && std::string(*over) != value)
                out.add(Verdict::Warn, what,
                        "[AdditionalParameters] sets `" + key + " = " + std::string(*over) + "`, which wins over `" +
                            from.at(key) + "` of the group (" + key + " = " + value + ")",
                        "remove `" + key + "` from [AdditionalParameters] or `" + from.at(key) +
                            "` from the group, so that one place decides");
    }
}

// Whether the connection file asks the viewer for smart cards: [AdditionalParameters] wins over the group.
bool wantssmartcard(const HostGroup &g, const Settings &s) {
    if (s.addl_params)
        if (auto v = s.addl_params->find("enable-smartcard"))
            return trimbytes(std::string(*v), " \t") == "1";
    return g.devices.smartcard.value_or(false);
}

// A smart card reaches a guest only through an emulated CCID reader fed by the SPICE smart card channel, which a
// cluster does not add by itself: the guest's `args` must hold all three parts.
std::optional<std::string> missingccid(const Json &config) {
    const std::string args = config.is_object() ? fieldtext(config, "args") : std::string();
    std::string missing;
    for (const char *part : {"usb-ccid", "ccid-card-passthru", "name=smartcard"})
        if (args.find(part) == std::string::npos)
            missing += std::string(missing.empty() ? "" : ", ") + part;
    if (missing.empty())
        return std::nullopt;
    return missing;
}

void checksmartcards(Rows &out, const std::string &group, const HostGroup &g, const Settings &s,
                     ApiSession &session) {
    if (!wantssmartcard(g, s))
        return;
    // Whole records: the summaries of the login check do not say which guests are virtual machines.
    auto guests = getvms(session, s.guest_type);
    if (!guests) {
        out.add(Verdict::Skip, "[" + group + "] smart cards", "not checked: " + firstline(guests.failure.text));
        return;
    }
    // One request per guest: enough of them to show a pattern, without holding a help desk for a large pool.
    constexpr std::size_t mostguests = 20;
    std::size_t asked = 0, left = 0;
    for (const auto &guest : *guests) {
        if (fieldtext(guest, "type") != "qemu")
            continue;
        if (asked == mostguests) {
            ++left;
            continue;
        }
        ++asked;
        const std::string node = fieldtext(guest, "node"), vmid = fieldtext(guest, "vmid");
        const std::string what = "[" + group + "] smart card for " + vmid +
                                 (fieldtext(guest, "name").empty() ? "" : " (" + fieldtext(guest, "name") + ")");
        auto config = guestconfig(session, node, vmid);
        if (!config) {
            out.add(Verdict::Skip, what,
                    config.failure.status == 403
                        ? "not checked: the token may not read the guest's configuration (VM.Audit)"
                        : "not checked: " + firstline(config.failure.text));
            continue;
        }
        if (auto missing = missingccid(*config))
            out.add(Verdict::Warn, what,
                    "the group asks for smart cards, and the guest has no CCID reader for them (its `args` lack " +
                        *missing + ")",
                    "as root@pam on a node: qm set " + vmid +
                        " --args '-device usb-ccid -chardev spicevmc,id=ccid,name=smartcard -device "
                        "ccid-card-passthru,chardev=ccid', then stop and start the guest; or set `smartcard = no`");
        else
            out.add(Verdict::Ok, what, "the guest has a CCID reader for SPICE smart cards");
    }
    if (left)
        out.add(Verdict::Skip, "[" + group + "] smart cards",
                "not checked for " + std::to_string(left) + " more virtual machines (the first " +
                    std::to_string(mostguests) + " were)");
}

void checktoken(Rows &out, const std::string &group, const HostGroup &g, const HostPoolEntry &entry, const Settings &s,
                const CheckLimits &limits) {
    const std::string userid = g.user + "@" + g.backend;
    const std::string what = "[" + group + "] token " + userid + "!" + *g.token_name;
    const Trust trust = trustfor(g);
    Credentials creds;
    creds.form = Credentials::Form::Token;
    creds.tokenname = *g.token_name;
    creds.tokenvalue = *g.token_value;
    const int port = entry.port.value_or(8006);
    auto session = opensession(entry.host, port, userid, trust, creds);
    if (!session) {
        std::string advice = "check `user`, `auth_backend` (the realm), `token_name` and `token_value`: the cluster "
                             "knows the token as user@realm!name";
        if (g.user.find('@') != std::string::npos)
            advice += "; `user` already holds a realm, and Kelmora adds @" + g.backend + " itself";
        const bool refused = session.failure.kind == FailureKind::AuthRejected;
        const std::string why = cause(session.failure.text, entry.host, port);
        out.add(Verdict::Fail, what,
                refused ? "refused by the cluster (HTTP " + std::to_string(session.failure.status) + ": " + why + ")"
                        : why,
                refused ? advice : "see the host's checks above");
        return;
    }
    auto guests = getvms(**session, s.guest_type, true);
    if (!guests) {
        out.add(Verdict::Fail, what, "logs in, but the desktops cannot be listed: " + firstline(guests.failure.text),
                "give the token's user VM.Audit on its desktops (the role PVEVMUser has it), and use --privsep 0 or "
                "give the token the same rights");
        return;
    }
    out.add(Verdict::Ok, what,
            "logs in at " + bracketed(entry.host) + ":" + std::to_string(port) + "; sees " +
                std::to_string(guests->size()) + (guests->size() == 1 ? " desktop" : " desktops"));
    if (g.auto_vmid && *g.auto_vmid != 0)
        checkautovmid(out, group, *g.auto_vmid, **session, s);
    // The viewer of a desktop connects to the SPICE proxy of the desktop's node.
    std::vector<std::string> names;
    for (const auto &guest : *guests) {
        const std::string node = fieldtext(guest, "node");
        if (!node.empty() && std::find(names.begin(), names.end(), node) == names.end())
            names.push_back(node);
    }
    checkproxies(out, group, names, s, limits);
    checksmartcards(out, group, g, s, **session);
}

// A group that signs in through its realm: the realm exists, is an OpenID Connect realm, and auth-url answers
// with an address (the browser is not opened, and the pending sign-in it makes is dropped by the cluster).
void checksignon(Rows &out, const std::string &group, const HostGroup &g, const HostPoolEntry &entry) {
    const std::string what = "[" + group + "] sign-in through realm " + g.backend;
    const int port = entry.port.value_or(8006);
    const Trust trust = trustfor(g);
    auto realms = getrealms(entry.host, port, trust);
    if (!realms) {
        out.add(Verdict::Fail, what, "the realms cannot be listed: " + cause(realms.failure.text, entry.host, port),
                "see the host's checks above");
        return;
    }
    const RealmInfo realm = realmin(*realms, g.backend);
    const std::string &type = realm.type;
    if (!realm.found) {
        out.add(Verdict::Fail, what, "the cluster has no realm \"" + g.backend + "\"",
                "set `auth_backend` to the id of the cluster's OpenID Connect realm (Datacenter, Permissions, "
                "Realms)");
        return;
    }
    if (type != "openid") {
        out.add(Verdict::Fail, what,
                "the realm is of type " + (type.empty() ? std::string("(none)") : type) + ", not openid",
                "single sign-on needs an OpenID Connect realm; for this realm remove `auth_sso`");
        return;
    }
    auto listener = LoopbackListener::open(g.sso_port.value_or(0));
    if (!listener) {
        out.add(Verdict::Fail, what, listener.failure.text,
                "set `sso_port` to a port no other program uses, or remove it to take any free port");
        return;
    }
    const std::string redirect = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/";
    auto address = openidauthurl(entry.host, port, trust, g.backend, redirect);
    if (!address) {
        out.add(Verdict::Fail, what, "auth-url fails: " + cause(address.failure.text, entry.host, port),
                "check the realm's issuer address, client ID and key on the cluster; the cluster must reach the "
                "identity provider");
        return;
    }
    // Only where the browser would go: the address's query holds the cluster's state, a secret.
    const std::string shownaddress = address->substr(0, address->find('?'));
    out.add(Verdict::Ok, what,
            "an openid realm; auth-url answers at " + bracketed(entry.host) + ":" + std::to_string(port) +
                " with the provider's address " + shownaddress + " (redirect " +
                (g.sso_port ? redirect : std::string("http://127.0.0.1:<any port>/")) + ")");
}

// The redirect targets are the proxies a password group's viewer would use; without them the nodes are known
// only after a login, which this check does not make with a person's password.
void checkredirects(Rows &out, const std::string &group, const Settings &s, const CheckLimits &limits) {
    if (s.spiceproxy_conv.empty()) {
        out.add(Verdict::Skip, "[" + group + "] SPICE proxy",
                "the nodes are known only after a login, and this check logs in with tokens only");
        return;
    }
    for (const auto &[from, to] : s.spiceproxy_conv) {
        OrderedMap<std::string> entries;
        entries.set("proxy", "http://" + to);
        const auto target = viewertarget(entries);
        const std::string what = "[" + group + "] SPICE proxy " + from + " -> " + to;
        if (!target) {
            out.add(Verdict::Fail, what, "cannot be read as host:port", "fix this entry of [SpiceProxyRedirect]");
            continue;
        }
        if (auto refused = tcpcheck(target->first, target->second, limits.connect_ms))
            out.add(Verdict::Fail, what, cause(refused->text, target->first, target->second),
                    "open this port from this machine (firewall), or fix the entry of [SpiceProxyRedirect]");
        else
            out.add(Verdict::Ok, what, "takes connections");
    }
}

// The viewer's answer to --version: its first line, read up to a bound, within a time limit. A viewer that floods
// its output is read no further than the bound (the rest is drained and dropped); one that does not end within the
// limit is ended (its whole process group) and the answer says so.
struct ViewerVersion {
    std::string text;
    bool ended = false; // it ran past the limit and was ended
};

ViewerVersion viewerversion(const std::string &cmd, double limit_seconds = 5.0) {
    ViewerVersion v;
#ifndef _WIN32
    constexpr std::size_t kept = 4096;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return v;
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ChildSpec spec;
    spec.argv = {cmd, "--version"};
    spec.stdinfd = devnull;
    spec.stdoutfd = out[1];
    spec.owngroup = true; // whatever it starts is ended with it
    std::string error;
    const pid_t pid = startchild(spec, error);
    ::close(out[1]);
    if (devnull >= 0)
        ::close(devnull);
    if (pid < 0) {
        ::close(out[0]);
        return v;
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limit_seconds));
    std::string text;
    for (bool open = true; open;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
            break;
        open = readavailable(out[0], text, kept);
    }
    ::close(out[0]);
    int status = 0;
    // Its output has ended; it may still take a moment to exit, within the same limit.
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        v.ended = true;
    }
    v.text = escapecontrols(trimbytes(firstline(text), " \t\r\n").substr(0, 200));
#else
    constexpr qint64 kept = 4096;
    QProcess p;
    p.setProgram(QString::fromStdString(cmd));
    p.setArguments({QStringLiteral("--version")});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit_ms = static_cast<qint64>(limit_seconds * 1000);
    p.start();
    if (!p.waitForStarted(static_cast<int>(limit_ms)))
        return v;
    // Read as it comes, so that a flood is kept only up to the bound and never piles up in memory.
    QByteArray text;
    auto drain = [&] {
        const QByteArray got = p.readAllStandardOutput();
        text.append(got.left(std::max<qint64>(0, kept - text.size())));
    };
    while (!p.waitForFinished(100)) {
        drain();
        if (clock.elapsed() >= limit_ms) {
            p.kill();
            p.waitForFinished(2000);
            v.ended = true;
            break;
        }
    }
    drain();
    v.text = escapecontrols(trimbytes(firstline(text.toStdString()), " \t\r\n").substr(0, 200));
#endif
    return v;
}

// The viewer's whole path, which tells an administrator which of several installations runs.
std::string shownviewer(const std::string &cmd) {
#ifndef _WIN32
    if (auto path = findonpath(cmd))
        return *path;
#endif
    return cmd;
}

const char *verdictword(Verdict v) {
    return v == Verdict::Ok ? "ok" : v == Verdict::Fail ? "FAIL" : v == Verdict::Warn ? "warn" : "skip";
}

#ifndef _WIN32
template <class F> F symbol(const char *library, const char *name) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}
#endif

// The version of the libcurl actually loaded (with the TLS library it was built for), not of the headers.
std::string libcurlversion() { return curlready() ? curl_version() : "unknown"; }

std::string opensslversion() {
#ifndef _WIN32
    if (auto f = symbol<const char *(*)(int)>("libcrypto.so.3", "OpenSSL_version"))
        return f(0);
#else
    if (auto f = reinterpret_cast<const char *(*)(int)>(librarysymbol(loadbeside("libcrypto-3-x64.dll"), "OpenSSL_version")))
        return f(0);
#endif
    return "unknown";
}

std::string operatingsystem() {
#ifdef _WIN32
    // Not a file: "/etc/os-release" would name a folder of the current drive, which any user may create.
    return (QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelType() + QStringLiteral(" ") +
            QSysInfo::kernelVersion() + QStringLiteral(" ") + QSysInfo::currentCpuArchitecture())
        .toStdString();
#else
    std::string name;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            name = trimbytes(line.substr(12), "\"'");
    utsname u{};
    if (::uname(&u) == 0)
        name += std::string(name.empty() ? "" : ", ") + u.sysname + " " + u.release + " " + u.machine;
    return name.empty() ? "unknown" : name;
#endif
}

std::string sessiontype() {
    auto env = [](const char *name) -> std::string {
        const char *v = std::getenv(name);
        return v ? v : "";
    };
#ifdef _WIN32
    // "Console" at the PC itself, "RDP-Tcp#N" in a remote desktop session.
    return "windows (SESSIONNAME=" + env("SESSIONNAME") + ")";
#else
    std::string type = env("XDG_SESSION_TYPE");
    if (type.empty())
        type = !env("WAYLAND_DISPLAY").empty() ? "wayland" : !env("DISPLAY").empty() ? "x11" : "none";
    return type + " (DISPLAY=" + env("DISPLAY") + ", WAYLAND_DISPLAY=" + env("WAYLAND_DISPLAY") + ")";
#endif
}

bool secretkey(const std::string &key) {
    const std::string k = lowerascii(key);
    return k == "token_value" || k.find("password") != std::string::npos || k.find("passwd") != std::string::npos ||
           k.find("secret") != std::string::npos;
}

// The values of every secret key of a parsed text, expanded, a multi-line one line by line; longest first.
std::vector<std::string> secretvalues(const IniConfig &parsed) {
    std::vector<std::string> values;
    auto collect = [&](const IniSection &sec) {
        for (const auto &[key, raw] : sec.items) {
            if (!secretkey(std::string(key)))
                continue;
            auto value = expandvalue(parsed, sec.name, key, raw);
            const std::string whole = value ? *value : std::string(raw);
            std::size_t from = 0;
            for (std::size_t nl; from <= whole.size(); from = nl + 1) {
                nl = whole.find('\n', from);
                if (nl == std::string::npos)
                    nl = whole.size();
                const std::string part = trimbytes(whole.substr(from, nl - from), " \t");
                if (part.size() >= 4)
                    values.push_back(part);
            }
        }
    };
    collect(parsed.defaults);
    for (const auto &sec : parsed.sections)
        collect(sec);
    std::sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    return values;
}

void checkviewer(Rows &out) {
#ifdef _WIN32
    const char *const notviewer = "the program associated with VirtViewer.vvfile does not behave as the viewer: "
                                  "reinstall virt-viewer for Windows from https://virt-manager.org/download";
    const char *const missing = "no program is associated with VirtViewer.vvfile (ftype)";
    const char *const install = "install the viewer, virt-viewer for Windows, from https://virt-manager.org/download";
#else
    const char *const notviewer = "the program found as remote-viewer does not behave as the viewer: reinstall it (apt "
                                  "install --reinstall virt-viewer), or see which remote-viewer comes first on the "
                                  "search path";
    const char *const missing = "remote-viewer is not on the search path";
    const char *const install = "install the viewer: apt install virt-viewer";
#endif
    if (auto viewer = findviewer()) {
        const ViewerVersion version = viewerversion(*viewer);
        const std::string shown = shownviewer(*viewer) + (version.text.empty() ? "" : " (" + version.text + ")");
        if (version.ended)
            out.add(Verdict::Fail, "viewer", shown + "; `--version` did not end within 5 s, and it was ended",
                    notviewer);
        else
            out.add(Verdict::Ok, "viewer", shown);
    } else {
        out.add(Verdict::Fail, "viewer", missing, install);
    }
}

} // namespace

std::vector<CheckRow> runchecks(const ConfigRequest &request, const CheckLimits &limits,
                                const std::function<void(const CheckRow &)> &progress, ConfigSource *source) {
    Rows out{{}, progress};
    const Limits saved = defaultlimits();
    // A node that takes the connection and then says nothing must not hold the check for the client's 35 s.
    defaultlimits().connect_ms = limits.connect_ms;
    defaultlimits().read_ms = limits.answer_ms;
    defaultlimits().total_ms = limits.connect_ms + limits.answer_ms;

    std::vector<std::string> notices;
    ConfigSource own;
    if (!source)
        source = &own;
    Result<Settings> loaded =
        loadconfig(request, Settings{}, [&](const std::string &m) { notices.push_back(m); }, source);
    // A message about the configuration may quote a value (a bad one that a secret was inserted into): the
    // secrets of the text are hidden in every row, as in the report.
    if (source->text)
        if (auto parsed = parseini(source->text, source->ends))
            for (const std::string &v : secretvalues(*parsed))
                remembersecret(v);
    if (!loaded) {
        out.add(Verdict::Fail, "configuration", loaded.failure.text,
                "fix what the message names (section, key, line), or the place it was read from");
        checkviewer(out);
        defaultlimits() = saved;
        return out.rows;
    }
    const Settings &s = *loaded;
    std::size_t hosts = 0;
    for (const auto &[name, group] : s.hosts)
        hosts += group.hostpool.size();
    out.add(Verdict::Ok, "configuration",
            "loaded: " + std::to_string(s.hosts.size()) + (s.hosts.size() == 1 ? " group, " : " groups, ") +
                std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") +
                (s.config_kept_from ? "; from the copy kept from " + localminute(*s.config_kept_from) +
                                          " (the server could not be reached)"
                                    : ""));
    for (const auto &m : notices)
        out.add(Verdict::Fail, "configuration", m, "fix the key the message names");
    checkviewer(out);
    checkviewerkeys(out, s);
    checkdevicepolicy(out, s);

    // Every host of every group is checked side by side, a few at a time, so that a pool of silent hosts costs a
    // few connect limits instead of one per host; the rows still come in the configuration's order, each host's
    // as soon as it and the hosts before it are done.
    struct HostJob {
        const std::string *group;
        const HostGroup *g;
        const HostPoolEntry *entry;
        std::vector<CheckRow> rows;
        HostOutcome outcome;
        bool done = false;
    };
    std::vector<HostJob> jobs;
    for (const auto &[name, group] : s.hosts)
        for (const auto &entry : group.hostpool)
            jobs.push_back(HostJob{&name, &group, &entry, {}, {}, false});
    std::mutex lock;
    std::condition_variable finished;
    std::size_t next = 0;
    auto work = [&] {
        static const std::function<void(const CheckRow &)> quiet;
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (next >= jobs.size())
                    return;
                i = next++;
            }
            Rows rows{{}, quiet};
            HostOutcome outcome;
            try {
                outcome = checkhost(rows, *jobs[i].group, *jobs[i].g, *jobs[i].entry, limits);
            } catch (const std::exception &e) {
                // A thread the system refused, or memory: the host's line says so and the others go on.
                rows.add(Verdict::Fail,
                         "[" + *jobs[i].group + "] " + bracketed(jobs[i].entry->host) + ":" +
                             std::to_string(jobs[i].entry->port.value_or(8006)),
                         std::string("could not be checked: ") + e.what(), "run the check again");
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                jobs[i].rows = std::move(rows.rows);
                jobs[i].outcome = outcome;
                jobs[i].done = true;
            }
            finished.notify_all();
        }
    };
    // Joined however this function is left, so that no running thread outlives what it works on.
    struct Workers : std::vector<std::thread> {
        ~Workers() {
            for (std::thread &w : *this)
                if (w.joinable())
                    w.join();
        }
    } workers;
    for (std::size_t k = 0; k < std::min<std::size_t>(hostsatonce, jobs.size()); ++k)
        workers.emplace_back(work);
    std::size_t at = 0;
    for (const auto &[name, group] : s.hosts) {
        const HostPoolEntry *answering = nullptr;
        for (std::size_t n = 0; n < group.hostpool.size(); ++n, ++at) {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return jobs[at].done; });
            const HostJob &job = jobs[at];
            hold.unlock();
            for (const CheckRow &row : job.rows)
                out.add(row.verdict, row.what, row.detail, row.advice);
            if (job.outcome.api && !answering)
                answering = job.entry;
        }
        const std::size_t before = out.rows.size();
        if (istokenlogin(group)) {
            if (answering)
                checktoken(out, name, group, *answering, s, limits);
            else
                out.add(Verdict::Skip, "[" + name + "] token", "not tried: no host of the group answered");
        } else {
            if (issignonlogin(group)) {
                if (answering)
                    checksignon(out, name, group, *answering);
                else
                    out.add(Verdict::Skip, "[" + name + "] sign-in through realm " + group.backend,
                            "not tried: no host of the group answered");
            }
            checkredirects(out, name, s, limits);
        }
        // Every group with an automatic connection gets its row, also where the token could not tell.
        const std::string autowhat = group.auto_vmid ? "[" + name + "] auto_vmid " + std::to_string(*group.auto_vmid)
                                                     : std::string();
        if (group.auto_vmid && *group.auto_vmid != 0 &&
            std::none_of(out.rows.begin() + static_cast<std::ptrdiff_t>(before), out.rows.end(),
                         [&](const CheckRow &r) { return r.what == autowhat; }))
            out.add(Verdict::Skip, autowhat,
                    istokenlogin(group) ? "not checked: the token did not log in"
                                        : "not checked: this check logs in with tokens only");
    }
    defaultlimits() = saved;
    return out.rows;
}

std::string checkline(const CheckRow &row) {
    char head[16];
    std::snprintf(head, sizeof head, "%-5s", verdictword(row.verdict));
    std::string line = std::string(head) + " " + row.what + ": ";
    // A multi-line detail (a configuration error) keeps its lines, indented under the row.
    std::string detail = row.detail;
    for (std::size_t at = 0; (at = detail.find('\n', at)) != std::string::npos; at += 7)
        detail.replace(at, 1, "\n      ");
    line += detail + "\n";
    if (!row.advice.empty())
        line += "      what to do: " + row.advice + "\n";
    return line;
}

std::string checktable(const std::vector<CheckRow> &rows) {
    std::string text;
    for (const auto &row : rows)
        text += checkline(row);
    return text;
}

std::string hidesecretsinconfig(const std::string &text, LineEnds ends) {
    // The lines and keys are the reader's own: a key spelt with other letter cases or with a character that folds
    // to ASCII, a line end the reader takes (a lone CR in a file) or does not (inside a download's line), are hidden
    // exactly when the reader would have used the value.
    auto held = std::make_shared<const std::string>(text);
    const std::string_view all(*held);
    std::string out;
    std::size_t told = 0; // where the last line the reader told ends
    auto parsed = parseini(held, ends, [&](const IniLine &l) {
        const std::size_t at = static_cast<std::size_t>(l.line.data() - all.data());
        told = at + l.line.size();
        const bool secret = secretkey(std::string(l.key));
        std::string shown;
        if (l.kind == IniLine::Kind::Key && secret) {
            shown = std::string(l.line.substr(0, l.line.find('=') + 1)) + " (hidden)";
        } else if (l.kind == IniLine::Kind::Continuation && secret) {
            std::size_t indent = 0;
            trimunicode(l.line, &indent);
            shown = std::string(std::min(indent, std::size_t(40)), ' ') + "(hidden)";
        } else {
            shown = l.line;
        }
        out += escapecontrols(shown) + "\n";
    });
    // Past a line the reader rejected, nothing is known of the keys: nothing more is shown.
    if (all.find_first_not_of(" \t\r\n", told) != std::string_view::npos)
        out += "(the rest is not shown: the configuration is not read past this point)\n";
    // A secret's value standing anywhere else (a key that refers to it, a comment) is hidden too.
    if (parsed)
        for (const std::string &v : secretvalues(*parsed)) {
            const std::string escaped = escapecontrols(v);
            for (std::size_t at = 0; (at = out.find(escaped, at)) != std::string::npos; at += 8)
                out.replace(at, escaped.size(), "(hidden)");
        }
    return out;
}

std::string checkreport(const ConfigRequest &request, const std::vector<CheckRow> &rows, const ConfigSource &source) {
    std::ostringstream r;
    // The viewer was asked once, for its row: the report says what that row found.
    std::string viewer = "not found";
    for (const auto &row : rows)
        if (row.what == "viewer")
            viewer = row.detail;
    r << "Kelmora check report\n"
      << "Kelmora: " << KELMORA_VERSION << "\n"
      << "Qt: " << qVersion() << "\n"
      << "libcurl: " << libcurlversion() << "\n"
      << "OpenSSL: " << opensslversion() << "\n"
      << "viewer: " << viewer << "\n"
      << "operating system: " << operatingsystem() << "\n"
      << "session: " << sessiontype() << "\n"
      << "configuration: --config_type " << request.type
      << (request.username && !request.username->empty() ? ", basic authentication (hidden)" : "") << "\n";
    bool passed = true;
    for (const auto &row : rows)
        passed = passed && row.verdict != Verdict::Fail;
    r << "\nChecks (" << (passed ? "all passed" : "some failed") << "):\n" << checktable(rows);
    const std::string place = source.place.empty() ? "(no configuration file found)" : source.place;
    r << "\nConfiguration from " << escapecontrols(redact(place)) << ", secrets hidden:\n"
      << (source.text ? hidesecretsinconfig(*source.text, source.ends) : std::string());
    return r.str();
}

CommandLineDef checkoptions(const std::string &prog) {
    CommandLineDef table = kelmoraoptions(prog);
    table.description = "Checks what a Kelmora connection needs on this machine and prints one line per check";
    std::erase_if(table.options, [](const OptionDef &o) { return o.name == "--list_themes"; });
    OptionDef report;
    report.name = "--report";
    report.help = "Also write the checks, the versions and the configuration (secrets hidden) to this file";
    table.options.push_back(report);
    return table;
}

ReportFile openreport(const std::string &path) {
    ReportFile r;
    r.path = path;
#ifndef _WIN32
    auto refuse = [&](const std::string &why) {
        r.problem = "kelmora-check: will not write the report to " + path + ": " + why;
        return r;
    };
    // A new file is made private and exclusive: no link is followed, and nothing that appears there meanwhile is
    // written into.
    r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (r.fd >= 0)
        return r;
    if (errno != EEXIST)
        return refuse(std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return refuse(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refuse("it is a symbolic link; name the file itself");
    if (S_ISFIFO(st.st_mode))
        return refuse("it is a FIFO, not a file");
    if (S_ISDIR(st.st_mode))
        return refuse("it is a folder; name a file in it");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
        return refuse("it is a device or a socket, not a file");
    if (!S_ISREG(st.st_mode))
        return refuse("it is not a regular file");
    if (st.st_uid != ::geteuid())
        return refuse("it belongs to another user");
    // An old report of our own is replaced whole, through a new private file renamed over it, so that no one who
    // holds the old file open (or could write it) sees the new text.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.find_last_of('/') + 1);
    std::string temporary = (folder == "." ? std::string() : folder) + ".kelmora-check-report-XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    r.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (r.fd < 0)
        return refuse(std::string("cannot make a new file beside it: ") + std::strerror(errno));
    ::fchmod(r.fd, 0600);
    r.temporary = name.data();
#else
    (void)path;
#endif
    return r;
}

bool writereport(ReportFile &file, const std::string &text) {
#ifndef _WIN32
    bool ok = file.fd >= 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(file.fd) == 0;
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    if (!file.temporary.empty()) {
        // The file named may have been replaced meanwhile by something other than our own regular file.
        struct stat st {};
        ok = ok && ::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
             ::rename(file.temporary.c_str(), file.path.c_str()) == 0;
        if (!ok)
            ::unlink(file.temporary.c_str());
    }
    return ok;
#else
    // Replaced whole, as on POSIX: a new file beside it, renamed over it once written, so that a write that fails
    // leaves no half report; Qt names the files by their wide names.
    QSaveFile out(QString::fromStdString(file.path));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
#endif
}

int runcheckmain(int argc, char **argv) {
#ifndef _WIN32
    // A closed standard output must not hand its number to the report file (the table would land in the
    // report); the check then fails, as its result could not be written. A reader that went away is told by
    // EPIPE, not by a signal that ends the check without a word.
    const bool stdoutclosed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0;
    if (stdoutclosed) {
        const int fd = ::open("/dev/null", O_WRONLY);
        if (fd >= 0 && fd != STDOUT_FILENO) {
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
#else
    const bool stdoutclosed = false;
#endif
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParseResult parsed = parsecommandline(checkoptions(), args);
    std::vector<ValueSpot> secrets;
    for (const auto &spot : parsed.spots)
        if (spot.option == "--config_password")
            secrets.push_back(spot);
    hidesecrets(argc, argv, secrets);
    if (parsed.ended) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return parsed.status;
    }
    QCoreApplication app(argc, argv);
    auto value = [&](const char *name) -> std::optional<std::string> {
        auto it = parsed.values.find(name);
        return it == parsed.values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    ConfigRequest request;
    request.type = value("--config_type").value_or("file");
    request.location = value("--config_location");
    request.username = value("--config_username");
    request.password = value("--config_password");
    request.verify = !parsed.values.count("--ignore_ssl");

    // The report's place is judged before anything is checked: a place it cannot go is a refused command line.
    std::optional<ReportFile> report;
    if (auto file = value("--report")) {
        report = openreport(*file);
        if (!report->problem.empty()) {
            std::cerr << report->problem << std::endl;
            return 2;
        }
    }

    ConfigSource source;
    const auto rows = runchecks(
        request, CheckLimits{}, [](const CheckRow &row) { std::cout << checkline(row) << std::flush; }, &source);
    bool passed = true;
    for (const auto &row : rows)
        passed = passed && row.verdict != Verdict::Fail;
    if (report) {
        if (!writereport(*report, checkreport(request, rows, source))) {
            std::cerr << "kelmora-check: cannot write the report to " << report->path << "\n";
            return 1;
        }
        std::cout << "report written to " << report->path << "\n";
    }
    std::cout << (passed ? "every check passed\n" : "some checks failed\n") << std::flush;
    if (stdoutclosed || !std::cout) {
        std::cerr << "kelmora-check: the result could not be written to standard output\n";
        return 1;
    }
    return passed ? 0 : 1;
}

} // namespace kelmora
