// Tests of the cluster simulator itself, over real HTTPS on loopback.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pvesim/pvesim.h"

namespace {

using ojson = nlohmann::ordered_json;
using Form = std::vector<std::pair<std::string, std::string>>;

// What one request gave. When no answer arrived, status stays 0 and code says why; a body that is
// not JSON leaves json as a discarded value instead of throwing.
struct Reply {
    long status = 0;
    std::string reason;
    std::string body;
    ojson json;
    CURLcode code = CURLE_OK;
    double seconds = 0;
    // Needs a JSON object with a "data" member: on a const value operator[] cannot add a missing
    // key, so check the status first wherever an answer may have no body.
    const ojson &data() const { return json["data"]; }
};

// Percent-encodes everything but unreserved characters, so a task id full of colons travels as one
// path segment. libcurl allocates the result, which is why it is copied and then given back with
// curl_free.
std::string escape(const std::string &text) {
    char *out = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string result = out;
    curl_free(out);
    return result;
}

// One reused libcurl handle: a client session against the simulator.
class Http {
  public:
    // Trusts just the certificate passed in, so each client is tied to the simulator whose
    // certificate it got. CURL_BLOB_COPY makes libcurl keep its own copy; capem may go away after
    // the constructor.
    Http(int port, const std::string &capem) : base_("https://127.0.0.1:" + std::to_string(port) + "/api2/json/") {
        handle_ = curl_easy_init();
        curl_blob blob{const_cast<char *>(capem.data()), capem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 10000L);
        // Keeps libcurl from using signals for its timeouts, which would disturb the simulator's
        // threads in the same process.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    }
    ~Http() { curl_easy_cleanup(handle_); }

    // Credentials sent with later calls; an empty one is left out. Tests set and clear them
    // directly to play different clients on one connection.
    std::string ticket, csrf, token;
    // Applied anew at each call, so a test can shorten it between two requests.
    long timeoutms = 10000;

    // Sends one request and waits for its end. The form becomes the query of a GET or the body of
    // a POST: GET with type=vm asks for cluster/resources?type=vm. Keys and values are escaped
    // here but the path is sent as given, so callers escape its segments themselves. extra is
    // taken by value because the credentials are appended to it.
    Reply call(const std::string &method, const std::string &path, const Form &form = {},
               std::vector<std::string> extra = {}) {
        Reply reply;
        std::string body;
        for (const auto &[key, value] : form)
            body += (body.empty() ? "" : "&") + escape(key) + "=" + escape(value);
        curl_easy_setopt(handle_, CURLOPT_URL,
                         (base_ + path + (method == "GET" && !body.empty() ? "?" + body : "")).c_str());
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, timeoutms);
        if (method == "POST") {
            curl_easy_setopt(handle_, CURLOPT_POST, 1L);
            // libcurl copies the body. An empty form still goes out as a POST, with an empty body.
            curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else {
            // Switches the reused handle back after an earlier POST.
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        }
        curl_slist *headers = nullptr;
        if (!ticket.empty())
            extra.push_back("Cookie: PVEAuthCookie=" + ticket);
        // The CSRF token goes with writes alone, so a GET shows whether reads work without it.
        if (!csrf.empty() && method != "GET")
            extra.push_back("CSRFPreventionToken: " + csrf);
        if (!token.empty())
            extra.push_back("Authorization: " + token);
        for (const std::string &header : extra)
            headers = curl_slist_append(headers, header.c_str());
        // Set on each call, also when the list is null: the handle would otherwise still point at
        // the list freed after the previous call.
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Http::onbody);
        // The reply is a local object, so both callback targets have to be set again for each
        // transfer.
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Http::onheader);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &reply);
        auto began = std::chrono::steady_clock::now();
        reply.code = curl_easy_perform(handle_);
        reply.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        curl_slist_free_all(headers);
        // Gives 0 when no status line arrived, for instance after a dropped connection.
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
        // The third argument turns exceptions off. The ordered JSON type keeps members in the
        // order they were received, which the test of the SPICE key order needs.
        reply.json = ojson::parse(reply.body, nullptr, false);
        return reply;
    }

    // Logs in and keeps ticket and CSRF token for later calls, but only from a finished login.
    // When a second factor is still due, the half ticket stays in the reply for the test to use;
    // after a refusal the earlier credentials remain. The status is tested first because a refusal
    // need not have the members read here.
    Reply login(const std::string &user, const std::string &password, const Form &more = {}) {
        Form form = {{"username", user}, {"password", password}};
        form.insert(form.end(), more.begin(), more.end());
        Reply reply = call("POST", "access/ticket", form);
        if (reply.status == 200 && !reply.data().contains("NeedTFA")) {
            ticket = reply.data()["ticket"];
            csrf = reply.data()["CSRFPreventionToken"];
        }
        return reply;
    }

  private:
    // A body may arrive in several pieces, so it is appended. Returning any other count would make
    // libcurl abort the transfer.
    static size_t onbody(char *p, size_t s, size_t n, void *u) {
        static_cast<Reply *>(u)->body.append(p, s * n);
        return s * n;
    }
    // Called once per header line; only the status line starts with "HTTP/". In "HTTP/1.1 401 No
    // ticket" the spaces found are at 8 and 12, so the reason is "No ticket". A line without a
    // second space gives an empty reason, and a later status line replaces an earlier one.
    static size_t onheader(char *p, size_t s, size_t n, void *u) {
        std::string line(p, s * n);
        if (line.rfind("HTTP/", 0) == 0) {
            std::size_t first = line.find(' '), second = line.find(' ', first + 1);
            auto *r = static_cast<Reply *>(u);
            r->reason = second == std::string::npos ? "" : line.substr(second + 1);
            while (!r->reason.empty() && (r->reason.back() == '\r' || r->reason.back() == '\n'))
                r->reason.pop_back();
        }
        return s * n;
    }

    std::string base_;
    // Owned by this object. It keeps its connection open between calls, which the tests that count
    // connections depend on.
    CURL *handle_;
};

// Bob's second factor. The tests feed the same secret to totpcode to work out the codes the
// simulator expects.
const char *const totpsecret = "JBFHX9CSUMMI2IFV";
// The error text for a parameter that the called method does not know in the scenario's version.
const char *const undefined = "property is not defined in schema and the schema does not allow additional properties";

// The cluster most tests start from. Tests reach guests by index, so the order matters: 0 is 101,
// 1 is 1000, 2 is 100, 3 is 205 and 4 is 199. Append new guests at the end, and check the expected
// guest list when you do.
pvesim::Scenario basescenario() {
    pvesim::Scenario sc;
    // Well below the default of three seconds to keep refusals quick, but long enough for the
    // login test to measure.
    sc.authdelay = 0.2;
    // The offline node is there for calls that must fail on forwarding.
    sc.nodes = {{"pve1", "online"}, {"pve2", "online"}, {"pve3", "offline"}};
    // Sets the five fields that differ and leaves the others at their defaults: no template, no
    // lock, SPICE on, not HA-managed.
    auto guest = [](int vmid, std::string name, std::string node, std::string type, std::string status) {
        pvesim::Guest g;
        g.vmid = vmid;
        g.name = std::move(name);
        g.node = std::move(node);
        g.type = std::move(type);
        g.status = std::move(status);
        return g;
    };
    sc.guests = {guest(101, "desk101", "pve1", "qemu", "stopped"), guest(1000, "desk1000", "pve2", "qemu", "running"),
                 guest(100, "", "pve1", "qemu", "running"), guest(205, "ct205", "pve2", "lxc", "stopped"),
                 guest(199, "old", "pve1", "lxc", "running")};
    // Alice logs in with a password alone, Bob needs a code as well. The empty lists let both, and
    // the token below, use all guests.
    sc.users = {{"alice@pve", "secret-a", std::nullopt, {}}, {"bob@pve", "secret-b", totpsecret, {}}};
    sc.tokens = {{"kiosk@pve!desk", "5a4e7c1d-0000-4000-8000-1234567890ab", {}}};
    return sc;
}

