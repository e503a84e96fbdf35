/*
 * Answers HTTPS API requests and SPICE proxy connections from a scenario in memory, and changes
 * that scenario as start and stop tasks end. Simulator::start opens the listeners, whose handlers
 * serveapi, serveproxy and serveidp run on the shared Impl. serveapi compares a request with the
 * fault rules and passes it to dispatch, which authenticates it, matches it against the call
 * table, validates it and picks a handler. Connections share the scenario, tasks, sign-ins and log
 * under one mutex, which dispatch and its helpers expect to be held already.
 */
#include "pvesim/pvesim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <regex>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "pvesim/crypto.h"
#include "pvesim/internal.h"
#include "pvesim/wire.h"

namespace pvesim {

namespace {

using ojson = nlohmann::ordered_json;

// Eight digits is a minimum width, not a cut: 255 becomes 000000FF, while a value above 32 bits
// prints longer.
std::string hex8(long long value, bool upper = true) {
    char text[32];
    std::snprintf(text, sizeof text, upper ? "%08llX" : "%08llx", value);
    return text;
}

// Keeps empty parts: "a::b" split at ':' gives "a", "" and "b", and an empty text gives one empty
// part. Callers that can't use empty parts skip them themselves.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

bool startswith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// With overwrite the last of several equal keys wins and values already in out are replaced;
// without it the first one stays. For "a=1&a=2" that means 2 or 1. A key without '=' gets an empty
// value.
void parseform(const std::string &text, std::map<std::string, std::string> &out, bool overwrite) {
    if (text.empty())
        return;
    for (const std::string &pair : split(text, '&')) {
        if (pair.empty())
            continue;
        std::size_t eq = pair.find('=');
        std::string key = wire::decode(pair.substr(0, eq), true);
        std::string value = eq == std::string::npos ? "" : wire::decode(pair.substr(eq + 1), true);
        if (overwrite || !out.count(key))
            out[key] = value;
    }
}

// Flattens a JSON object into the same text map a form gives, so that one validation serves both.
// Booleans become "1" and "0", the texts validate accepts; numbers, null and nested values are
// kept as their JSON text. A body that is not an object leaves out untouched.
bool parsejsonbody(const std::string &text, std::map<std::string, std::string> &out) {
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return false;
    for (const auto &item : body.items()) {
        if (item.value().is_string())
            out[item.key()] = item.value().get<std::string>();
        else if (item.value().is_boolean())
            out[item.key()] = item.value().get<bool>() ? "1" : "0";
        else
            out[item.key()] = item.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return true;
}

const crypto::Identity &identity() {
    // One key per process: generating it per simulator would slow every test down.
    static const crypto::Identity id = crypto::makeidentity();
    return id;
}

// One start or stop request. Its result is settled when power creates it, but it becomes visible,
// and takes effect on the guest, when finish sets done.
struct Task {
    std::string upid, node, kind, action, type, user, tokenid;
    int vmid = 0;
    long long starttime = 0;
    unsigned pid = 0, pstart = 0;
    double started = 0;
    int polls = 0;
    bool done = false;
    std::string result;
};

// The expression is compiled once, when the rule is set. fault.times is counted down inside the
// stored rule, so matching a request changes it.
struct FaultRule {
    std::string method;
    std::string pattern;
    std::regex re;
    Fault fault;
};

// Who made a request.
struct Who {
    std::string kind = "none"; // none, ticket, token
    std::string user;          // user@realm
    std::string tokenid;       // user@realm!name, for tokens
    std::vector<int> vms;      // empty: all
    bool may(int vmid) const { return vms.empty() || std::find(vms.begin(), vms.end(), vmid) != vms.end(); }
};

// An error status closes the connection whatever the caller passes for close.
wire::Response jsonresponse(int status, const std::string &reason, const ojson &body, bool close) {
    wire::Response response;
    response.status = status;
    response.reason = reason;
    // Replace invalid UTF-8 (echoed from a request) instead of throwing.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    response.close = close || status >= 400;
    return response;
}

} // namespace

struct Simulator::Impl {
    // Not recursive: a helper reached from dispatch that locked it again would hang its thread,
    // and the other connections behind it.
    mutable std::mutex m;
    Scenario sc;
    SSL_CTX *ctx = nullptr;
    std::unique_ptr<wire::Listener> api, proxy;
    // Keys the login tickets, CSRF tokens and SPICE tickets. It lives as long as the simulator, so
    // these stay valid across stop and start but mean nothing to another simulator.
    std::string secret = crypto::randombytes(32);
    std::vector<FaultRule> faults;
    std::vector<Logged> log;
    // Atomic because the accessors read them without the mutex.
    std::atomic<long> requests{0}, tunnels{0}, connectionsbefore{0};
    std::map<std::string, Task> tasks;
    std::map<int, std::pair<std::string, int>> hapending; // vmid -> status to take, reads to go
    std::map<std::string, long long> lasttotpstep;
    std::map<std::string, int> totpfailures;
    // OpenID sign-ins: pending ones of this node by their CSRF token (realm, redirect address, when made), and
    // the codes the stand-in provider gave out (user, redirect address, used).
    struct Pending {
        std::string realm, redirect;
        double made = 0;
    };
    std::map<std::string, Pending> pending;
    struct Code {
        std::string user, redirect;
        bool used = false;
    };
    std::map<std::string, Code> codes;
    std::unique_ptr<wire::Listener> idp;
    // Seeded in the constructor and advanced by each SPICE answer, so the order of the keys
    // depends on the seed and on how many answers came before.
    std::mt19937 rng;
    unsigned nextpid = 0x5FD3;
    std::string error;
    std::function<void(const std::string &)> trace;

