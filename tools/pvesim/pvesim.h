#pragma once

// An in-process Proxmox VE cluster for tests and demos: the HTTPS API on an ephemeral loopback port and a
// SPICE proxy port that answers CONNECT, both behaving like a real cluster node (tickets, CSRF, tokens,
// one-time codes, parameter checks, tasks, SPICE tickets) plus fault injection and request counters.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pvesim {

struct Node {
    std::string name;
    std::string status = "online"; // online, offline (calls forwarded to it fail with 595)
};

struct Guest {
    int vmid = 0;
    std::string name; // empty: the cluster default ("VM 100", "CT100")
    std::string node;
    std::string type = "qemu";       // qemu or lxc
    std::string status = "stopped";  // running, stopped, paused, ...
    int templ = 0;                   // 1: a template
    std::optional<std::string> lock; // backup, migrate, ...
    bool spice = true;               // qemu display speaks SPICE; false: spiceproxy fails "no spice port"
    bool nostatusdata = false;       // listed with status "unknown", no name, no template
    bool ha = false;                 // HA-managed: start/stop tasks end OK before the guest moves
    // Keys of its configuration beyond the ones every guest has (name, memory ...), e.g. "args" or "usb0", as
    // GET .../config answers them.
    std::map<std::string, std::string> config;
};

struct User {
    std::string userid; // alice@pve
    std::string password;
    std::optional<std::string> totp; // base32 secret; set: a second factor is required
    std::vector<int> vms;            // guests this user may see and use; empty: all
};

// An authentication realm as GET access/domains lists it ("pam" and "pve" are always there). An "openid" realm
// signs users in through the simulator's stand-in identity provider, which sends the browser back to the
// redirect address with a code for `user`.
struct Realm {
    std::string realm;
    std::string type = "openid";
    std::string comment;
    std::string user;  // openid: the user the provider signs in ("carol@sso"); must be among the users
    std::string error; // openid: the provider answers with this error (e.g. access_denied) instead of a code
};

struct Token {
    std::string tokenid; // kiosk@pve!desk
    std::string secret;
    std::vector<int> vms; // empty: all
};

// An injected failure for requests whose method and decoded path (after /api2/json/) match.
struct Fault {
    int status = 0;      // answer with this status and message (0: answer normally after the delay)
    std::string message; // reason phrase and JSON "message"
    double delay = 0;    // seconds to wait before answering (or dropping)
    bool drop = false;   // close the connection without an answer
    bool stall = false;  // read the request and never answer (until the client leaves or stop())
    int times = -1;      // how many matching requests it hits; -1: all
    std::map<std::string, std::string> params; // only requests with these parameters (query or body)
    // Answer with this body (status 200 unless status is set) instead of carrying the request out.
    std::optional<std::string> body;
    // Carry the request out (or take body), send the headers and half the body, then close the connection.
    bool cut = false;
    // With status: the reason phrase and the JSON "message" hold every header and the body of the request, as a
    // careless node's error page might.
    bool echo = false;
};

struct Spice {
    std::string serverhost = "127.0.0.1"; // where a CONNECT tunnel is relayed to
    int serverport = 0;                   // 0: the port named in the CONNECT line (like a real node)
    int tlsport = 61000;                  // written as tls-port; a CONNECT must name it
    std::string hostsubject = "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1.example.com";
    std::string ca;                      // CA PEM sent as "ca"; empty: the simulator's own certificate
    std::string proxyhost = "127.0.0.1"; // host in "proxy" unless the request names one
    int proxyport = 0;                   // port in "proxy"; 0: the simulator's SPICE proxy port
    std::string password;                // fixed one-time password (to match a test SPICE server); empty: random
    double ticketlifetime = 40;          // seconds a proxy ticket is accepted
};