// Gives each test a running simulator and one client. A test that needs other settings calls
// begin() again, which replaces both.
class Sim : public ::testing::Test {
  protected:
    void SetUp() override { begin(basescenario()); }
    // The client goes first, so its kept connection is closed before the simulator stops. A test
    // may have stopped the simulator already; a second stop() does no harm.
    void TearDown() override {
        http.reset();
        if (sim)
            sim->stop();
    }
    // The old client is dropped because its port and certificate belong to the old simulator. The
    // new one can be made only after start(), when the port is known. The function returns void
    // because ASSERT_GT needs that.
    void begin(pvesim::Scenario sc) {
        http.reset();
        sim = std::make_unique<pvesim::Simulator>(std::move(sc));
        ASSERT_GT(sim->start(), 0) << sim->error();
        http = std::make_unique<Http>(sim->port(), sim->certificatepem());
    }
    // A further client with its own connection and no credentials.
    std::unique_ptr<Http> client() { return std::make_unique<Http>(sim->port(), sim->certificatepem()); }

    std::unique_ptr<pvesim::Simulator> sim;
    std::unique_ptr<Http> http;
};

// Unix time in seconds, the unit of the scenario clock. Tests use it to start a clock they move by
// hand, or to compute a code for a simulator on the system clock.
double realnow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// ---------------------------------------------------------------- login and credentials

TEST_F(Sim, PasswordLoginGivesTicketAndCsrfShapedLikeACluster) {
    struct Case {
        Form form;
        long status;
    };
    const std::vector<Case> cases = {
        {{{"username", "alice@pve"}, {"password", "secret-a"}}, 200},
        {{{"username", "alice"}, {"realm", "pve"}, {"password", "secret-a"}}, 200},
        {{{"username", "alice@pve"}, {"password", "wrong"}}, 401},
        {{{"username", "nobody@pve"}, {"password", "secret-a"}}, 401},
        {{{"username", "alice@pve"}}, 400},
    };
    // The calls go through call() rather than login(), so no ticket from an earlier case is sent
    // along with the next one.
    for (const Case &c : cases) {
        Reply reply = http->call("POST", "access/ticket", c.form);
        SCOPED_TRACE(reply.body);
        // Stops at a wrong status, since the checks below read members that only the expected kind
        // of answer has.
        ASSERT_EQ(reply.status, c.status);
        if (c.status == 200) {
            // Both spellings of the name, "alice@pve" and "alice" with realm "pve", must end in
            // the same full user id.
            EXPECT_EQ(reply.data()["username"], "alice@pve");
            std::string ticket = reply.data()["ticket"];
            EXPECT_EQ(ticket.rfind("PVE:alice@pve:", 0), 0u);
            EXPECT_NE(ticket.find("::"), std::string::npos);
            std::string csrf = reply.data()["CSRFPreventionToken"];
            // 52 characters in all. The CSRF test further down keeps the first nine and replaces
            // the rest.
            EXPECT_EQ(csrf.size(), 8u + 1 + 43);
            EXPECT_TRUE(reply.data().contains("cap"));
        } else if (c.status == 401) {
            // A wrong password and an unknown user get the same answer, so a client cannot tell
            // the two apart.
            EXPECT_EQ(reply.reason, "authentication failure");
            EXPECT_TRUE(reply.data().is_null());
            EXPECT_GE(reply.seconds, 0.2) << "failed logins are answered only after the delay";
        } else {
            // A missing password is a parameter error, found before any credentials are compared.
            EXPECT_EQ(reply.json["errors"]["password"], "property is missing and it is not optional");
        }
    }
}

TEST_F(Sim, RenewalTakesTheTicketAsPasswordUntilItExpires) {
    // Atomic because the simulator's threads read the clock while the test moves it.
    std::atomic<double> clock = realnow();
    pvesim::Scenario sc = basescenario();
    sc.ticketlifetime = 60;
    sc.now = [&clock] { return clock.load(); };
    begin(sc);
    ASSERT_EQ(http->login("alice@pve", "secret-a").status, 200);
    std::string first = http->ticket;

    // The first ticket is now 50 seconds old, within its 60, and is accepted in place of the
    // password. The renewed ticket counts its age from this moment.
    clock = clock + 50;
    Reply renewed = http->login("alice@pve", first);
    ASSERT_EQ(renewed.status, 200) << renewed.reason;
    EXPECT_NE(http->ticket, first);
    EXPECT_EQ(http->call("GET", "cluster/resources").status, 200);

    // Someone else's ticket does not renew a login.
    EXPECT_EQ(http->call("POST", "access/ticket", {{"username", "bob@pve"}, {"password", http->ticket}}).status, 401);

    clock = clock + 61; // the renewed ticket is now too old
    std::string stale = http->ticket;
    // The last login was 61 seconds ago against a lifetime of 60. Outside the login call, this
    // refusal comes with a reason phrase and no body.
    Reply refused = http->call("GET", "cluster/resources");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.reason, "permission denied - invalid PVE ticket");
    EXPECT_TRUE(refused.body.empty());
    // Cleared so the old ticket goes out only as the password and not also as a cookie; the
    // refusal then concerns the renewal itself.
    http->ticket.clear();
    EXPECT_EQ(http->login("alice@pve", stale).status, 401);
}

TEST_F(Sim, TwoStepOneTimeCodeOnCurrentVersions) {
    std::atomic<double> clock = realnow();
    pvesim::Scenario sc = basescenario();
    // The simulator and the codes below use one clock that stands still, so no code can slip into
    // another 30-second step during the test.
    sc.now = [&clock] { return clock.load(); };
    begin(sc);

    // A correct password alone gives status 200 with NeedTFA and a half ticket. login() does not
    // keep that ticket, so it is read from the reply.
    Reply first = http->login("bob@pve", "secret-b", {{"new-format", "1"}});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.data()["NeedTFA"], 1);
    EXPECT_FALSE(first.data().contains("cap"));
    std::string half = first.data()["ticket"];
    // The colon inside the JSON part is written as %3A, because plain colons separate the fields
    // of a ticket.
    EXPECT_EQ(half.rfind("PVE:!tfa!{\"totp\"%3Atrue}:", 0), 0u) << half;

    // The half ticket is no session.
    http->ticket = half;
    // The reason differs from that of an expired ticket: a half ticket counts as having none.
    Reply asCookie = http->call("GET", "cluster/resources");
    EXPECT_EQ(asCookie.status, 401);
    EXPECT_EQ(asCookie.reason, "No ticket");
    http->ticket.clear();

    std::string code = pvesim::totpcode(totpsecret, static_cast<long long>(clock.load()));
    // Picks a code that is sure to differ from the right one, even if that happens to be 000000.
    std::string wrong = code == "000000" ? "111111" : "000000";
    // The second step sends the half ticket back as the challenge and the code, prefixed with its
    // kind, as the password. The password must stay the last entry, since it is replaced through
    // back() below.
    Form step2 = {{"username", "bob@pve"}, {"tfa-challenge", half}, {"password", "totp:" + code}};
    EXPECT_EQ(http->call("POST", "access/ticket",
                         {{"username", "bob@pve"}, {"tfa-challenge", half}, {"password", "totp:" + wrong}})
                  .status,
              401);
    // The wrong code just before did not use up the challenge; the right one still completes the
    // login.
    Reply second = http->call("POST", "access/ticket", step2);
    ASSERT_EQ(second.status, 200) << second.reason;
    EXPECT_EQ(std::string(second.data()["ticket"]).rfind("PVE:bob@pve:", 0), 0u);

    // A code is single-use: the same one again fails, even within its window.
    EXPECT_EQ(http->call("POST", "access/ticket", step2).status, 401);
    // The half ticket is bound to its user.
    EXPECT_EQ(http->call("POST", "access/ticket",
                         {{"username", "alice@pve"}, {"tfa-challenge", half}, {"password", "totp:" + code}})
                  .status,
              401);
    // The next step's code works (window +-1 step).
    std::string next = pvesim::totpcode(totpsecret, static_cast<long long>(clock.load()) + 30);
    step2.back().second = "totp:" + next;
    // This also shows that a new code may be used with the same half ticket.
    EXPECT_EQ(http->call("POST", "access/ticket", step2).status, 200);
    // The old one-step form is refused on current versions.
    std::string later = pvesim::totpcode(totpsecret, static_cast<long long>(clock.load()) + 60);
    clock = clock + 60;
    EXPECT_EQ(http->login("bob@pve", "secret-b", {{"otp", later}}).status, 401);
}