    // The clock behind ticket ages, one-time codes, tasks and pending sign-ins. A function set in
    // the scenario replaces it, which lets a test pass hours without waiting.
    double now() const {
        if (sc.now)
            return sc.now();
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    bool v7() const { return startswith(sc.version, "7"); }

    // ---- answers
    wire::Response ok(const ojson &data) const {
        ojson body = ojson::object();
        body["data"] = data;
        return jsonresponse(200, "OK", body, false);
    }
    // Builds the JSON error body. "data" is null in each error, "errors" is added when the caller
    // gives one (the default is a null value), and "message" depends on the scenario.
    wire::Response fail(int status, const std::string &message, const ojson &errors = ojson()) const {
        ojson body = ojson::object();
        body["data"] = nullptr;
        if (!errors.is_null())
            body["errors"] = errors;
        if (sc.errormessage)
            body["message"] = message + "\n";
        // A status line can't contain a line break, so the reason stops at the first one while the
        // body keeps the whole message.
        return jsonresponse(status, message.substr(0, message.find('\n')), body, true);
    }
    wire::Response paramfail(const ojson &errors) const { return fail(400, "Parameter verification failed.", errors); }
    // A 401 with neither body nor content type. A failed password login goes through loginfailed
    // instead and does carry a JSON body.
    static wire::Response unauthorized(const std::string &reason) {
        wire::Response response;
        response.status = 401;
        response.reason = reason;
        response.close = true;
        return response;
    }
    wire::Response loginfailed() const { return fail(401, "authentication failure"); }
    std::string badticketreason() const {
        return sc.version == "9" ? "Authentication failed!" : "permission denied - invalid PVE ticket";
    }

    // ---- tickets
    std::string sign(const std::string &plain, const std::string &aad) const {
        return crypto::base64(crypto::hmacsha256(secret, plain + '\0' + aad));
    }
    // The layout is PVE:data:TIME::MAC with the time in hex. For alice@pve at 1700000000 the
    // signed part is "PVE:alice@pve:6553F100".
    std::string maketicket(const std::string &data, const std::string &aad = {}) const {
        std::string plain = "PVE:" + data + ":" + hex8(static_cast<long long>(now()));
        return plain + "::" + sign(plain, aad);
    }
    // Accepts times up to 300 seconds ahead of the clock. The upper end is exclusive: with a
    // lifetime of 7200, an age of 7199 passes and 7200 does not.
    bool fresh(long long time, double lifetime) const {
        double age = now() - static_cast<double>(time);
        return age > -300 && age < lifetime;
    }
    // The data part of a valid, unexpired ticket.
    std::optional<std::string> verifyticket(const std::string &ticket, const std::string &aad = {}) const {
        // Searched from the end, since the MAC is base64 and contains no colon: whatever the data
        // holds, the last "::" is the one in front of the MAC.
        std::size_t sep = ticket.rfind("::");
        if (!startswith(ticket, "PVE:") || sep == std::string::npos)
            return std::nullopt;
        std::string plain = ticket.substr(0, sep);
        if (!crypto::same(sign(plain, aad), ticket.substr(sep + 2)))
            return std::nullopt;
        // The last colon stands before the time. One at index 3 belongs to the prefix "PVE:",
        // which means there is no time field, hence the test against 4.
        std::size_t colon = plain.rfind(':');
        if (colon == std::string::npos || colon < 4)
            return std::nullopt;
        // Parsed after the MAC has matched, so the text is a time that maketicket wrote and not
        // free input that could make stoll throw.
        long long time = std::stoll(plain.substr(colon + 1), nullptr, 16);
        if (!fresh(time, sc.ticketlifetime))
            return std::nullopt;
        // In "PVE:alice@pve:6553F100" the colon is at 13, so nine characters from index 4 are
        // taken: alice@pve.
        return plain.substr(4, colon - 4);
    }
    // The token is TIME:MAC without padding. It is bound to the user and not to one ticket, so a
    // token stays usable after the ticket is renewed, for as long as its own time is fresh.
    std::string makecsrf(const std::string &user) const {
        std::string time = hex8(static_cast<long long>(now()));
        return time + ":" + crypto::base64(crypto::hmacsha256(secret, time + ":" + user), false);
    }
    // The time must be exactly eight hex digits. That fixes the MAC at index 9 and makes sure
    // stoll gets text it can read.
    bool verifycsrf(const std::string &token, const std::string &user) const {
        std::size_t colon = token.find(':');
        if (colon != 8 || token.substr(0, 8).find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
            return false;
        std::string time = token.substr(0, 8);
        return crypto::same(token.substr(9), crypto::base64(crypto::hmacsha256(secret, time + ":" + user), false)) &&
               fresh(std::stoll(time, nullptr, 16), sc.ticketlifetime);
    }
    // The signed part for guest 100 on pve1 is "pvespiceproxy:6553f100:100:pve1", with the time
    // and the node name in lower case, followed by "::" and the MAC as 40 hex digits.
    std::string spiceticket(int vmid, const std::string &node) const {
        std::string plain = "pvespiceproxy:" + hex8(static_cast<long long>(now()), false) + ":" + std::to_string(vmid) +
                            ":" + lower(node);
        if (sc.version == "9") // newer nodes bind the ticket to the port too
            plain += ":" + std::to_string(sc.spice.tlsport);
        return plain + "::" + crypto::hex(crypto::hmacsha1(secret, plain));
    }
    // Checks a host of the form TICKET:PORT. The ticket has colons of its own, so the port is cut
    // off at the last one, and it must be the tls-port that the connection file named. Inside the
    // ticket the first "::" then separates the MAC.
    bool verifyspice(const std::string &hostheader) const {
        std::size_t portsep = hostheader.rfind(':');
        if (portsep == std::string::npos || hostheader.substr(portsep + 1) != std::to_string(sc.spice.tlsport))
            return false;
        std::string ticket = hostheader.substr(0, portsep);
        std::size_t sep = ticket.find("::");
        if (sep == std::string::npos || !startswith(ticket, "pvespiceproxy:"))
            return false;
        std::string plain = ticket.substr(0, sep);
        if (!crypto::same(crypto::hex(crypto::hmacsha1(secret, plain)), ticket.substr(sep + 2)))
            return false;
        std::vector<std::string> fields = split(plain, ':');
        if (fields.size() < 4 || fields[1].size() != 8)
            return false;
        // The MAC has matched, so the field is a time written by spiceticket. Up to 20 seconds
        // ahead of the clock are tolerated.
        double age = now() - static_cast<double>(std::stoll(fields[1], nullptr, 16));
        return age > -20 && age < sc.spice.ticketlifetime;
    }

    // ---- scenario lookups
    const User *finduser(const std::string &userid) const {
        for (const User &user : sc.users)
            if (user.userid == userid)
                return &user;
        return nullptr;
    }
    const Node *findnode(const std::string &name) const {
        for (const Node &node : sc.nodes)
            if (node.name == name)
                return &node;
        return nullptr;
    }
    Guest *findguest(int vmid) {
        for (Guest &guest : sc.guests)
            if (guest.vmid == vmid)
                return &guest;
        return nullptr;
    }

    // ---- authentication of a request; an answer when it is refused
    std::optional<wire::Response> authenticate(const wire::Request &request, bool write, Who &who) const {
        std::string ticket;
        // A cookie header looks like "a=1; PVEAuthCookie=...", so the blanks after each semicolon
        // are removed before the name is compared. If the name occurs twice, the later value is
        // used.
        for (const std::string &part : split(request.header("Cookie"), ';')) {
            std::string item = part.substr(
                part.find_first_not_of(' ') == std::string::npos ? part.size() : part.find_first_not_of(' '));
            if (startswith(item, "PVEAuthCookie="))
                ticket = wire::decode(item.substr(14));
        }
        std::string authorization = request.header("Authorization");
        if (ticket.empty() && startswith(authorization, "PVEAuthCookie="))
            ticket = wire::decode(authorization.substr(14));
        if (!ticket.empty()) {
            // These tickets stand for a login that still lacks its second factor. The older form
            // is signed without extra data and would pass verifyticket, so both are turned away
            // first, with the answer for no ticket.
            if (startswith(ticket, "PVE:!tfa!") || startswith(ticket, "PVE:tfa!"))
                return unauthorized("No ticket");
            std::optional<std::string> user = verifyticket(ticket);
            // The user must still be in the scenario: removing one through change ends the use of
            // tickets issued before.
            if (!user || !finduser(*user))
                return unauthorized(badticketreason());
            // Applies to ticket logins alone; the token branch below asks for no CSRF token.
            if (write && !verifycsrf(request.header("CSRFPreventionToken"), *user))
                return unauthorized("Permission denied - invalid csrf token");
            who.kind = "ticket";
            who.user = *user;
            who.vms = finduser(*user)->vms;
            return std::nullopt;
        }
        if (startswith(authorization, "PVEAPIToken=") || startswith(authorization, "PVEAPIToken ")) {
            // Both spellings of the prefix are 12 characters long. The rest is split at its last
            // '=': "kiosk@pve!desk=S" gives the token id kiosk@pve!desk and the secret S, and the
            // user is the part before '!'.
            std::string value = wire::decode(authorization.substr(12));
            std::size_t eq = value.rfind('=');
            std::string tokenid = eq == std::string::npos ? value : value.substr(0, eq);
            std::string secret = eq == std::string::npos ? "" : value.substr(eq + 1);
            std::size_t bang = tokenid.find('!');
            // Version 9 gives one text for the different token errors; the others say which part
            // was wrong.
            bool modern = sc.version == "9";
            if (bang == std::string::npos)
                return unauthorized(modern ? "Authentication failed!" : "no tokenid specified");
            for (const Token &token : sc.tokens) {
                if (token.tokenid != tokenid)
                    continue;
                if (!crypto::same(token.secret, secret))
                    return unauthorized(modern ? "Authentication failed!" : "invalid token value!");
                who.kind = "token";
                who.user = tokenid.substr(0, bang);
                who.tokenid = tokenid;
                who.vms = token.vms;
                return std::nullopt;
            }
            return unauthorized(modern ? "Authentication failed!"
                                       : "no such token '" + tokenid.substr(bang + 1) + "' for user '" +
                                             tokenid.substr(0, bang) + "'");
        }
        return unauthorized("No ticket");
    }

    // ---- one-time codes
    bool checktotp(const User &user, const std::string &code) {
        bool current = !v7();
        // Eight failures in a row lock the user. The return comes before the codes are tried, so
        // even a right code can't reset the count.
        if (current && totpfailures[user.userid] >= 8)
            return false; // locked until an administrator resets it
        bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
        // At time 1000 the step is 33, so the loop tries steps 32, 33 and 34, which are the codes
        // for 960, 990 and 1020 seconds.
        long long step = static_cast<long long>(std::floor(now() / 30));
        for (long long s = step - 1; digits && s <= step + 1; ++s) {
            if (totpcode(*user.totp, s * 30) != code)
                continue;
            auto last = lasttotpstep.find(user.userid);
            // Each accepted step is remembered, and that step or an older one is refused
            // afterwards. The break leads to the failure count below, so a replayed code counts as
            // a wrong one.
            if (current && last != lasttotpstep.end() && s <= last->second)
                break; // a reused code
            lasttotpstep[user.userid] = s;
            totpfailures[user.userid] = 0;
            return true;
        }
        ++totpfailures[user.userid];
        return false;
    }

    // Makes a fresh ticket and CSRF token together. The capabilities are the same for each user;
    // what a user may really touch is decided by the vms list in dispatch.
    wire::Response loggedin(const std::string &userid) const {
        ojson data = ojson::object();
        data["username"] = userid;
        data["ticket"] = maketicket(userid);
        data["CSRFPreventionToken"] = makecsrf(userid);
        data["cap"] = {{"vms", {{"VM.Audit", 1}, {"VM.Console", 1}, {"VM.PowerMgmt", 1}}},
                       {"storage", ojson::object()},
                       {"access", ojson::object()},
                       {"nodes", ojson::object()},
                       {"dc", ojson::object()}};
        if (!sc.clustername.empty())
            data["clustername"] = sc.clustername;
        return ok(data);
    }

    wire::Response needtfa(const std::string &userid, bool newformat) const {
        ojson data = ojson::object();
        data["username"] = userid;
        // The new form signs the user id as extra data, so the challenge verifies for that user
        // alone; the old form carries the id in the ticket. The colon in the JSON is written as
        // %3A because colons separate the fields of a ticket.
        data["ticket"] = newformat ? maketicket("!tfa!{\"totp\"%3Atrue}", userid) : maketicket("tfa!" + userid);
        data["CSRFPreventionToken"] = makecsrf(userid);
        if (!sc.clustername.empty())
            data["clustername"] = sc.clustername;
        data["NeedTFA"] = 1;
        return ok(data);
    }

    // Tries the ways to log in by what the request carries: an answer to a challenge, a ticket in
    // place of the password, then the password itself. The map is taken by value because
    // operator[] adds empty entries for absent names.
    wire::Response login(std::map<std::string, std::string> params) {
        std::string userid = params["username"];
        // "alice" with realm "pve" becomes alice@pve; a name that already contains '@' keeps its
        // own realm.
        if (params.count("realm") && userid.find('@') == std::string::npos)
            userid += "@" + params["realm"];
        const std::string &password = params["password"];
        const User *user = finduser(userid);
        bool hasotp = params.count("otp") > 0;

        if (params.count("tfa-challenge")) {
            // Verified with the user id as extra data, so a challenge issued to someone else fails
            // at the MAC. The password then has the form "totp:123456", and the code starts at
            // index 5.
            std::optional<std::string> challenge = verifyticket(params["tfa-challenge"], userid);
            if (!challenge || !startswith(*challenge, "!tfa!") || !user || !user->totp || hasotp ||
                !startswith(password, "totp:"))
                return loginfailed();
            if (!checktotp(*user, password.substr(5)))
                return loginfailed();
            return loggedin(userid);
        }
        // Renewal: a valid ticket of the same user stands in for the password, without a second factor.
        if (startswith(password, "PVE:")) {
            // No extra data is passed, so a challenge ticket of the new form doesn't verify here,
            // and one of the old form yields "tfa!" plus the name, which differs from the user id.
            // An unfinished login can't be renewed into a full one.
            std::optional<std::string> owner = verifyticket(password);
            if (owner && *owner == userid && user)
                return loggedin(userid);
            return loginfailed();
        }
        const std::size_t at = userid.rfind('@');
        const Realm *realm = at == std::string::npos ? nullptr : findrealm(userid.substr(at + 1));
        // The null test has to come first, as the comparison reads the user. An unknown name, an
        // openid realm and a wrong password get the same answer.
        if (!user || (realm && realm->type == "openid") || !crypto::same(user->password, password))
            return loginfailed();
        if (!user->totp)
            return loggedin(userid);
        if (!v7()) {
            if (hasotp)
                return loginfailed(); // the second factor belongs in the second step here
            return needtfa(userid, true);
        }
        // The 7.x versions take the code together with the password. Without it they answer with a
        // challenge, whose form the client picks through new-format.
        if (hasotp)
            return checktotp(*user, params["otp"]) ? loggedin(userid) : loginfailed();
        return needtfa(userid, params["new-format"] == "1");
    }

    // ---- OpenID Connect realms
    const Realm *findrealm(const std::string &name) const {
        for (const Realm &realm : sc.realms)
            if (realm.realm == name)
                return &realm;
        return nullptr;
    }
    // Leaves letters, digits and - . _ ~ as they are and writes other bytes as two hex digits: a
    // blank, 0x20, becomes %20. The loop variable is unsigned so that bytes above 127 give valid
    // indexes into the digits.
    static std::string encode(const std::string &text) {
        static const char *hexdigits = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
                out += static_cast<char>(c);
            else
                out += std::string("%") + hexdigits[c >> 4] + hexdigits[c & 15];
        }
        return out;
    }

    wire::Response domains() const {
        ojson list = ojson::array();
        list.push_back({{"realm", "pam"}, {"type", "pam"}, {"comment", "Linux PAM standard authentication"}});
        list.push_back({{"realm", "pve"}, {"type", "pve"}, {"comment", "Proxmox VE authentication server"}});
        for (const Realm &realm : sc.realms) {
            ojson r = {{"realm", realm.realm}, {"type", realm.type}};
            if (!realm.comment.empty())
                r["comment"] = realm.comment;
            list.push_back(r);
        }
        return ok(list);
    }

    wire::Response authurl(std::map<std::string, std::string> params) {
        const Realm *realm = findrealm(params["realm"]);
        if (!realm)
            return fail(500, "unable to find authentication server '" + params["realm"] + "'");
        if (realm->type != "openid")
            return fail(500, "wrong realm type (" + realm->type + " != openid)");
        // Expired sign-ins are dropped first; a realm holds only so many on a node.
        const double t = now();
        int held = 0;
        // Drops expired sign-ins of all realms but counts those of the requested one; the
        // comparison adds 1 or 0. erase returns the next iterator, so the loop must not advance it
        // as well.
        for (auto it = pending.begin(); it != pending.end();) {
            if (t - it->second.made >= sc.pendinglifetime) {
                it = pending.erase(it);
                continue;
            }
            held += it->second.realm == realm->realm;
            ++it;
        }
        // Tested before the new entry is added: with a limit of 100, a realm that already holds
        // 100 is refused the next one.
        if (held >= sc.pendingmax)
            return fail(500, "too many pending openid auth request for realm " + realm->realm);
        const std::string csrf = crypto::hex(crypto::randombytes(16));
        pending[csrf] = {realm->realm, params["redirect-url"], t};
        // The provider hands this state back unchanged, and openidlogin finds the pending entry
        // through the token inside it.
        ojson state = {{"csrf_token", csrf}, {"realm", realm->realm}};
        const std::string address = "http://127.0.0.1:" + std::to_string(idp ? idp->port() : 0) +
                                    "/authorize?client_id=" + encode(realm->realm) +
                                    "&redirect_uri=" + encode(params["redirect-url"]) +
                                    "&response_type=code&scope=openid+email&state=" + encode(state.dump());
        return ok(address);
    }

    // Every refusal is a bare 401, as a real node gives it.
    wire::Response openidlogin(std::map<std::string, std::string> params) {
        // The state is text from the client. Parsing without exceptions and checking the types
        // first keeps malformed input on the path to a 401.
        ojson state = ojson::parse(params["state"], nullptr, false);
        if (!state.is_object() || !state.contains("csrf_token") || !state["csrf_token"].is_string())
            return unauthorized("authentication failure");
        auto it = pending.find(state["csrf_token"].get<std::string>());
        if (it == pending.end())
            return unauthorized("authentication failure");
        // A copy, since the next line erases the entry that a reference would point to.
        const Pending p = it->second;
        pending.erase(it); // single use, whatever follows
        if (now() - p.made >= sc.pendinglifetime || p.redirect != params["redirect-url"])
            return unauthorized("authentication failure");
        auto code = codes.find(params["code"]);
        // The redirect address has to be the same in all three steps: when the address was asked
        // for, at the provider and here. A used code stays in the map with its mark, so presenting
        // it again is refused.
        if (code == codes.end() || code->second.used || code->second.redirect != p.redirect)
            return unauthorized("authentication failure");
        code->second.used = true;
        const Realm *realm = findrealm(p.realm);
        if (!realm || code->second.user.empty() || !finduser(code->second.user))
            return unauthorized("authentication failure");
        return loggedin(code->second.user);
    }

    // The stand-in identity provider: GET /authorize signs the realm's user in at once and sends the browser
    // back to redirect_uri with the state and a code (or the realm's error).
    void serveidp(wire::Conn &conn) {
        wire::Request request;
        if (conn.readrequest(request) != wire::Conn::Read::Ok)
            return;
        wire::Response response;
        response.close = true;
        const std::size_t question = request.target.find('?');
        std::map<std::string, std::string> q;
        if (question != std::string::npos)
            parseform(request.target.substr(question + 1), q, false);
        // Locked after the request has been read: waiting for a slow client with the mutex held
        // would stop the API as well.
        std::lock_guard lock(m);
        const Realm *realm = findrealm(q["client_id"]);
        if (request.method != "GET" || request.target.substr(0, question) != "/authorize" || !realm ||
            q["redirect_uri"].empty() || q["response_type"] != "code") {
            response.status = 400;
            response.reason = "Bad Request";
            response.body = "invalid authorization request";
            conn.write(response);
            return;
        }
        std::string location = q["redirect_uri"] + (q["redirect_uri"].find('?') == std::string::npos ? "?" : "&");
        if (!realm->error.empty()) {
            location += "error=" + encode(realm->error) + "&state=" + encode(q["state"]);
        } else {
            const std::string code = crypto::hex(crypto::randombytes(24));
            codes[code] = {realm->user, q["redirect_uri"], false};
            location += "state=" + encode(q["state"]) + "&code=" + code;
        }
        response.status = 302;
        response.reason = "Found";
        response.headers.emplace_back("Location", location);
        conn.write(response);
    }

    // ---- tasks
    void finish(Task &task) {
        task.done = true;
        if (task.result != "OK" && !startswith(task.result, "WARNINGS"))
            return;
        Guest *guest = findguest(task.vmid);
        if (!guest)
            return;
        std::string after = task.action == "start" ? "running" : "stopped";
        // At least one read is asked for, even with taskpolls 0. A second task for the same guest
        // replaces a move that is still waiting.
        if (guest->ha)
            hapending[guest->vmid] = {after, std::max(sc.taskpolls, 1)};
        else
            guest->status = after;
    }
    // An HA request's task ends before the guest moves: it moves after some more reads of the guest.
    void hatick(Guest &guest) {
        auto it = hapending.find(guest.vmid);
        if (it == hapending.end() || --it->second.second > 0)
            return;
        guest.status = it->second.first;
        hapending.erase(it);
    }
    // There is no timer: tasks that have run their time are ended when the next request comes in.
    // A negative taskseconds leaves this to the poll count in taskstatus.
    void settle() {
        if (sc.taskseconds < 0)
            return;
        for (auto &[upid, task] : tasks)
            if (!task.done && now() - task.started >= sc.taskseconds)
                finish(task);
    }

    // The order decides which error is named when several apply: already running, then template,
    // then lock. A running container is not handled here, as power refuses it earlier.
    std::string naturalresult(const Guest &guest, const std::string &action) const {
        std::string what = guest.type == "qemu" ? "VM" : "CT";
        if (action == "start" && guest.type == "qemu" && guest.status == "running")
            return "VM " + std::to_string(guest.vmid) + " already running";
        if (action == "start" && guest.templ)
            return guest.type == "qemu" ? "you can't start a vm if it's a template"
                                        : "you can't start a CT if it's a template";
        if (guest.lock)
            return what + " is locked (" + *guest.lock + ")";
        return "OK";
    }

    // A container in the wrong state is refused at once with a 500. For a virtual machine the
    // request is accepted and the error appears later as the exit status of its task.
    wire::Response power(Guest &guest, const std::string &action, const Who &who) {
        std::string id = std::to_string(guest.vmid);
        if (guest.type == "lxc" && action == "start" && guest.status == "running")
            return fail(500, "CT " + id + " already running");
        if (guest.type == "lxc" && action == "stop" && guest.status != "running")
            return fail(500, "CT " + id + " not running");
        Task task;
        task.node = guest.node;
        task.kind = guest.type;
        task.action = action;
        task.vmid = guest.vmid;
        task.type = (guest.ha ? "ha" : guest.type == "qemu" ? "qm" : "vz") + action;
        task.user = who.user;
        task.tokenid = who.tokenid;
        // Counting up keeps the UPIDs apart when several tasks start within one second.
        task.pid = nextpid++;
        task.pstart = 0x0087FD19u + task.pid;
        task.started = now();
        task.starttime = static_cast<long long>(task.started);
        // A result configured under a key such as "start:100" wins over both the HA rule and the
        // natural error.
        auto configured = sc.taskresult.find(action + ":" + id);
        task.result = configured != sc.taskresult.end() ? configured->second
                      : guest.ha                        ? "OK" // only the request to the HA manager
                                                        : naturalresult(guest, action);
        // The first task, a start of virtual machine 100 on pve1 by alice@pve at 1700000000,
        // becomes UPID:pve1:00005FD3:00885CEC:6553F100:qmstart:100:alice@pve: with the closing
        // colon. It has to fit the pattern in taskstatus, or the task could never be polled.
        task.upid = "UPID:" + task.node + ":" + hex8(task.pid) + ":" + hex8(task.pstart) + ":" + hex8(task.starttime) +
                    ":" + task.type + ":" + id + ":" + (who.tokenid.empty() ? who.user : who.tokenid) + ":";
        tasks[task.upid] = task;
        // Looked up again because the map holds a copy; finishing the local task would leave the
        // stored one running.
        if (sc.taskseconds == 0)
            finish(tasks[task.upid]);
        return ok(task.upid);
    }

    wire::Response taskstatus(const std::string &node, const std::string &upid) {
        static const std::regex shape(
            R"(^UPID:([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?):[0-9A-Fa-f]{8}:[0-9A-Fa-f]{8,9}:[0-9A-Fa-f]{8}:[^:\s]+:[^:\s]*:[^:\s]+:$)");
        // The length is tested first because std::regex can recurse deeply on long input. A task
        // asked for on another node gets the same answer below as one that doesn't exist.
        if (upid.size() > 512 || !std::regex_match(upid, shape))
            return paramfail({{"upid", "unable to parse worker upid"}});
        auto it = tasks.find(upid);
        if (it == tasks.end() || it->second.node != node)
            return paramfail({{"upid", "no such task"}});
        Task &task = it->second;
        // The current poll is counted before the test, so with taskpolls 2 the first two polls say
        // running and the third says stopped.
        ++task.polls;
        if (!task.done && sc.taskseconds < 0 && task.polls > sc.taskpolls)
            finish(task);
        ojson data = ojson::object();
        data["upid"] = task.upid;
        data["node"] = task.node;
        data["pid"] = task.pid;
        data["pstart"] = task.pstart;
        data["starttime"] = task.starttime;
        data["type"] = task.type;
        data["id"] = std::to_string(task.vmid);
        data["user"] = task.user;
        // The answer names just the part after '!'; the user before it has a field of its own.
        if (!task.tokenid.empty())
            data["tokenid"] = task.tokenid.substr(task.tokenid.find('!') + 1);
        data["status"] = task.done ? "stopped" : "running";
        if (task.done)
            data["exitstatus"] = task.result;
        return ok(data);
    }

    // ---- reads
    static std::string guestname(const Guest &guest) {
        if (!guest.name.empty())
            return guest.name;
        return (guest.type == "qemu" ? "VM " : "CT") + std::to_string(guest.vmid);
    }

    // Guests are filtered by the caller's list, nodes are not. The types storage and sdn pass
    // validation and give an empty list.
    wire::Response resources(const std::string &type, const Who &who) const {
        ojson list = ojson::array();
        if (type.empty() || type == "vm") {
            std::vector<const Guest *> guests;
            for (const Guest &guest : sc.guests)
                if (who.may(guest.vmid))
                    guests.push_back(&guest);
            // The cluster sorts guest ids as text: 100, 1000, 101.
            std::stable_sort(guests.begin(), guests.end(), [](const Guest *a, const Guest *b) {
                return std::to_string(a->vmid) < std::to_string(b->vmid);
            });
            for (const Guest *guest : guests) {
                bool running = guest->status != "stopped";
                ojson record = ojson::object();
                record["id"] = guest->type + "/" + std::to_string(guest->vmid);
                record["vmid"] = guest->vmid;
                if (!guest->nostatusdata)
                    record["name"] = guestname(*guest);
                record["node"] = guest->node;
                record["type"] = guest->type;
                record["status"] = guest->nostatusdata ? "unknown" : guest->status;
                if (!guest->nostatusdata)
                    record["template"] = guest->templ;
                if (guest->lock)
                    record["lock"] = *guest->lock;
                if (guest->ha)
                    record["hastate"] = guest->status == "stopped" ? "stopped" : "started";
                if (!guest->nostatusdata) {
                    record["uptime"] = running ? 3600 : 0;
                    record["maxcpu"] = 2;
                    // Both branches are made JSON values first. With plain numbers the 0 would
                    // turn into a double and be written as 0.0.
                    record["cpu"] = running ? ojson(0.031) : ojson(0);
                    record["maxmem"] = 4294967296LL;
                    record["mem"] = running ? 2147483648LL : 0;
                    record["maxdisk"] = 34359738368LL;
                    record["disk"] = 0;
                    record["netin"] = 0;
                    record["netout"] = 0;
                    record["diskread"] = 0;
                    record["diskwrite"] = 0;
                }
                list.push_back(record);
            }
        }
        if (type.empty() || type == "node") {
            for (const Node &node : sc.nodes) {
                bool online = node.status == "online";
                ojson record = ojson::object();
                record["id"] = "node/" + node.name;
                record["node"] = node.name;
                record["type"] = "node";
                record["status"] = node.status;
                record["level"] = "";
                // An offline node keeps its name, status and maximum values but lacks the measured
                // ones, so a client must cope with the keys missing.
                if (online)
                    record["uptime"] = 864000;
                if (online)
                    record["cpu"] = 0.031;
                record["maxcpu"] = 16;
                if (online)
                    record["mem"] = 25769803776LL;
                record["maxmem"] = 134952738816LL;
                if (online)
                    record["disk"] = 8589934592LL;
                record["maxdisk"] = 101203873792LL;
                if (online)
                    record["cgroup-mode"] = 2;
                list.push_back(record);
            }
        }
        return ok(list);
    }

    // "status" knows just running and stopped. The finer state of a virtual machine is in
    // "qmpstatus": a paused one reads status running, qmpstatus paused.
    wire::Response current(const Guest &guest) const {
        bool running = guest.status != "stopped" && guest.status != "unknown";
        ojson data = ojson::object();
        data["vmid"] = guest.vmid;
        data["name"] = guestname(guest);
        data["status"] = running ? "running" : "stopped";
        if (guest.type == "qemu")
            data["qmpstatus"] = running ? (guest.status == "unknown" ? "running" : guest.status) : "stopped";
        else
            data["type"] = "lxc";
        if (running) {
            data["pid"] = 24531;
            data["uptime"] = 3600;
        } else {
            data["uptime"] = 0;
        }
        data["cpus"] = 2;
        data["maxmem"] = 4294967296LL;
        data["mem"] = running ? 2147483648LL : 0;
        if (guest.ha)
            data["ha"] = {{"managed", 1}, {"state", guest.status == "stopped" ? "stopped" : "started"}};
        else
            data["ha"] = {{"managed", 0}};
        if (guest.type == "qemu" && guest.spice)
            data["spice"] = 1;
        if (guest.lock)
            data["lock"] = *guest.lock;
        if (guest.templ)
            data["template"] = 1;
        return ok(data);
    }

    // The guest's configuration as a node answers it: a few keys every guest has, then the scenario's own.
    wire::Response guestconfig(const Guest &guest) {
        ojson data = ojson::object();
        data["name"] = guest.name.empty() ? "VM" + std::to_string(guest.vmid) : guest.name;
        data["memory"] = "2048";
        data["ostype"] = "l26";
        if (guest.spice)
            data["vga"] = "qxl";
        // Later assignments win: a key in the scenario's config replaces the name or memory set
        // above, but "digest" is set afterwards and can't be replaced.
        for (const auto &[key, value] : guest.config)
            data[key] = value;
        data["digest"] = "3f2a0c9d1e4b5a6f7081920a3b4c5d6e7f809112";
        return ok(data);
    }

    wire::Response spiceproxy(const Guest &guest, const std::map<std::string, std::string> &params) {
        std::string id = std::to_string(guest.vmid);
        bool running = guest.status != "stopped" && guest.status != "unknown";
        if (guest.type == "qemu" && !running)
            return fail(500, "VM " + id + " not running");
        if (guest.type == "lxc" && !running)
            return fail(500, "CT " + id + " not running");
        if (guest.type == "qemu" && !guest.spice)
            return fail(500, "no spice port");

        // An address the client sends as "proxy" replaces the one from the scenario. An IPv6
        // address needs brackets before a port can follow, so ::1 becomes [::1].
        auto proxyparam = params.find("proxy");
        std::string proxyhost = proxyparam != params.end() ? proxyparam->second : sc.spice.proxyhost;
        if (proxyhost.find(':') != std::string::npos)
            proxyhost = "[" + proxyhost + "]";
        int proxyport = sc.spice.proxyport ? sc.spice.proxyport : (proxy ? proxy->port() : 3128);
        std::string ca = sc.spice.ca.empty() ? identity().certpem : sc.spice.ca;
        // Each line break becomes a backslash and an n, which puts the PEM text on one line. The
        // JSON encoder escapes that backslash again, so the client still sees the two characters
        // after decoding.
        std::string escaped;
        for (char c : ca)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::string title =
            guest.type == "qemu" ? "VM " + id + (guest.name.empty() ? "" : " - " + guest.name) : "CT " + id;
        std::string password = sc.spice.password.empty() ? crypto::hex(crypto::randombytes(20)) : sc.spice.password;

        std::vector<std::pair<std::string, ojson>> items = {
            {"type", "spice"},
            {"host", spiceticket(guest.vmid, guest.node)},
            {"password", password},
            {"proxy", "http://" + proxyhost + ":" + std::to_string(proxyport)},
            {"tls-port", sc.spice.tlsport},
            {"host-subject", sc.spice.hostsubject},
            {"ca", escaped},
            {"title", title},
            {"secure-attention", "Ctrl+Alt+Ins"},
            {"toggle-fullscreen", "Shift+F11"},
            {"release-cursor", "Ctrl+Alt+R"},
            {"delete-this-file", 1}};
        // A real server sends these keys in no fixed order; a seeded shuffle keeps runs repeatable.
        std::shuffle(items.begin(), items.end(), rng);
        // An ordered object keeps the shuffled sequence; the default JSON type of the library
        // would sort the keys.
        ojson data = ojson::object();
        for (auto &[key, value] : items)
            data[key] = value;
        return ok(data);
    }

    // ---- routing
    static std::vector<std::string> segmentsof(const std::string &target) {
        std::string rawpath = target.substr(0, target.find('?'));
        std::vector<std::string> segments;
        if (!startswith(rawpath, "/api2/json/"))
            return segments;
        for (const std::string &segment : split(rawpath.substr(11), '/'))
            if (!segment.empty())
                segments.push_back(wire::decode(segment));
        return segments;
    }
    // Query and body parameters; query ones win. False for a body that claims JSON and is not.
    static bool paramsof(const wire::Request &request, std::map<std::string, std::string> &params) {
        std::size_t question = request.target.find('?');
        bool ok = true;
        // Compared in lower case and by its beginning, so that "application/json; charset=utf-8"
        // counts too.
        if (startswith(lower(request.header("Content-Type")), "application/json"))
            ok = parsejsonbody(request.body, params);
        else
            parseform(request.body, params, true);
        if (question != std::string::npos)
            parseform(request.target.substr(question + 1), params, true);
        return ok;
    }
    // The decoded path without prefix or leading slash, such as nodes/pve1/qemu/100/config. Fault
    // rules and the log work on this form; outside the API it is the raw path without its query.
    static std::string pathof(const std::string &target) {
        std::string path;
        for (const std::string &segment : segmentsof(target))
            path += (path.empty() ? "" : "/") + segment;
        return path.empty() ? target.substr(0, target.find('?')) : path;
    }

    // The order of the checks decides which error a client sees when several apply: method, body,
    // prefix, login, route, guest permission, node, then parameters. The caller holds the mutex.
    wire::Response dispatch(const wire::Request &request, Logged &entry) {
        static const std::vector<std::string> methods = {"GET", "POST", "PUT", "DELETE"};
        if (std::find(methods.begin(), methods.end(), request.method) == methods.end())
            return fail(501, "method '" + request.method + "' not available");

        const std::string &target = request.target;
        std::string rawpath = target.substr(0, target.find('?'));
        std::map<std::string, std::string> params;
        if (!paramsof(request, params))
            return fail(400, "malformed JSON body");

        if (!startswith(rawpath, "/api2/json/"))
            return fail(501, "Method '" + request.method + " " + rawpath + "' not implemented");
        std::vector<std::string> segments = segmentsof(target);
        std::string path = pathof(target);
        settle();

        bool isticket = segments.size() == 2 && segments[0] == "access" && segments[1] == "ticket";
        // The realm list and both OpenID steps are open to anyone: they come before a login.
        const bool open = path == "access/domains" || path == "access/openid/auth-url" || path == "access/openid/login";
        Who who;
        // Deliberately does nothing: who stays at "none" and the login check is skipped.
        if (open) {
        } else if (isticket) {
            if (startswith(request.header("Authorization"), "PVEAPIToken"))
                return fail(403, "Permission check failed (URI '/access/ticket' not available with API token, "
                                 "need proper ticket.\n)");
        } else if (auto refused = authenticate(request, request.method != "GET", who)) {
            return *refused;
        }
        entry.auth = who.kind;

        // Match the path against the call table: {node}, {vmid}, {upid} take any segment.
        std::string templ;
        std::map<std::string, std::string> pathparams;
        const std::vector<std::string> names = {"node", "vmid", "upid"};
        // The number of segments must agree, literal parts must be equal and a braced part takes
        // whatever stands there. The values are gathered in a map of their own, so a partial match
        // leaves nothing behind.
        for (const Call &call : calls(sc.version)) {
            std::vector<std::string> parts = split(call.path.substr(1), '/');
            if (call.method != request.method || parts.size() != segments.size())
                continue;
            std::map<std::string, std::string> found;
            bool match = true;
            for (std::size_t i = 0; i < parts.size() && match; ++i) {
                if (parts[i].size() > 2 && parts[i].front() == '{')
                    found[parts[i].substr(1, parts[i].size() - 2)] = segments[i];
                else
                    match = parts[i] == segments[i];
            }
            if (match) {
                templ = call.path;
                pathparams = found;
                break;
            }
        }
        if (templ.empty())
            return fail(501, "Method '" + request.method + " /" + path + "' not implemented");
        // Can't be null: the method and template were just taken from an entry of the same table.
        const Call &call = *findcall(sc.version, request.method, templ);

        int vmid = 0;
        // At most nine digits fit an int, so stoi can't throw. For text like "abc" the id stays 0
        // and validate reports the type error further down.
        if (pathparams.count("vmid") && !pathparams["vmid"].empty() &&
            pathparams["vmid"].find_first_not_of("0123456789") == std::string::npos && pathparams["vmid"].size() < 10) {
            vmid = std::stoi(pathparams["vmid"]);
            const bool audit = templ.find("status/current") != std::string::npos || templ.ends_with("/config");
            std::string privilege = audit                                              ? "VM.Audit"
                                    : templ.find("spiceproxy") != std::string::npos   ? "VM.Console"
                                                                                      : "VM.PowerMgmt";
            // Comes before the node, the parameters and the guest are looked at, so a restricted
            // caller gets the same 403 whether or not the guest exists.
            if (!who.may(vmid))
                return fail(403, "Permission check failed (/vms/" + std::to_string(vmid) + ", " + privilege + ")");
        }
        if (pathparams.count("node")) {
            const std::string &name = pathparams["node"];
            const Node *node = findnode(name);
            if (!node)
                return fail(500, "hostname lookup '" + name + "' failed - failed to get address info for: " + name +
                                     ": Name or service not known");
            if (node->status != "online")
                return fail(595, "No route to host");
        }
        // Values from the path replace parameters of the same name, so a node in the query can't
        // contradict the one in the address. They must be merged in because the table lists them
        // as required.
        std::map<std::string, std::string> all = params;
        for (const auto &[key, value] : pathparams)
            all[key] = value;
        ojson errors = validate(call, all);
        if (!errors.empty())
            return paramfail(errors);

        if (isticket)
            return login(params);
        if (templ == "/access/domains")
            return domains();
        if (templ == "/access/openid/auth-url")
            return authurl(params);
        if (templ == "/access/openid/login")
            return openidlogin(params);
        if (templ == "/version")
            return ok({{"version", sc.version == "9"   ? "9.0.3"
                                   : sc.version == "8" ? "8.4.1"
                                                       : "7.4-3"},
                       {"release", sc.version == "9"   ? "9.0"
                                   : sc.version == "8" ? "8.4"
                                                       : "7.4"},
                       {"repoid", "7a5bdc5d"}});
        if (templ == "/cluster/resources")
            return resources(params.count("type") ? params["type"] : "", who);
        if (pathparams.count("upid"))
            return taskstatus(pathparams["node"], pathparams["upid"]);

        // The routes left at this point have the form nodes/NODE/KIND/VMID/..., which makes the
        // third segment qemu or lxc.
        std::string kind = segments[2];
        Guest *guest = findguest(vmid);
        // A guest found by its number but living on another node, or being of the other type, is
        // answered as missing.
        if (!guest || guest->node != pathparams["node"] || guest->type != kind)
            return fail(500, "Configuration file 'nodes/" + pathparams["node"] + "/" +
                                 (kind == "qemu" ? "qemu-server" : "lxc") + "/" + std::to_string(vmid) +
                                 ".conf' does not exist");
        if (templ.ends_with("/config"))
            return guestconfig(*guest);
        bool isread = templ.find("status/current") != std::string::npos;
        if (isread || templ.find("spiceproxy") != std::string::npos) {
            // Runs before the answer is built, so the read that completes a waiting move shows the
            // new status. The resource list and the config don't count as reads.
            hatick(*guest);
            return isread ? current(*guest) : spiceproxy(*guest, params);
        }
        // Start and stop are the calls that remain, so the last segment is the action itself.
        return power(*guest, segments.back(), who);
    }

    // ---- connections
    void serveapi(wire::Conn &conn) {
        while (true) {
            wire::Request request;
            wire::Conn::Read read = conn.readrequest(request);
            if (read == wire::Conn::Read::Closed)
                return;
            if (read != wire::Conn::Read::Ok) {
                wire::Response response;
                response.close = true;
                response.status = read == wire::Conn::Read::Chunked    ? 501
                                  : read == wire::Conn::Read::TooLarge ? 413
                                                                       : 400;
                response.reason = read == wire::Conn::Read::Chunked    ? "chunked transfer encoding not supported"
                                  : read == wire::Conn::Read::TooLarge ? "request too large"
                                                                       : "bad request";
                conn.write(response);
                return;
            }
            ++requests;
            auto began = std::chrono::steady_clock::now();
            Logged entry;
            entry.method = request.method;
            std::optional<Fault> fault;
            wire::Response response;
            entry.path = pathof(request.target);
            entry.csrf = request.has("CSRFPreventionToken");
            paramsof(request, entry.params);
            {
                // Held over both the choice of a rule and dispatch, so that counting a fault and
                // changing the scenario are one step. It is released before the waits below, which
                // would otherwise stall the other connections.
                std::lock_guard lock(m);
                // The first rule that fits in the order they were added is used. times 0 means
                // used up, a positive number is counted down, and a negative one never runs out.
                for (FaultRule &rule : faults) {
                    if ((!rule.method.empty() && rule.method != request.method) ||
                        !std::regex_search(entry.path, rule.re) || rule.fault.times == 0 ||
                        !std::all_of(rule.fault.params.begin(), rule.fault.params.end(), [&](const auto &p) {
                            auto it = entry.params.find(p.first);
                            return it != entry.params.end() && it->second == p.second;
                        }))
                        continue;
                    if (rule.fault.times > 0)
                        --rule.fault.times;
                    fault = rule.fault;
                    break;
                }
                // A faulted request is not carried out, so a retry finds the state unchanged.
                if (!fault || (!fault->drop && !fault->stall && !fault->status && !fault->body))
                    response = dispatch(request, entry);
            }
            if (fault) {
                if (fault->delay > 0 && !conn.owner().sleep(fault->delay))
                    return;
                if (fault->drop || fault->stall) {
                    // Status 0 stands for no answer, and record writes it out that way in the
                    // trace.
                    record(entry, 0);
                    if (fault->stall)
                        conn.stall();
                    return;
                }
                // A given body goes out unchanged and takes precedence over the generated error;
                // without a status it is sent as 200.
                if (fault->body) {
                    response = wire::Response();
                    response.status = fault->status ? fault->status : 200;
                    response.reason = fault->message.empty() ? "OK" : fault->message;
                    response.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
                    response.body = *fault->body;
                } else if (fault->status) {
                    std::string message = fault->message.empty() ? "injected failure" : fault->message;
                    if (fault->echo) {
                        for (const auto &[name, value] : request.headers)
                            message += "; " + name + ": " + value;
                        message += "; body: " + request.body;
                    }
                    // fail reads the scenario, and the earlier lock has been released by now.
                    std::lock_guard lock(m);
                    response = fail(fault->status, message);
                }
                if (fault->cut) {
                    // Half the size rounded down, so 101 bytes are cut at 50. The connection can't
                    // be used after an incomplete answer, hence the close.
                    response.cutat = response.body.size() / 2;
                    response.close = true;
                }
            }
            if (response.status == 401) {
                double delay;
                {
                    std::lock_guard lock(m);
                    delay = sc.authdelay;
                }
                // Time already spent counts towards the delay: with authdelay 3 and a fault that
                // waited 1 second, about 2 more are added. This uses the steady clock and not
                // now(), since it is a real wait.
                double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                if (delay > spent && !conn.owner().sleep(delay - spent))
                    return;
            }
            if (request.protocol == "HTTP/1.0" || lower(request.header("Connection")) == "close")
                response.close = true;
            // Recorded before the answer is written, so a client that has its answer will find the
            // request in the log.
            record(entry, response.status);
            if (!conn.write(response) || response.close)
                return;
        }
    }

    void record(Logged &entry, int status) {
        entry.status = status;
        std::function<void(const std::string &)> tracer;
        {
            std::lock_guard lock(m);
            log.push_back(entry);
            // Copied under the lock and called after it, so the callback may call log() or
            // scenario() without hanging.
            tracer = trace;
        }
        if (tracer)
            tracer(entry.method + " " + entry.path + " -> " + (status ? std::to_string(status) : "no answer"));
    }

    void serveproxy(wire::Conn &conn) {
        wire::Request request;
        if (conn.readrequest(request) != wire::Conn::Read::Ok)
            return;
        std::string protocol = request.protocol;
        if (request.method != "CONNECT") {
            conn.writeraw(protocol + " 501 method '" + request.method + "' not available\r\n\r\n");
            return;
        }
        std::string host = request.header("Host");
        std::string upstreamhost;
        int upstreamport = 0;
        {
            std::lock_guard lock(m);
            // The ticket is looked for in the Host header and, when that is empty, in the target
            // of the CONNECT line.
            if (!verifyspice(host.empty() ? request.target : host)) {
                conn.writeraw(protocol + " 401 invalid ticket\r\n\r\n");
                return;
            }
            upstreamhost = sc.spice.serverhost;
            upstreamport = sc.spice.serverport ? sc.spice.serverport : sc.spice.tlsport;
        }
        // Outside the lock, as resolving a name and connecting can take long. The values needed
        // were copied above.
        int upstream = connectto(upstreamhost, upstreamport);
        if (upstream < 0) {
            conn.writeraw(protocol + " 502 unable to connect to the SPICE server\r\n\r\n");
            return;
        }
        ++tunnels;
        // Bytes sent right behind the CONNECT request may already have been read with it. They
        // have to reach the server before the loop forwards anything newer.
        std::string early = conn.takebuffered();
        bool ok = conn.writeraw(protocol + " 200 OK\r\n\r\n") &&
                  (early.empty() || ::send(upstream, early.data(), early.size(), MSG_NOSIGNAL) > 0);
        char buffer[32768];
        while (ok && !conn.owner().stopping()) {
            // The third descriptor just interrupts the wait when the listener stops; the loop
            // condition then ends the tunnel. It is not read here.
            pollfd fds[3] = {{conn.fd(), POLLIN, 0}, {upstream, POLLIN, 0}, {conn.owner().wakefd(), POLLIN, 0}};
            int r = ::poll(fds, 3, 1000);
            if (r < 0 && errno != EINTR)
                break;
            for (int i = 0; i < 2 && ok && r > 0; ++i) {
                // A hang-up or error is let through to recv, which then returns 0 or less. Either
                // side closing ends the tunnel in both directions.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                int from = fds[i].fd, to = i == 0 ? upstream : conn.fd();
                ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ok = false;
                    break;
                }
                // send may take less than it was given: of 1000 bytes it may accept 600, and the
                // next round sends the other 400. MSG_NOSIGNAL turns a closed peer into an error
                // instead of a SIGPIPE that would end the process.
                for (ssize_t done = 0; done < n && ok;) {
                    ssize_t w = ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                    ok = w > 0;
                    done += w > 0 ? w : 0;
                }
            }
        }
        ::close(upstream);
    }

