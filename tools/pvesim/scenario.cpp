/*
 * Turns a parsed scenario document into a Scenario, or into one error text that names the place of
 * the first mistake. A Reader wraps one JSON object: it copies known keys into typed fields,
 * remembers their names, and reports any key left over. The readers of one run share a single
 * error string; once it is set, later reads do nothing and the first message survives. The top
 * level is read and checked for unknown keys first, then the lists, then the task results and the
 * SPICE settings. Values go into a local Scenario that replaces the caller's only after everything
 * succeeded.
 */
#include <fstream>
#include <set>
#include <sstream>

#include "pvesim/crypto.h"
#include "pvesim/pvesim.h"

namespace pvesim {

namespace {

using json = nlohmann::json;

// Reads the members of one object, remembering which were known, so a misspelt key is reported.
class Reader {
  public:
    Reader(const json &object, std::string where, std::string &error)
        : object_(object), where_(std::move(where)), error_(error) {
        if (!object_.is_object())
            fail("is not an object");
    }
    // Tells whether the whole run is still free of errors, not just this object, because the error
    // string is shared.
    bool ok() const { return error_.empty(); }

    // A missing key leaves the field at its default; required() is what reports absence. The
    // field's type picks the check and nothing is converted: "vmid": "100" fails as a text, and 1
    // is no boolean.
    template <typename T> void get(const char *key, T &out) {
        known_.insert(key);
        if (!ok() || !object_.contains(key))
            return;
        const json &value = object_.at(key);
        if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean())
                return fail(std::string("\"") + key + "\" must be true or false");
            out = value.get<bool>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string())
                return fail(std::string("\"") + key + "\" must be a string");
            out = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // An explicit null clears the value, so "totp": null means no second factor.
            if (value.is_null())
                out.reset();
            else if (!value.is_string())
                return fail(std::string("\"") + key + "\" must be a string or null");
            else
                out = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, double>) {
            if (!value.is_number())
                return fail(std::string("\"") + key + "\" must be a number");
            out = value.get<double>();
        } else if constexpr (std::is_same_v<T, std::vector<int>>) {
            if (!value.is_array())
                return fail(std::string("\"") + key + "\" must be a list of numbers");
            out.clear();
            for (const json &item : value) {
                if (!item.is_number_integer())
                    return fail(std::string("\"") + key + "\" must be a list of numbers");
                out.push_back(item.get<int>());
            }
        } else {
            // The remaining types are integers. The range is checked on the wide value before the
            // narrowing cast below; 2.5 and -1 are both refused.
            if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 1000000000)
                return fail(std::string("\"") + key + "\" must be a whole number from 0");
            out = static_cast<T>(value.get<long long>());
        }
    }

    // Registers a key that is read elsewhere, so finish() does not report it as unknown.
    void mark(const char *key) { known_.insert(key); }

    // Checks presence alone; a key with a value of the wrong type is left for get() to report.
    void required(const char *key) {
        if (ok() && !object_.contains(key))
            fail(std::string("\"") + key + "\" is missing");
    }

    // Must come after the object's get() and mark() calls, since those fill the set of known keys.
    void finish() {
        if (!ok())
            return;
        for (const auto &item : object_.items())
            if (!known_.count(item.key()))
                return fail("unknown key \"" + item.key() + "\"");
    }

    // Keeps the first message, so a follow-up failure cannot hide the cause.
    void fail(const std::string &text) {
        if (error_.empty())
            error_ = where_ + ": " + text;
    }

  private:
    // Held by reference: the JSON document and the error string must outlive the reader.
    const json &object_;
    std::string where_;
    std::string &error_;
    std::set<std::string> known_;
};

// Reads an optional array of objects, handing each element to readone. An absent key leaves the
// list as it was. Elements are named by index from 0, so a misspelt key in the first node gives:
// nodes[0]: unknown key "satus".
template <typename T, typename F>
void list(const json &root, const char *key, std::vector<T> &out, std::string &error, F readone) {
    if (!error.empty() || !root.contains(key))
        return;
    const json &items = root.at(key);
    if (!items.is_array()) {
        error = std::string("scenario: \"") + key + "\" must be a list";
        return;
    }
    out.clear();
    for (std::size_t i = 0; i < items.size() && error.empty(); ++i) {
        T item;
        Reader reader(items[i], std::string(key) + "[" + std::to_string(i) + "]", error);
        if (reader.ok())
            readone(reader, item);
        reader.finish();
        out.push_back(std::move(item));
    }
}

} // namespace