TEST_F(Sim, RepeatedWrongCodesLockTheSecondFactor) {
    pvesim::Scenario sc = basescenario();
    // Nine refusals follow, each of which would otherwise wait for the delay. Being quick also
    // keeps the code computed below inside its time window.
    sc.authdelay = 0;
    begin(sc);
    std::string half = http->login("bob@pve", "secret-b").data()["ticket"];
    std::string code = pvesim::totpcode(totpsecret, static_cast<long long>(realnow()));
    std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(http->call("POST", "access/ticket",
                             {{"username", "bob@pve"}, {"tfa-challenge", half}, {"password", "totp:" + wrong}})
                      .status,
                  401);
    // The right code is refused after eight wrong ones, so the cause is the lock and not the code.
    EXPECT_EQ(http->call("POST", "access/ticket",
                         {{"username", "bob@pve"}, {"tfa-challenge", half}, {"password", "totp:" + code}})
                  .status,
              401);
}

TEST_F(Sim, OneStepCodeOnVersionSevenZero) {
    pvesim::Scenario sc = basescenario();
    sc.version = "7.0";
    begin(sc);
    // Version 7.0 does not know the parameter, so the request fails the parameter check before the
    // login is tried.
    Reply twostep = http->login("bob@pve", "secret-b", {{"new-format", "1"}});
    EXPECT_EQ(twostep.status, 400);
    EXPECT_EQ(twostep.json["errors"]["new-format"], undefined);

    std::string code = pvesim::totpcode(totpsecret, static_cast<long long>(realnow()));
    // Password and code travel in one request here, and the answer is a full ticket at once.
    Reply onestep = http->login("bob@pve", "secret-b", {{"otp", code}});
    ASSERT_EQ(onestep.status, 200) << onestep.reason;
    EXPECT_FALSE(onestep.data().contains("NeedTFA"));
    // A code that is too short passes the parameter check and is refused as a credential: 401, not
    // 400.
    EXPECT_EQ(http->login("bob@pve", "secret-b", {{"otp", "12"}}).status, 401);
    // Without a code the old flow asks for one.
    Reply nocode = http->login("bob@pve", "secret-b");
    EXPECT_EQ(nocode.data()["NeedTFA"], 1);
}

TEST_F(Sim, TokensInBothHeaderFormsWithoutCsrf) {
    // Must match the token in basescenario().
    const std::string secret = "5a4e7c1d-0000-4000-8000-1234567890ab";
    struct Case {
        std::string header;
        long status;
        std::string reason;
    };
    // The token may follow the scheme name after an equals sign or a blank. A wrong secret and an
    // unknown token name give different reasons, and the last case shows the id split at the
    // exclamation mark into user and token name.
    const std::vector<Case> cases = {
        {"PVEAPIToken=kiosk@pve!desk=" + secret, 200, "OK"},
        {"PVEAPIToken kiosk@pve!desk=" + secret, 200, "OK"},
        {"PVEAPIToken=kiosk@pve!desk=wrong", 401, "invalid token value!"},
        {"PVEAPIToken=kiosk@pve!other=" + secret, 401, "no such token 'other' for user 'kiosk@pve'"},
    };
    for (const Case &c : cases) {
        http->token = c.header;
        // No CSRF token is set in this test, so the accepted cases show that a write with an API
        // token works without one.
        Reply reply = http->call("POST", "nodes/pve1/qemu/101/status/start", {{"timeout", "28"}});
        EXPECT_EQ(reply.status, c.status) << c.header;
        EXPECT_EQ(reply.reason, c.reason);
        if (c.status == 200) {
            // The task id carries the full token id, not just the user.
            EXPECT_NE(std::string(reply.data()).find(":qmstart:101:kiosk@pve!desk:"), std::string::npos);
        } else {
            EXPECT_TRUE(reply.body.empty());
        }
    }
    http->token = cases[0].header;
    // The user and password are right, yet the login is refused because the request itself carries
    // an API token.
    Reply login = http->call("POST", "access/ticket", {{"username", "alice@pve"}, {"password", "secret-a"}});
    EXPECT_EQ(login.status, 403);
}

TEST_F(Sim, CsrfTokenRequiredOnWritesWithATicket) {
    ASSERT_EQ(http->login("alice@pve", "secret-a").status, 200);
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/101/status/current").status, 200);
    std::string csrf = http->csrf;
    struct Case {
        std::string csrf;
        long status; // 500 means it got through: the guest is stopped
    };
    // The cases are no header, a token with its first nine characters kept and the rest replaced,
    // and the real one. Guest 101 is stopped, so the accepted request fails with 500 and changes
    // nothing, which lets the loop tell "let through" from "refused".
    for (const Case &c : std::vector<Case>{{"", 401}, {csrf.substr(0, 9) + "AAAA", 401}, {csrf, 500}}) {
        http->csrf = c.csrf;
        Reply reply = http->call("POST", "nodes/pve1/qemu/101/spiceproxy");
        EXPECT_EQ(reply.status, c.status) << c.csrf;
        if (c.status == 401) {
            EXPECT_EQ(reply.reason, "Permission denied - invalid csrf token");
        }
    }
    // The last entry belongs to the case with the real token; the log notes that the header was
    // sent and which kind of credential came with it.
    std::vector<pvesim::Logged> log = sim->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log.back().csrf);
    EXPECT_EQ(log.back().auth, "ticket");
}

// ---------------------------------------------------------------- parameters

TEST_F(Sim, ParametersAreCheckedLikeTheServerSchema) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    struct Case {
        std::string method, path;
        Form form;
        long status;
        std::string param, error;
    };
    // Covers a parameter a container call does not have, a wrong type, a value below the minimum,
    // the text "true" for a boolean, a value outside an enumeration, and a bad value in the path.
    // The byte 0xFF is not valid UTF-8, so the error text shows the replacement character U+FFFD
    // in its place and the answer stays valid JSON. The last two cases must pass.
    const std::vector<Case> cases = {
        {"POST", "nodes/pve2/lxc/205/status/start", {{"timeout", "28"}}, 400, "timeout", undefined},
        {"POST", "nodes/pve1/lxc/199/status/stop", {{"timeout", "28"}}, 400, "timeout", undefined},
        {"POST",
         "nodes/pve1/qemu/101/status/start",
         {{"timeout", "abc"}},
         400,
         "timeout",
         "type check ('integer') failed - got 'abc'"},
        {"POST",
         "nodes/pve1/qemu/101/status/start",
         {{"timeout", "-1"}},
         400,
         "timeout",
         "value must have a minimum value of 0"},
        {"POST",
         "nodes/pve1/qemu/100/status/stop",
         {{"skiplock", "true"}},
         400,
         "skiplock",
         "type check ('boolean') failed - got 'true'"},
        {"GET",
         "cluster/resources",
         {{"type", "qemu"}},
         400,
         "type",
         "value 'qemu' does not have a value in the enumeration 'vm, storage, node, sdn'"},
        {"GET", "nodes/pve1/qemu/abc/status/current", {}, 400, "vmid", "type check ('integer') failed - got 'abc'"},
        {"GET",
         "cluster/resources",
         {{"type", "\xff"}},
         400,
         "type",
         "value '\xef\xbf\xbd' does not have a value in the enumeration 'vm, storage, node, sdn'"},
        {"POST", "nodes/pve1/qemu/101/status/start", {{"timeout", "28"}}, 200, "", ""},
        {"POST", "nodes/pve2/lxc/205/status/start", {}, 200, "", ""},
    };
    for (const Case &c : cases) {
        Reply reply = http->call(c.method, c.path, c.form);
        SCOPED_TRACE(c.path + " " + reply.body);
        ASSERT_EQ(reply.status, c.status);
        // The accepted requests have no "errors" member to look at.
        if (c.status != 400)
            continue;
        EXPECT_EQ(reply.reason, "Parameter verification failed.");
        EXPECT_TRUE(reply.data().is_null());
        EXPECT_EQ(reply.json["errors"][c.param], c.error);
        // The JSON message ends in a newline; the reason phrase above cannot hold one.
        EXPECT_EQ(reply.json["message"], "Parameter verification failed.\n");
    }
}