    static int connectto(const std::string &host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
            return -1;
        int fd = -1;
        // A name such as localhost can resolve to several addresses, which are tried in turn.
        // Setting fd back to -1 after a failed connect keeps the loop going; the caller closes the
        // one returned.
        for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }
};

// Opens nothing yet. The seed is applied here, so changing it in the scenario later has no effect
// on the order of keys.
Simulator::Simulator(Scenario scenario) : d(std::make_unique<Impl>()) {
    d->sc = std::move(scenario);
    d->rng.seed(d->sc.seed);
}

// The listeners are stopped before the TLS context is freed, because their connections use it. The
// provider's listener is stopped here, not in stop().
Simulator::~Simulator() {
    stop();
    if (d->idp)
        d->idp->stop();
    if (d->ctx)
        SSL_CTX_free(d->ctx);
}

// Returns the API port, or -1 with the reason in error(). Calling it while the listeners run
// changes nothing and returns the current port.
int Simulator::start(int port, int spiceproxyport) {
    if (d->api && !d->api->stopping())
        return d->api->port();
    crypto::Identity id = identity();
    {
        std::lock_guard lock(d->m);
        if (!d->sc.certpem.empty())
            id = crypto::Identity{d->sc.certpem, d->sc.keypem};
    }
    // Built on the first start and kept for later ones, so a certificate put into the scenario
    // after that is not picked up.
    if (!d->ctx) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        BIO *certbio = BIO_new_mem_buf(id.certpem.data(), static_cast<int>(id.certpem.size()));
        BIO *keybio = BIO_new_mem_buf(id.keypem.data(), static_cast<int>(id.keypem.size()));
        X509 *cert = PEM_read_bio_X509(certbio, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keybio, nullptr, nullptr, nullptr);
        bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
        // The context holds references of its own to both, and the free functions accept null, so
        // this serves success and failure alike.
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certbio);
        BIO_free(keybio);
        if (!ok) {
            SSL_CTX_free(ctx);
            std::lock_guard lock(d->m);
            d->error = "cannot set up TLS with a generated certificate";
            return -1;
        }
        d->ctx = ctx;
    }
    // The count of the old listener would be lost with it, so it is added up before the object is
    // replaced.
    if (d->api)
        d->connectionsbefore += d->api->accepted();
    d->api = std::make_unique<wire::Listener>();
    d->proxy = std::make_unique<wire::Listener>();
    std::string error;
    // Both ports or none: when the second can't be opened, the first is given back as well.
    if (!d->api->open(port, error) || !d->proxy->open(spiceproxyport, error)) {
        d->api->stop();
        d->proxy->stop();
        std::lock_guard lock(d->m);
        d->error = error;
        return -1;
    }
    double keepalive;
    {
        std::lock_guard lock(d->m);
        keepalive = d->sc.keepalive;
    }
    // The provider keeps its port across a restart of the node, as a real one lives elsewhere.
    if (!d->idp) {
        d->idp = std::make_unique<wire::Listener>();
        if (!d->idp->open(0, error)) {
            d->api->stop();
            d->proxy->stop();
            std::lock_guard lock(d->m);
            d->error = error;
            return -1;
        }
        d->idp->run(nullptr, 5, [this](wire::Conn &conn) { d->serveidp(conn); });
    }
    // Handlers start after every port is open, so a failed start has served no API request.
    d->api->run(d->ctx, keepalive, [this](wire::Conn &conn) { d->serveapi(conn); });
    d->proxy->run(nullptr, keepalive, [this](wire::Conn &conn) { d->serveproxy(conn); });
    return d->api->port();
}