struct Scenario {
    std::vector<Node> nodes;
    std::vector<Guest> guests;
    std::vector<User> users;
    std::vector<Token> tokens;
    std::vector<Realm> realms;
    double pendinglifetime = 600; // seconds a node keeps a pending OpenID sign-in (from auth-url to login)
    int pendingmax = 100;         // pending sign-ins a realm holds on one node
    std::string version = "8"; // "7.0" (one-step otp only), "7" (7.1-7.4), "8", "9"
    bool errormessage = true;  // handler errors carry "message" in the JSON body (newer servers)
    double authdelay = 3.0;    // seconds before any 401 answer
    double ticketlifetime = 7200;
    int taskpolls = 2;                             // status polls answered "running" before a task ends
    double taskseconds = -1;                       // >= 0: tasks end after this many seconds instead of polls
    std::map<std::string, std::string> taskresult; // "start:100" / "stop:100" -> exit status (default natural)
    unsigned seed = 1;                             // order of SPICE ticket keys
    std::string clustername;                       // sent with a login when set
    Spice spice;
    double keepalive = 60;       // seconds an idle connection is kept open
    // The API's certificate and key (PEM) instead of the generated self-signed pair, e.g. one signed by a
    // cluster CA like a real node's. Read once, at the first start.
    std::string certpem, keypem;
    std::function<double()> now; // clock in unix seconds; empty: the system clock
};

// Parses the scenario file format (see kelmora-pvesim --help). False with a readable error on bad input.
bool scenariofromjson(const nlohmann::json &json, Scenario &out, std::string &error);

// One API request as the simulator saw it.
struct Logged {
    std::string method;
    std::string path;                          // decoded, after /api2/json/, e.g. "nodes/pve1/qemu/100/status/start"
    std::map<std::string, std::string> params; // query and body, decoded
    bool csrf = false;                         // a CSRFPreventionToken header was sent
    std::string auth;                          // none, ticket, token
    int status = 0;                            // the answer's status (0: dropped or stalled)
};

// The accepted parameters of one API call (path parameters included), as the server's schema has them.
struct Param {
    std::string name;
    std::string type = "string";     // string, integer, boolean
    std::vector<std::string> values; // enumeration, when not empty
    std::optional<long> minimum;
    bool optional = true;
};
struct Call {
    std::string method; // GET, POST
    std::string path;   // "/nodes/{node}/qemu/{vmid}/status/start"
    std::vector<Param> params;
};
// The table for a scenario version ("7.0", "7", "8", "9").
const std::vector<Call> &calls(const std::string &version);

class Simulator {
  public:
    explicit Simulator(Scenario scenario);
    ~Simulator(); // stops everything
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Listens on 127.0.0.1 (HTTPS API and plain SPICE proxy); 0 picks free ports. Returns the API port, or -1
    // (see error()). After stop() it may start again (same ports if given), keeping its state: a host that
    // went down and came back.
    int start(int port = 0, int spiceproxyport = 0);
    void stop(); // closes every connection and joins every thread; safe to call twice
    int port() const;
    int spiceproxyport() const;
    int idpport() const; // the stand-in identity provider (plain HTTP on 127.0.0.1)
    std::string error() const;
    std::string certificatepem() const; // the API's certificate: the scenario's, or the self-signed one
                                        // (CN localhost, IP 127.0.0.1)

    void change(const std::function<void(Scenario &)> &edit); // rename, add, remove guests, set a lock ...
    Scenario scenario() const;
    // Method "" matches any; the pattern is searched in the decoded path. False for a bad pattern. A faulted
    // request is not carried out.
    bool setfault(const std::string &method, const std::string &pathregex, Fault fault);
    void clearfaults();

    long connections() const; // API connections accepted
    long requests() const;    // API requests read
    long tunnels() const;     // SPICE proxy tunnels opened
    std::vector<Logged> log() const;
    // Called with one line per request ("POST nodes/pve1/qemu/100/status/start -> 200"); never with secrets.
    void settrace(std::function<void(const std::string &)> trace);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

// RFC 6238 code: HMAC-SHA1, 30 s steps, 6 digits. Empty when the secret is not base32.
std::string totpcode(const std::string &base32secret, long long unixtime);

} // namespace pvesim