TEST(PveSimSchema, AcceptedParametersMatchThePublishedSchema) {
    std::filesystem::path dir;
    // The environment variable wins over the folder expected beside the source tree.
    if (const char *env = std::getenv("PVE_API_SCHEMA_DIR"))
        dir = env;
    else
        dir = std::filesystem::path(KELMORA_SOURCE_DIR) / ".." / "shared" / "pve-api";
    // The schema files are optional test data, so their absence skips the test instead of failing
    // it.
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "pve-api schema folder not found: schema check skipped";

    for (const auto &[version, file] :
         std::vector<std::pair<std::string, std::string>>{{"7", "pve-7.4-apidoc.json"}, {"8", "pve-8.4-apidoc.json"}}) {
        std::ifstream in(dir / file);
        ASSERT_TRUE(in) << "cannot read " << file;
        nlohmann::json schema = nlohmann::json::parse(in, nullptr, false);
        ASSERT_FALSE(schema.is_discarded()) << file;
        // Points into the parsed schema, which must stay unchanged while this map is in use.
        std::map<std::string, const nlohmann::json *> paths;
        // A std::function, so the lambda can call itself by name for the nested children.
        std::function<void(const nlohmann::json &)> walk = [&](const nlohmann::json &nodes) {
            for (const nlohmann::json &node : nodes) {
                paths[node["path"]] = &node;
                if (node.contains("children"))
                    walk(node["children"]);
            }
        };
        walk(schema);

        for (const pvesim::Call &call : pvesim::calls(version)) {
            SCOPED_TRACE(file + ": " + call.method + " " + call.path);
            // Checked first, because the lookup below would add a null pointer for an unknown
            // path.
            ASSERT_TRUE(paths.count(call.path));
            const nlohmann::json &info = (*paths[call.path])["info"][call.method];
            ASSERT_TRUE(info.is_object());
            nlohmann::json properties = info["parameters"].value("properties", nlohmann::json::object());
            // With 1 as the fallback, a schema that does not forbid additional parameters fails
            // here. The simulator's refusal of unknown parameters rests on that rule.
            EXPECT_EQ(info["parameters"].value("additionalProperties", 1), 0);
            // Compared as sets, so a parameter too many on either side shows up, whatever the
            // order.
            std::set<std::string> ours, theirs;
            for (const pvesim::Param &param : call.params)
                ours.insert(param.name);
            for (const auto &item : properties.items())
                theirs.insert(item.key());
            EXPECT_EQ(ours, theirs);
            for (const pvesim::Param &param : call.params) {
                // The set comparison has reported this one already; reading it here would add an
                // empty entry to properties.
                if (!properties.contains(param.name))
                    continue;
                const nlohmann::json &p = properties[param.name];
                SCOPED_TRACE(param.name);
                EXPECT_EQ(param.type, p.value("type", "string"));
                // The schema leaves "optional" out for required parameters, so a missing key
                // counts as 0.
                EXPECT_EQ(param.optional, p.value("optional", 0) == 1);
                std::vector<std::string> values = p.value("enum", std::vector<std::string>{});
                // The order of the values counts too, because the simulator prints the enumeration
                // in its error text.
                EXPECT_EQ(param.values, values);
                if (p.contains("minimum")) {
                    EXPECT_EQ(param.minimum, p["minimum"].get<long>());
                } else {
                    EXPECT_FALSE(param.minimum.has_value());
                }
            }
        }
    }
}

// ---------------------------------------------------------------- reads

TEST_F(Sim, GuestListSortedAsTextWithTheClusterShape) {
    // Edits the running simulator in place; the numbers in the comments are the guests at those
    // indexes.
    sim->change([](pvesim::Scenario &sc) {
        sc.guests[0].lock = "backup";     // 101
        sc.guests[1].templ = 1;           // 1000
        sc.guests[3].nostatusdata = true; // 205
    });
    ASSERT_EQ(http->login("alice@pve", "secret-a").status, 200);
    Reply reply = http->call("GET", "cluster/resources", {{"type", "vm"}});
    ASSERT_EQ(reply.status, 200);
    std::vector<int> order;
    for (const ojson &record : reply.data())
        order.push_back(record["vmid"]);
    // The ids are ordered as text: "1000" comes before "101" because the third character, 0, is
    // less than 1. The containers 199 and 205 come last because of their numbers, not their type:
    // sorted by the "id" member, "lxc/..." would come first.
    EXPECT_EQ(order, (std::vector<int>{100, 1000, 101, 199, 205}));

    const ojson &vm100 = reply.data()[0];
    EXPECT_EQ(vm100["id"], "qemu/100");
    // Guest 100 has no name of its own in the scenario, so it gets the cluster default.
    EXPECT_EQ(vm100["name"], "VM 100");
    // The flag must arrive as the number 0, not as false; a JSON boolean would fail here.
    EXPECT_TRUE(vm100["template"].is_number_integer());
    EXPECT_EQ(vm100["template"], 0);
    // A guest without a lock has no such key at all, rather than an empty one.
    EXPECT_FALSE(vm100.contains("lock"));
    EXPECT_EQ(reply.data()[1]["template"], 1);
    EXPECT_EQ(reply.data()[2]["lock"], "backup");
    // Guest 205, last in text order. Name and template are absent for a guest without status data,
    // so a client must not count on them.
    const ojson &unknown = reply.data()[4];
    EXPECT_EQ(unknown["status"], "unknown");
    EXPECT_FALSE(unknown.contains("name"));
    EXPECT_FALSE(unknown.contains("template"));
    EXPECT_EQ(reply.data()[3]["name"], "old");

    Reply nodes = http->call("GET", "cluster/resources", {{"type", "node"}});
    ASSERT_EQ(nodes.data().size(), 3u);
    EXPECT_EQ(nodes.data()[0]["id"], "node/pve1");
    EXPECT_EQ(nodes.data()[0]["status"], "online");
    EXPECT_TRUE(nodes.data()[0].contains("uptime"));
    EXPECT_EQ(nodes.data()[2]["status"], "offline");
    // The offline node is still listed, but without the figures of a running one.
    EXPECT_FALSE(nodes.data()[2].contains("uptime"));
}

TEST_F(Sim, UsersSeeOnlyTheirGuests) {
    // Alice keeps 101 and 205 of the five guests; the edit comes before the login.
    sim->change([](pvesim::Scenario &sc) { sc.users[0].vms = {101, 205}; });
    ASSERT_EQ(http->login("alice@pve", "secret-a").status, 200);
    Reply list = http->call("GET", "cluster/resources", {{"type", "vm"}});
    ASSERT_EQ(list.data().size(), 2u);
    EXPECT_EQ(list.data()[0]["vmid"], 101);
    // Guest 100 exists but is hidden from Alice. Acting on it is answered with a permission error
    // naming the object and the missing right, not as an unknown guest.
    Reply start = http->call("POST", "nodes/pve1/qemu/100/status/stop");
    EXPECT_EQ(start.status, 403);
    EXPECT_EQ(start.reason, "Permission check failed (/vms/100, VM.PowerMgmt)");
}