// Tasks, guests, tickets and the log stay in place for the next start, which makes stop and start
// look like a restart of the node.
void Simulator::stop() {
    if (d->api)
        d->api->stop();
    if (d->proxy)
        d->proxy->stop();
}

int Simulator::port() const { return d->api ? d->api->port() : 0; }
int Simulator::spiceproxyport() const { return d->proxy ? d->proxy->port() : 0; }
int Simulator::idpport() const { return d->idp ? d->idp->port() : 0; }

std::string Simulator::error() const {
    std::lock_guard lock(d->m);
    return d->error;
}

std::string Simulator::certificatepem() const {
    std::lock_guard lock(d->m);
    return d->sc.certpem.empty() ? identity().certpem : d->sc.certpem;
}

// The edit runs with the mutex held and therefore excludes requests, but it must not call methods
// of the simulator that lock it, such as scenario() or log().
void Simulator::change(const std::function<void(Scenario &)> &edit) {
    std::lock_guard lock(d->m);
    edit(d->sc);
}

Scenario Simulator::scenario() const {
    std::lock_guard lock(d->m);
    return d->sc;
}

// A pattern that doesn't compile returns false and adds no rule. It is searched for anywhere in
// the path, so "status" also fits nodes/pve1/qemu/100/status/start; use ^ and $ to pin it down.
bool Simulator::setfault(const std::string &method, const std::string &pathregex, Fault fault) {
    FaultRule rule;
    rule.method = method;
    rule.pattern = pathregex;
    try {
        rule.re = std::regex(pathregex);
    } catch (const std::regex_error &) {
        return false;
    }
    rule.fault = fault;
    std::lock_guard lock(d->m);
    d->faults.push_back(std::move(rule));
    return true;
}