// On failure the caller's scenario stays untouched and error holds the reason; an old error text
// is cleared at the start.
bool scenariofromjson(const nlohmann::json &root, Scenario &out, std::string &error) {
    error.clear();
    Scenario sc;
    Reader top(root, "scenario", error);
    if (!top.ok())
        return false;
    top.get("version", sc.version);
    top.get("errormessage", sc.errormessage);
    top.get("authdelay", sc.authdelay);
    top.get("ticketlifetime", sc.ticketlifetime);
    top.get("taskpolls", sc.taskpolls);
    top.get("taskseconds", sc.taskseconds);
    top.get("seed", sc.seed);
    top.get("clustername", sc.clustername);
    top.get("keepalive", sc.keepalive);
    // These keys hold lists or objects that are read further down, after the check for unknown
    // keys.
    for (const char *key : {"nodes", "guests", "users", "tokens", "taskresult", "spice", "realms"})
        top.mark(key);
    top.finish();

    list(root, "nodes", sc.nodes, error, [](Reader &r, Node &node) {
        r.required("name");
        r.get("name", node.name);
        r.get("status", node.status);
    });
    list(root, "guests", sc.guests, error, [](Reader &r, Guest &guest) {
        r.required("vmid");
        r.required("node");
        r.get("vmid", guest.vmid);
        r.get("name", guest.name);
        r.get("node", guest.node);
        r.get("type", guest.type);
        r.get("status", guest.status);
        r.get("template", guest.templ);
        r.get("lock", guest.lock);
        r.get("spice", guest.spice);
        r.get("nostatusdata", guest.nostatusdata);
        r.get("ha", guest.ha);
        if (guest.type != "qemu" && guest.type != "lxc")
            r.fail("\"type\" must be \"qemu\" or \"lxc\"");
    });
    list(root, "users", sc.users, error, [](Reader &r, User &user) {
        r.required("userid");
        r.get("userid", user.userid);
        r.get("password", user.password);
        r.get("totp", user.totp);
        r.get("vms", user.vms);
        // The decoded bytes are thrown away; decoding here just makes a bad secret fail at load
        // time.
        std::string bytes;
        if (user.totp && !crypto::base32decode(*user.totp, bytes))
            r.fail("\"totp\" must be a base32 secret");
    });
    list(root, "realms", sc.realms, error, [](Reader &r, Realm &realm) {
        r.required("realm");
        r.get("realm", realm.realm);
        r.get("type", realm.type);
        r.get("comment", realm.comment);
        r.get("user", realm.user);
        r.get("error", realm.error);
    });
    list(root, "tokens", sc.tokens, error, [](Reader &r, Token &token) {
        r.required("tokenid");
        r.required("secret");
        r.get("tokenid", token.tokenid);
        r.get("secret", token.secret);
        r.get("vms", token.vms);
        if (token.tokenid.find('!') == std::string::npos)
            r.fail("\"tokenid\" must look like user@realm!name");
    });
    // Keys such as "start:100" are free text, so no Reader with its fixed set of keys is used
    // here.
    if (error.empty() && root.contains("taskresult")) {
        const json &results = root.at("taskresult");
        if (!results.is_object())
            error = "scenario: \"taskresult\" must be an object of texts";
        for (const auto &item : results.items())
            if (error.empty() && !item.value().is_string())
                error = "taskresult: \"" + item.key() + "\" must be a text";
            else if (error.empty())
                sc.taskresult[item.key()] = item.value().get<std::string>();
    }
    if (error.empty() && root.contains("spice")) {
        Reader r(root.at("spice"), "spice", error);
        r.get("serverhost", sc.spice.serverhost);
        r.get("serverport", sc.spice.serverport);
        r.get("tlsport", sc.spice.tlsport);
        r.get("hostsubject", sc.spice.hostsubject);
        r.get("ca", sc.spice.ca);
        std::string cafile;
        r.get("cafile", cafile);
        r.get("proxyhost", sc.spice.proxyhost);
        r.get("proxyport", sc.spice.proxyport);
        r.get("password", sc.spice.password);
        r.get("ticketlifetime", sc.spice.ticketlifetime);
        r.finish();
        // A file named by "cafile" replaces a "ca" given inline, and an unreadable one fails the
        // whole scenario.
        if (error.empty() && !cafile.empty()) {
            std::ifstream in(cafile, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (!in)
                error = "spice: cannot read \"cafile\" " + cafile;
            sc.spice.ca = text.str();
        }
    }
    if (!error.empty())
        return false;
    out = std::move(sc);
    return true;
}

} // namespace pvesim