TEST_F(Sim, StatusReadAndRoutingErrors) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    Reply vm = http->call("GET", "nodes/pve1/qemu/100/status/current");
    ASSERT_EQ(vm.status, 200);
    EXPECT_EQ(vm.data()["name"], "VM 100");
    EXPECT_EQ(vm.data()["status"], "running");
    // The display flag is a number here, like the template flag in the guest list.
    EXPECT_EQ(vm.data()["spice"], 1);

    struct Case {
        std::string method, path;
        long status;
        std::string reason;
    };
    // A guest asked for on the wrong node or under the wrong type gives 500 with the configuration
    // path searched for. An offline node gives 595, while an unknown node fails the name lookup
    // with 500. A path the API lacks and a known path with the wrong method both give 501.
    const std::vector<Case> cases = {
        {"GET", "nodes/pve2/qemu/100/status/current", 500,
         "Configuration file 'nodes/pve2/qemu-server/100.conf' does not exist"},
        {"GET", "nodes/pve1/lxc/100/status/current", 500,
         "Configuration file 'nodes/pve1/lxc/100.conf' does not exist"},
        {"GET", "nodes/pve3/qemu/100/status/current", 595, "No route to host"},
        {"GET", "nodes/nowhere/qemu/100/status/current", 500,
         "hostname lookup 'nowhere' failed - failed to get address info for: nowhere: Name or service not known"},
        {"GET", "nodes/pve1/storage", 501, "Method 'GET /nodes/pve1/storage' not implemented"},
        {"POST", "cluster/resources", 501, "Method 'POST /cluster/resources' not implemented"},
    };
    for (const Case &c : cases) {
        Reply reply = http->call(c.method, c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.reason, c.reason);
        EXPECT_EQ(reply.json["message"], c.reason + "\n");
    }
}

TEST_F(Sim, PathSegmentsArePercentDecoded) {
    // Adds a node with a hyphen in its name and moves guest 101 to it.
    sim->change([](pvesim::Scenario &sc) {
        sc.nodes.push_back({"node-7", "online"});
        sc.guests[0].node = "node-7";
    });
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    // call() sends the path as written, so the escapes reach the server: %2D is a hyphen and
    // %31%30%31 spells 101.
    Reply current = http->call("GET", "nodes/node%2D7/qemu/%31%30%31/status/current");
    ASSERT_EQ(current.status, 200) << current.reason;
    EXPECT_EQ(current.data()["vmid"], 101);
    // The log holds the decoded path, the form that fault patterns are matched against as well.
    EXPECT_EQ(sim->log().back().path, "nodes/node-7/qemu/101/status/current");
}

// ---------------------------------------------------------------- tasks

TEST_F(Sim, TaskRunsForTheConfiguredPollsThenChangesTheGuest) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    Reply start = http->call("POST", "nodes/pve1/qemu/101/status/start", {{"timeout", "28"}});
    ASSERT_EQ(start.status, 200);
    std::string upid = start.data();
    // The id names the node, three fields of eight hexadecimal digits, the task type, the guest
    // and the full token id, and ends with a colon.
    EXPECT_TRUE(std::regex_match(upid, std::regex("UPID:pve1:[0-9A-F]{8}:[0-9A-F]{8}:[0-9A-F]{8}:qmstart:101:"
                                                  "kiosk@pve!desk:")))
        << upid;
    // Escaped, because the id has to arrive as a single path segment.
    std::string path = "nodes/pve1/tasks/" + escape(upid) + "/status";
    // The scenario default is two polls answered "running". Reading the guest's own status in
    // between does not count as a poll, and the guest stays stopped until the task ends.
    for (int poll = 1; poll <= 2; ++poll) {
        Reply running = http->call("GET", path);
        ASSERT_EQ(running.status, 200) << running.reason;
        EXPECT_EQ(running.data()["status"], "running");
        EXPECT_FALSE(running.data().contains("exitstatus"));
        EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/101/status/current").data()["status"], "stopped");
    }
    // The third poll sees the end; the guest has changed by the next read of its status.
    Reply done = http->call("GET", path);
    EXPECT_EQ(done.data()["status"], "stopped");
    EXPECT_EQ(done.data()["exitstatus"], "OK");
    // The token id is split here: user and token name are separate members.
    EXPECT_EQ(done.data()["user"], "kiosk@pve");
    EXPECT_EQ(done.data()["tokenid"], "desk");
    EXPECT_EQ(done.data()["id"], "101");
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/101/status/current").data()["status"], "running");

    // A task is known only on the node that ran it. The wrong node gives a parameter error for
    // "upid", with another text than an id that cannot be parsed.
    Reply elsewhere = http->call("GET", "nodes/pve2/tasks/" + escape(upid) + "/status");
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_EQ(elsewhere.json["errors"]["upid"], "no such task");
    Reply malformed = http->call("GET", "nodes/pve1/tasks/garbage/status");
    EXPECT_EQ(malformed.json["errors"]["upid"], "unable to parse worker upid");
}

TEST_F(Sim, TaskOutcomes) {
    struct Case {
        std::string name;
        std::function<void(pvesim::Scenario &)> setup;
        std::string path;
        long status;
        std::string result;     // exit status, or the synchronous error
        std::string guestafter; // status of the guest once the task ended
    };
    // A virtual machine that cannot start still answers 200 and fails inside its task. A container
    // in the wrong state is refused at once with 500 and no task. Stopping a virtual machine that
    // is already stopped is no error. A result of "WARNINGS: 1" still brings the guest up, while
    // another configured text leaves it as it was.
    const std::vector<Case> cases = {
        {"warnings count as success", [](pvesim::Scenario &sc) { sc.taskresult["start:101"] = "WARNINGS: 1"; },
         "nodes/pve1/qemu/101/status/start", 200, "WARNINGS: 1", "running"},
        {"configured error", [](pvesim::Scenario &sc) { sc.taskresult["start:101"] = "VM 101 locked"; },
         "nodes/pve1/qemu/101/status/start", 200, "VM 101 locked", "stopped"},
        {"locked guest", [](pvesim::Scenario &sc) { sc.guests[0].lock = "backup"; }, "nodes/pve1/qemu/101/status/start",
         200, "VM is locked (backup)", "stopped"},
        {"template", [](pvesim::Scenario &sc) { sc.guests[0].templ = 1; }, "nodes/pve1/qemu/101/status/start", 200,
         "you can't start a vm if it's a template", "stopped"},
        {"qemu already running", [](pvesim::Scenario &) {}, "nodes/pve1/qemu/100/status/start", 200,
         "VM 100 already running", "running"},
        {"qemu stop of a stopped guest", [](pvesim::Scenario &) {}, "nodes/pve1/qemu/101/status/stop", 200, "OK",
         "stopped"},
        {"ct already running", [](pvesim::Scenario &) {}, "nodes/pve1/lxc/199/status/start", 500,
         "CT 199 already running", "running"},
        {"ct not running", [](pvesim::Scenario &) {}, "nodes/pve2/lxc/205/status/stop", 500, "CT 205 not running",
         "stopped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pvesim::Scenario sc = basescenario();
        // Tasks are over as soon as they are looked at, so one status call is enough below.
        sc.taskseconds = 0;
        c.setup(sc);
        // Each case gets a fresh cluster, so no case sees the changes of the one before.
        begin(sc);
        http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
        Reply reply = http->call("POST", c.path);
        ASSERT_EQ(reply.status, c.status) << reply.reason;
        if (c.status == 200) {
            // "nodes/" takes six characters and the node names used here have four: "pve1" from
            // "nodes/pve1/qemu/101/status/start".
            std::string node = c.path.substr(6, 4);
            Reply task = http->call("GET", "nodes/" + node + "/tasks/" + escape(reply.data()) + "/status");
            EXPECT_EQ(task.data()["exitstatus"], c.result);
        } else {
            EXPECT_EQ(reply.reason, c.result);
        }
        // Replaces the last segment, so ".../101/status/start" becomes ".../101/status/current".
        std::string current = c.path.substr(0, c.path.rfind('/')) + "/current";
        EXPECT_EQ(http->call("GET", current).data()["status"], c.guestafter);
    }
}

TEST_F(Sim, HaManagedGuestMovesOnlyAfterItsTaskEnded) {
    sim->change([](pvesim::Scenario &sc) { sc.guests[0].ha = true; }); // 101, stopped
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    std::string upid = http->call("POST", "nodes/pve1/qemu/101/status/start").data();
    // An HA-managed guest gets another task type than the "qmstart" of a plain one.
    EXPECT_NE(upid.find(":hastart:101:"), std::string::npos);
    std::string path = "nodes/pve1/tasks/" + escape(upid) + "/status";
    // The polling happens in the condition; the limit of ten keeps a task that does not end from
    // hanging the test.
    for (int poll = 0; poll < 10 && http->call("GET", path).data()["status"] == "running"; ++poll) {
    }
    EXPECT_EQ(http->call("GET", path).data()["exitstatus"], "OK");
    // Right after the task the guest is not up yet: a SPICE ticket fails, then it comes.
    EXPECT_EQ(http->call("POST", "nodes/pve1/qemu/101/spiceproxy").reason, "VM 101 not running");
    // The order of these calls matters: the SPICE request above still found the guest down, and
    // this later read finds it running.
    Reply current = http->call("GET", "nodes/pve1/qemu/101/status/current");
    EXPECT_EQ(current.data()["status"], "running");
    EXPECT_EQ(current.data()["ha"]["managed"], 1);
}

TEST_F(Sim, TasksCanEndByTime) {
    std::atomic<double> clock = realnow();
    pvesim::Scenario sc = basescenario();
    // A value from 0 up replaces the count of polls as the way a task ends.
    sc.taskseconds = 5;
    sc.now = [&clock] { return clock.load(); };
    begin(sc);
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    std::string upid = http->call("POST", "nodes/pve1/qemu/100/status/stop").data();
    std::string path = "nodes/pve1/tasks/" + escape(upid) + "/status";
    // Four polls are more than the default of two. The task still runs because the clock has not
    // moved.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(http->call("GET", path).data()["status"], "running");
    }
    // Reaches the end time exactly, which already counts as ended.
    clock = clock + 5;
    // The guest changes when the time is up, even without a poll.
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/100/status/current").data()["status"], "stopped");
    EXPECT_EQ(http->call("GET", path).data()["exitstatus"], "OK");
}