void Simulator::clearfaults() {
    std::lock_guard lock(d->m);
    d->faults.clear();
}

// Sums the connections of earlier listeners and the current one, so the number keeps growing
// across restarts.
long Simulator::connections() const { return d->connectionsbefore + (d->api ? d->api->accepted() : 0); }
long Simulator::requests() const { return d->requests; }
long Simulator::tunnels() const { return d->tunnels; }

std::vector<Logged> Simulator::log() const {
    std::lock_guard lock(d->m);
    return d->log;
}

void Simulator::settrace(std::function<void(const std::string &)> trace) {
    std::lock_guard lock(d->m);
    d->trace = std::move(trace);
}

// Gives the six-digit code for the 30-second step that contains unixtime. A secret that is not
// base32 gives an empty text, which checktotp can't match because it refuses empty codes.
std::string totpcode(const std::string &base32secret, long long unixtime) {
    std::string key;
    if (!crypto::base32decode(base32secret, key))
        return {};
    unsigned long long counter = static_cast<unsigned long long>(unixtime / 30);
    std::string message(8, '\0');
    // Writes the counter with the highest byte first, filling from the end: time 59 is step 1, so
    // the message is seven zero bytes and then 01.
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xFF);
    std::string digest = crypto::hmacsha1(key, message);
    // Four bits give an offset of 0 to 15, so the four bytes read from there end at index 18 at
    // most, within the 20 bytes of the digest.
    unsigned offset = static_cast<unsigned char>(digest[19]) & 0x0F;
    // The top bit is masked off, which leaves a 31-bit number that is the same for signed and
    // unsigned arithmetic.
    unsigned long binary = (static_cast<unsigned long>(static_cast<unsigned char>(digest[offset]) & 0x7F) << 24) |
                           (static_cast<unsigned long>(static_cast<unsigned char>(digest[offset + 1])) << 16) |
                           (static_cast<unsigned long>(static_cast<unsigned char>(digest[offset + 2])) << 8) |
                           static_cast<unsigned long>(static_cast<unsigned char>(digest[offset + 3]));
    char code[8];
    // Padding keeps leading zeros, so 1234 becomes "001234". checktotp compares texts, and a
    // shorter code would never match.
    std::snprintf(code, sizeof code, "%06lu", binary % 1000000);
    return code;
}

} // namespace pvesim
