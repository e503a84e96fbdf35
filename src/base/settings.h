#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/keyindex.h"
#include "base/textmap.h"

namespace kelmora {

struct ApiSession; // cluster/client.h

// A map that keeps insertion order, with a hash index so that filling it from a large configuration section
// stays linear. Read `entries` freely; change it only through set.
template <class V> struct OrderedMap {
    std::vector<std::pair<std::string, V>> entries;
    KeyIndex index; // key -> position in entries

    V *find(const std::string &key) {
        const std::size_t at = index.find(key, [this](std::size_t i) -> const std::string & { return entries[i].first; });
        return at == KeyIndex::npos ? nullptr : &entries[at].second;
    }
    const V *find(const std::string &key) const { return const_cast<OrderedMap *>(this)->find(key); }
    bool contains(const std::string &key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in its position, or appends a new key.
    V &set(const std::string &key, V value) {
        if (V *v = find(key))
            return *v = std::move(value);
        entries.emplace_back(key, std::move(value));
        index.add(key, entries.size() - 1,
                  [this](std::size_t i) -> const std::string & { return entries[i].first; });
        return entries.back().second;
    }
    // Room for this many keys, so that a large map is built without copying itself as it grows.
    void reserve(std::size_t count) {
        entries.reserve(count);
        index.reserve(count, [this](std::size_t i) -> const std::string & { return entries[i].first; });
    }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
};

// One cluster host of a group's pool.
struct HostPoolEntry {
    std::string host;
    std::optional<int> port; // the configuration always gives one; 8006 when absent
};

// What a group lets the viewer do with devices and screens. Every field left unset changes nothing: the
// connection file and the viewer's arguments stay as the ticket and [AdditionalParameters] make them.
struct DevicePolicy {
    std::optional<std::string> usb;             // "off", "auto" (devices connect by themselves) or "manual"
    std::optional<std::string> usb_auto_filter; // which devices connect by themselves: rules for `usb-filter`
    std::optional<bool> smartcard;
    std::optional<std::vector<int>> monitors; // client monitors (1-based) for guest displays 1, 2 ...; empty: all
    std::optional<bool> clipboard;
    bool kiosk_escape_keys = true;              // false: release-cursor and toggle-fullscreen off in kiosk mode
    std::vector<std::string> kiosk_hotkeys_off; // further viewer hotkeys switched off in kiosk mode
};

// One host group: a pool of hosts and how to authenticate against them.
struct HostGroup {
    std::vector<HostPoolEntry> hostpool;
    std::string backend = "pve";
    std::string user;
    std::optional<std::string> token_name;
    std::optional<std::string> token_value;
    bool totp = false;
    bool verify_ssl = true;
    std::optional<std::string> tls_ca;        // CA file trusted instead of the system's
    std::vector<std::string> tls_fingerprint; // SHA-256 of accepted host certificates, "AB:CD:..." upper case
    std::optional<std::string> pwresetcmd;
    std::optional<long long> auto_vmid;
    nlohmann::ordered_json knock_seq = nlohmann::ordered_json::array();
    DevicePolicy devices;
    // Single sign-on through the OpenID Connect realm named by `backend`, in the user's browser.
    bool auth_sso = false;
    std::optional<int> sso_port;       // the loopback port the browser returns to; none: any free port
    long long sso_max_age = 12 * 3600; // seconds a sign-in lasts, renewals included
};

// The process-wide settings record, filled once by the configuration loader.
struct Settings {
    std::map<std::string, std::string> spiceproxy_conv;
    std::shared_ptr<ApiSession> proxmox;
    std::optional<std::string> icon;
    std::optional<std::string> vvcmd;
    bool inidebug = false;
    std::optional<TextMap> addl_params;
    std::optional<std::string> imagefile;
    bool kiosk = false;
    bool viewer_kiosk = true;
    bool fullscreen = true;
    bool show_reset = false;
    std::string current_hostset = "DEFAULT";
    std::string title = "VDI Login";
    OrderedMap<HostGroup> hosts;
    std::string theme = "LightBlue";
    std::string guest_type = "both";
    std::optional<long long> width;
    std::optional<long long> height;
    // How long a downloaded configuration may be used while its server cannot be reached, in seconds
    // (`config_max_age`); 0: never kept.
    long long config_max_age = 0;
    // When the configuration came from the kept copy instead of the server: when that copy was fetched (seconds
    // since the epoch).
    std::optional<long long> config_kept_from;
};

extern Settings G;

// The group named by current_hostset, or null when the configuration defined none.
HostGroup *currentgroup();

// True when user, token name and token value are all non-empty.
bool istokenlogin(const HostGroup &group);

// True when the group signs in through its realm in the browser (and has no token, which always wins).
bool issignonlogin(const HostGroup &group);

// Back to the defaults; for tests.
void resetsettings();

} // namespace kelmora