// ---------------------------------------------------------------- SPICE

TEST_F(Sim, SpiceTicketHasEveryKeyWithRealTypes) {
    pvesim::Scenario sc = basescenario();
    // Any text will do for this test; its real line breaks are what the check of "ca" below needs.
    sc.spice.ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    sc.spice.proxyhost = "node1.invalid";
    sc.spice.proxyport = 3128;
    begin(sc);
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    Reply reply = http->call("POST", "nodes/pve1/qemu/100/spiceproxy");
    ASSERT_EQ(reply.status, 200) << reply.reason;
    const ojson &d = reply.data();
    std::set<std::string> keys;
    for (const auto &item : d.items())
        keys.insert(item.key());
    // Compared as a whole set, so an additional key fails the test just like a missing one.
    EXPECT_EQ(keys,
              (std::set<std::string>{"type", "host", "password", "proxy", "tls-port", "host-subject", "ca", "title",
                                     "secure-attention", "toggle-fullscreen", "release-cursor", "delete-this-file"}));
    EXPECT_EQ(d["type"], "spice");
    // The fields after the prefix are eight hexadecimal digits, the guest and its node. After the
    // double colon come forty more digits, the part the proxy test alters.
    EXPECT_TRUE(
        std::regex_match(std::string(d["host"]), std::regex("pvespiceproxy:[0-9a-f]{8}:100:pve1::[0-9a-f]{40}")));
    EXPECT_TRUE(std::regex_match(std::string(d["password"]), std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(d["proxy"], "http://node1.invalid:3128");
    // Ports and flags must be JSON numbers; a text such as "61000" would fail.
    EXPECT_TRUE(d["tls-port"].is_number_integer());
    EXPECT_TRUE(d["delete-this-file"].is_number_integer());
    // Each line break has become the two characters backslash and n, so the certificate fits on
    // one line.
    EXPECT_EQ(d["ca"], "-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n");
    EXPECT_EQ(d["title"], "VM 100");
    // JSON escapes the backslash once more, so the raw body shows two of them before the n.
    EXPECT_NE(reply.body.find(R"(\\nMIIB\\n)"), std::string::npos) << "the wire carries backslash-n, not newlines";

    // The proxy parameter replaces the host; IPv6 goes in brackets.
    EXPECT_EQ(http->call("POST", "nodes/pve1/qemu/100/spiceproxy", {{"proxy", "fd00::1"}}).data()["proxy"],
              "http://[fd00::1]:3128");
}

TEST_F(Sim, SpiceKeyOrderFollowsTheSeed) {
    // Runs a fresh simulator with the given seed and returns the key order of three tickets in a
    // row. The name sim here hides the fixture's own simulator.
    auto orders = [](unsigned seed) {
        pvesim::Scenario sc = basescenario();
        sc.seed = seed;
        pvesim::Simulator sim(sc);
        EXPECT_GT(sim.start(), 0);
        Http http(sim.port(), sim.certificatepem());
        http.token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
        std::vector<std::string> result;
        for (int i = 0; i < 3; ++i) {
            std::string order;
            // The reply needs a name: data() returns a reference into it, which the loop below
            // walks over.
            Reply reply = http.call("POST", "nodes/pve1/qemu/100/spiceproxy");
            for (const auto &item : reply.data().items())
                order += item.key() + ",";
            result.push_back(order);
        }
        return result;
    };
    std::vector<std::string> a = orders(7), b = orders(7), c = orders(8);
    // Equal seeds must give the same three orders. The runs are compared as whole lists, so for
    // seed 8 a difference in one of the three tickets is enough.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a[0], a[1]) << "the order changes between requests";
}

TEST_F(Sim, SpiceTicketRefusals) {
    // Guest 1000 keeps running but loses its SPICE display; container 199 is stopped. Together
    // with 101, each refusal has its own reason.
    sim->change([](pvesim::Scenario &sc) {
        sc.guests[1].spice = false; // 1000
        sc.guests[4].status = "stopped";
    });
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nodes/pve1/qemu/101/spiceproxy", "VM 101 not running"},
        {"nodes/pve2/qemu/1000/spiceproxy", "no spice port"},
        {"nodes/pve1/lxc/199/spiceproxy", "CT 199 not running"},
    };
    for (const auto &[path, reason] : cases) {
        Reply reply = http->call("POST", path);
        EXPECT_EQ(reply.status, 500) << path;
        EXPECT_EQ(reply.reason, reason);
    }
}

// A tiny TCP echo server standing in for the guest's SPICE server.
class Echo {
  public:
    // Binds to port 0 so the system picks a free one, then reads the number back with getsockname.
    // The socket is listening before the thread starts, so a test may connect as soon as the
    // constructor returns.
    Echo() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &length);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            // The wait is limited to five seconds, so the thread ends even when nobody connects.
            if (::poll(&p, 1, 5000) <= 0)
                return;
            // Serves a single connection and returns what it receives until the other side closes.
            int client = ::accept(fd_, nullptr, nullptr);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    // The thread is joined before the socket is closed, because it still uses the descriptor.
    // Joining waits for an open connection to end, so the tunnel has to be closed first.
    ~Echo() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port = 0;

  private:
    int fd_;
    std::thread thread_;
};

// Connects to a loopback port and returns a descriptor the caller must close, or -1.
int dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Receiving gives up after five seconds, which lets readsome() end when an expected answer
    // does not come.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Collects data until atleast bytes are there, the other side closes, or the receive timeout
// passes. It may return more than asked for. Asking for far more than expected reads up to the
// close, so a comparison then covers the whole answer.
std::string readsome(int fd, std::size_t atleast) {
    std::string out;
    char buffer[4096];
    while (out.size() < atleast) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

TEST_F(Sim, SpiceProxyChecksTheTicketThenRelays) {
    Echo echo;
    std::atomic<double> clock = realnow();
    pvesim::Scenario sc = basescenario();
    // Tunnels go to the echo server whatever port the CONNECT line names; the line itself must
    // still name the ticket's TLS port.
    sc.spice.serverport = echo.port;
    sc.now = [&clock] { return clock.load(); };
    begin(sc);
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    Reply ticket = http->call("POST", "nodes/pve1/qemu/100/spiceproxy");
    ASSERT_EQ(ticket.status, 200);
    // A SPICE client asks for this target: the ticket text as the host name, followed by the TLS
    // port.
    std::string hostport = std::string(ticket.data()["host"]) + ":" + std::to_string(int(ticket.data()["tls-port"]));
    // No proxy port is set in the scenario, so the ticket names the simulator's own.
    EXPECT_EQ(ticket.data()["proxy"], "http://127.0.0.1:" + std::to_string(sim->spiceproxyport()));

    struct Case {
        std::string host;
        std::string expect;
    };
    std::string forged = hostport;
    // Changes the first digit after the double colon: an a becomes b, anything else becomes a, so
    // the result is sure to differ from the real ticket.
    forged[forged.find("::") + 2] = forged[forged.find("::") + 2] == 'a' ? 'b' : 'a';
    // An altered ticket, a real ticket with another port, and a plain address without a ticket
    // must all get the same answer.
    const std::vector<Case> refused = {
        {forged, "HTTP/1.0 401 invalid ticket\r\n\r\n"},
        {std::string(ticket.data()["host"]) + ":5900", "HTTP/1.0 401 invalid ticket\r\n\r\n"},
        {"127.0.0.1:61000", "HTTP/1.0 401 invalid ticket\r\n\r\n"},
    };
    for (const Case &c : refused) {
        int fd = dial(sim->spiceproxyport());
        ASSERT_GE(fd, 0);
        std::string request = "CONNECT " + c.host + " HTTP/1.0\r\nHost: " + c.host + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Far more than the answer holds, so this reads until the proxy closes and shows that
        // nothing follows the refusal.
        EXPECT_EQ(readsome(fd, 1000), c.expect) << c.host;
        ::close(fd);
    }

    int fd = dial(sim->spiceproxyport());
    ASSERT_GE(fd, 0);
    // Sends payload in the same write as the request. Bytes the proxy has read beyond the blank
    // line belong to the tunnel and must reach the echo server too.
    std::string request = "CONNECT " + hostport + " HTTP/1.0\r\nHost: " + hostport +
                          "\r\nProxy-Connection: keep-alive\r\n\r\nearly bytes|";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The status line with its blank line takes 19 bytes and the early payload 12, so 31 bytes are
    // awaited.
    std::string answer = readsome(fd, 19 + 12);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\nearly bytes|");
    ::send(fd, "ping", 4, MSG_NOSIGNAL);
    EXPECT_EQ(readsome(fd, 4), "ping");
    ::close(fd);
    // The three refused requests do not count as tunnels.
    EXPECT_EQ(sim->tunnels(), 1);

    // Proxy tickets age out.
    clock = clock + 41;
    // The same ticket was accepted a moment ago; at 41 seconds it is past the default lifetime of
    // 40.
    fd = dial(sim->spiceproxyport());
    request = "CONNECT " + hostport + " HTTP/1.0\r\nHost: " + hostport + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readsome(fd, 1000), "HTTP/1.0 401 invalid ticket\r\n\r\n");
    ::close(fd);
}

// ---------------------------------------------------------------- faults and counters

TEST_F(Sim, InjectedStatusAndDelay) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    pvesim::Fault fault;
    fault.status = 500;
    // A reason phrase holds a single line, so only the text before the line break goes there. The
    // JSON message keeps both lines.
    fault.message = "VM 101 qmp command 'query-status' failed - got timeout\nsecond line";
    fault.times = 1;
    // The pattern is searched within the path, and the dollar sign ties it to the end; without one
    // it could match in the middle.
    sim->setfault("POST", "status/start$", fault);
    Reply failed = http->call("POST", "nodes/pve1/qemu/101/status/start");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.reason, "VM 101 qmp command 'query-status' failed - got timeout");
    EXPECT_EQ(failed.json["message"], fault.message + "\n");
    // The faulted request was not carried out, and the fault is used up.
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/101/status/current").data()["status"], "stopped");
    EXPECT_EQ(http->call("POST", "nodes/pve1/qemu/101/status/start").status, 200);

    // With status left at 0 the request is carried out as usual, just later. times stays at -1, so
    // the fault lasts until clearfaults().
    pvesim::Fault slow;
    slow.delay = 0.3;
    sim->setfault("GET", "^cluster/resources$", slow);
    Reply delayed = http->call("GET", "cluster/resources");
    EXPECT_EQ(delayed.status, 200);
    EXPECT_GE(delayed.seconds, 0.3);
    sim->clearfaults();
    EXPECT_EQ(http->call("GET", "cluster/resources").status, 200);
}

TEST_F(Sim, DroppedAndStalledConnections) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    pvesim::Fault drop;
    drop.drop = true;
    drop.times = 1;
    sim->setfault("", "^version$", drop);
    Reply dropped = http->call("GET", "version");
    // This libcurl code means the connection closed without a single byte of answer. It is the
    // client's first request on purpose: libcurl may repeat a request by itself when a reused
    // connection turns out dead.
    EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING) << curl_easy_strerror(dropped.code);
    EXPECT_EQ(http->call("GET", "version").status, 200);

    pvesim::Fault stall;
    stall.stall = true;
    sim->setfault("", "^version$", stall);
    // The default of ten seconds would make each stalled request that slow.
    http->timeoutms = 500;
    Reply stalled = http->call("GET", "version");
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    // A stalled answer never comes, even to a second client; stop() still ends promptly.
    auto other = client();
    other->timeoutms = 500;
    other->token = http->token;
    EXPECT_EQ(other->call("GET", "version").code, CURLE_OPERATION_TIMEDOUT);
    std::vector<pvesim::Logged> log = sim->log();
    // The log shows 0 for a request that got no answer.
    EXPECT_EQ(log.back().status, 0);
    auto began = std::chrono::steady_clock::now();
    // The stall fault is still active here; stop() must not wait for an answer that is not coming.
    sim->stop();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 5.0);
}

TEST_F(Sim, GivenBodiesAndAnswersCutShort) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    pvesim::Fault odd;
    odd.body = "<html>not json</html>";
    odd.times = 1;
    sim->setfault("POST", "status/start$", odd);
    Reply given = http->call("POST", "nodes/pve1/qemu/101/status/start");
    // A given body without a status goes out with 200.
    EXPECT_EQ(given.status, 200);
    EXPECT_EQ(given.body, "<html>not json</html>");
    // A given body stands for the answer: the request was not carried out.
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/101/status/current").data()["status"], "stopped");

    // The same object is changed and set again, and its times is still 1. With both status and
    // body given, the status and message form the status line and the body is sent as it is.
    odd.status = 596;
    odd.message = "Broken pipe";
    odd.body = "{}";
    sim->setfault("GET", "^version$", odd);
    Reply status = http->call("GET", "version");
    EXPECT_EQ(status.status, 596);
    EXPECT_EQ(status.reason, "Broken pipe");

    // A fault may be kept to requests with given parameters: here the node list, not the guest list.
    pvesim::Fault nodes;
    // Method and path match both requests below; the parameter alone decides which one fails.
    nodes.status = 500;
    nodes.params = {{"type", "node"}};
    sim->setfault("GET", "^cluster/resources$", nodes);
    EXPECT_EQ(http->call("GET", "cluster/resources", {{"type", "node"}}).status, 500);
    EXPECT_EQ(http->call("GET", "cluster/resources", {{"type", "vm"}}).status, 200);
    // The node fault has no limit and would stay in force.
    sim->clearfaults();

    // Cut: the request is carried out, but the answer breaks off in its body.
    pvesim::Fault cut;
    cut.cut = true;
    cut.times = 1;
    sim->setfault("POST", "status/start$", cut);
    Reply broken = http->call("POST", "nodes/pve1/qemu/101/status/start");
    // The headers announced the full length but half the body came, so the client sees a broken
    // transfer.
    EXPECT_EQ(broken.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(broken.code);
    EXPECT_EQ(sim->log().back().method, "POST");
    // The log has the full success, though the client did not get it. A client in this position
    // cannot know whether its write took place.
    EXPECT_EQ(sim->log().back().status, 200);
}

TEST_F(Sim, OneConnectionCarriesManyRequests) {
    ASSERT_EQ(http->login("alice@pve", "secret-a").status, 200);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(http->call("GET", "cluster/resources").status, 200);
    }
    // One login and twenty reads make 21 requests, all on the handle's first connection.
    EXPECT_EQ(sim->connections(), 1);
    EXPECT_EQ(sim->requests(), 21);
    // After an error status the server closes the connection, like a real node.
    EXPECT_EQ(http->call("GET", "nodes/pve1/qemu/100000/status/current").status, 500);
    EXPECT_EQ(http->call("GET", "cluster/resources").status, 200);
    // The failing request still used the first connection; the one after it had to open the
    // second.
    EXPECT_EQ(sim->connections(), 2);
    // Many parallel clients are all served (no small worker pool to starve).
    std::vector<std::unique_ptr<Http>> clients;
    // The clients stay in the vector, so their twenty connections are open at the same time.
    for (int i = 0; i < 20; ++i) {
        clients.push_back(client());
        clients.back()->ticket = http->ticket;
        ASSERT_EQ(clients.back()->call("GET", "version").status, 200);
    }
    // The two connections from above plus one for each of the twenty clients.
    EXPECT_EQ(sim->connections(), 22);
}

TEST_F(Sim, RestartsOnTheSamePortWithItsState) {
    http->token = "PVEAPIToken=kiosk@pve!desk=5a4e7c1d-0000-4000-8000-1234567890ab";
    // Starts a task before the stop, to have some state to look for afterwards.
    std::string upid = http->call("POST", "nodes/pve1/qemu/101/status/start").data();
    int port = sim->port();
    sim->stop();
    EXPECT_EQ(http->call("GET", "version").code, CURLE_COULDNT_CONNECT);
    // Asks for the old port, because the client's address is fixed. Its trusted certificate is the
    // old one as well, so the next call also shows that the certificate has not changed.
    ASSERT_EQ(sim->start(port), port) << sim->error();
    Reply task = http->call("GET", "nodes/pve1/tasks/" + escape(upid) + "/status");
    EXPECT_EQ(task.status, 200);
    // The counter goes on over a restart: one connection before it and one after. The attempt
    // while the simulator was down does not count.
    EXPECT_EQ(sim->connections(), 2);
    // A pattern that is no valid regular expression is refused with false instead of an exception.
    EXPECT_FALSE(sim->setfault("", "([", pvesim::Fault()));
}

// ---------------------------------------------------------------- helpers, scenario file, executable

TEST(PveSimTotp, MatchesTheRfcVectors) {
    // RFC 6238 appendix B (SHA1 secret "12345678901234567890"), last six digits.
    const std::vector<std::pair<long long, std::string>> cases = {
        {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"}};
    // The code depends on the time divided by 30: 59 seconds falls into step 1.
    for (const auto &[time, code] : cases) {
        EXPECT_EQ(pvesim::totpcode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", time), code) << time;
    }
    // A secret that cannot be decoded gives an empty text, which no six-digit code can equal.
    EXPECT_EQ(pvesim::totpcode("not base32!", 59), "");
}

TEST(PveSimScenario, ReadsTheExampleAndRejectsMistakes) {
    // The example file is read by the program test below as well, so it has to stay valid.
    std::ifstream in(std::string(KELMORA_SOURCE_DIR) + "/tools/pvesim/example-scenario.json");
    nlohmann::json example = nlohmann::json::parse(in, nullptr, false);
    pvesim::Scenario sc;
    std::string error;
    ASSERT_TRUE(pvesim::scenariofromjson(example, sc, error)) << error;
    EXPECT_FALSE(sc.guests.empty());
    EXPECT_FALSE(sc.users.empty());

    // Each message starts with the place, down to the index in a list, followed by the key and
    // what was expected. Unknown keys, wrong types, missing keys and values that are not allowed
    // are all covered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"nodes": [{"name": "a", "satus": "online"}]})", "nodes[0]: unknown key \"satus\""},
        {R"({"guests": [{"vmid": "100", "node": "a"}]})", "guests[0]: \"vmid\" must be a whole number from 0"},
        {R"({"guests": [{"vmid": 100}]})", "guests[0]: \"node\" is missing"},
        {R"({"guests": [{"vmid": 100, "node": "a", "type": "vz"}]})",
         "guests[0]: \"type\" must be \"qemu\" or \"lxc\""},
        {R"({"users": [{"userid": "a@pve", "totp": "not base32!"}]})", "users[0]: \"totp\" must be a base32 secret"},
        {R"({"authdelay": "3"})", "scenario: \"authdelay\" must be a number"},
        {R"([])", "scenario: is not an object"},
    };
    for (const auto &[text, expected] : cases) {
        // The texts must be valid JSON themselves, since this parse would throw. error is used
        // again in each round because the function clears it first.
        EXPECT_FALSE(pvesim::scenariofromjson(nlohmann::json::parse(text), sc, error)) << text;
        EXPECT_EQ(error, expected);
    }
}

TEST(PveSimProgram, PrintsItsPortsAndStopsOnSigterm) {
    std::string program = std::string(KELMORA_BINARY_DIR) + "/kelmora-pvesim";
    // The program is a separate build target, so its absence skips the test.
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "kelmora-pvesim not built";
    std::string scenario = std::string(KELMORA_SOURCE_DIR) + "/tools/pvesim/example-scenario.json";

    // The process id in the name keeps test runs at the same time from sharing the file.
    std::string certfile =
        (std::filesystem::temp_directory_path() / ("pvesim-cert-" + std::to_string(::getpid()) + ".pem")).string();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its standard output into the pipe and becomes the program. If that fails it
    // leaves through _exit, so it does not go on running the tests of its parent.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--cert-out", certfile.c_str(),
                nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so a program that dies early ends the read
    // loop at once instead of after the ten seconds.
    pollfd p{out[0], POLLIN, 0};
    std::string line;
    char c;
    // Read byte by byte, so the loop stops right at the end of the first line.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1)
        line += c;
    std::smatch m;
    // The match results point into line, which must not change while m is in use. A failure is
    // only remembered here, so the clean-up below still runs.
    bool listening = std::regex_search(line, m, std::regex("^LISTENING api=(\\d+) spiceproxy=(\\d+)\n$"));
    if (listening) {
        // The certificate is read after the LISTENING line, when the program has its ports and has
        // written the file.
        std::ifstream certin(certfile);
        std::stringstream pem;
        pem << certin.rdbuf();
        Http http(std::stoi(m[1]), pem.str());
        EXPECT_EQ(http.login("alice@pve", "alice-demo-password").status, 200);
        // A connection alone is enough here; the dialogue with the SPICE proxy has its own test.
        int fd = dial(std::stoi(m[2]));
        EXPECT_GE(fd, 0);
        ::close(fd);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the child has been
    // collected.
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A child collected in the loop is gone, so waitpid now gives -1 and status keeps its value. A
    // result of 0 means it is still running and has to be killed.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "kelmora-pvesim did not stop on SIGTERM";
    }
    ::close(out[0]);
    std::filesystem::remove(certfile);
    // Checked after the process and the file are gone, so a failure leaves nothing behind.
    EXPECT_TRUE(listening) << line;
    // The program has to end by itself with code 0; being ended by the signal would not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string helptext;
    FILE *pipe = ::popen((program + " --help").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        helptext.append(buffer, n);
    // pclose returns the exit status of the command, so --help must also count as success.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_NE(helptext.find("Scenario format"), std::string::npos);
    EXPECT_NE(helptext.find("\"taskresult\""), std::string::npos);
}

} // namespace
