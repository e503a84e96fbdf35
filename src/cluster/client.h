#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/json.h"
#include "platform/http.h"

namespace kelmora {

using Params = std::vector<std::pair<std::string, std::string>>;

// How a session proves who it is.
struct Credentials {
    enum class Form { Password, PasswordOtp, Token };
    Form form = Form::Password;
    std::string password;              // Password, PasswordOtp
    std::string otp;                   // PasswordOtp
    std::string tokenname, tokenvalue; // Token
};

// Time limits of a session, taken when it opens. A cluster node gives up forwarding a request to another
// node after 30 s, so the read limit sits above that to let its answer arrive.
struct Limits {
    long connect_ms = 3000;      // connect and TLS handshake
    long read_ms = 35000;        // no byte received for this long
    long total_ms = 120000;      // a whole request, so that a trickling answer cannot hold the screen either
    double renew_after_s = 3600; // renew the login ticket once it is this old (it lives two hours)
    long failover_ms = 250;      // a pool host without a TLS handshake by then races the next one
};
Limits &defaultlimits(); // tests may shorten these

// Which certificates a session's host may show.
struct Trust {
    bool verify = true;                    // false: any certificate (a group's tls_verify = no)
    std::string cafile;                    // these CAs instead of the system's
    std::vector<std::string> fingerprints; // SHA-256 "AB:CD:..." of accepted certificates
};
// Any certificate at all.
inline Trust anycertificate() {
    Trust t;
    t.verify = false;
    return t;
}

// An open API session: one host, one reused connection, the login ticket or token.
struct ApiSession;

// Opens a session; fails with AuthRejected, Connection, ConnectTimeout, ReadTimeout (or Resource for odd answers).
// A token session asks the host for its version, so a bad token or a dead host shows here already.
// otpsent (when given) turns true once a request carrying the one-time code has gone out: after that the
// code may be used up and must not be sent again.
Result<std::shared_ptr<ApiSession>> opensession(const std::string &host, int port, const std::string &userid,
                                                const Trust &trust, const Credentials &creds,
                                                bool *otpsent = nullptr);

// Single sign-on through an OpenID Connect realm. These calls need no ticket and go out without one.
// The realms a host knows (GET access/domains, open to anyone): records with "realm", "type" and "comment".
Result<Json> getrealms(const std::string &host, int port, const Trust &trust,
                       const Limits &limits = defaultlimits());
// The identity provider's address that starts a sign-in (POST access/openid/auth-url). The host keeps the
// pending sign-in, so the login that ends it must go to the same host.
Result<std::string> openidauthurl(const std::string &host, int port, const Trust &trust, const std::string &realm,
                                  const std::string &redirect);
// Ends a sign-in with the provider's code (POST access/openid/login), with the redirect address given to
// auth-url. The session it opens renews its ticket like any other until maxage_s seconds from now, and
// then counts as expired. A refusal is an AuthRejected failure.
Result<std::shared_ptr<ApiSession>> openidlogin(const std::string &host, int port, const Trust &trust,
                                                const std::string &code, const std::string &state,
                                                const std::string &redirect, double maxage_s);
// True once a session from a sign-in is past its maximum age: it no longer renews, and the user signs in again.
bool sessionexpired(const ApiSession &s);

// Where a session is connected.
std::string sessionhost(const ApiSession &s);
int sessionport(const ApiSession &s);

// Raw calls below api2/json/; the path's segments must already be encoded (see pathsegment). A ticket session
// renews its ticket first when it is old. Any refusal, also a 401, is a Resource failure here.
Result<Json> apiget(ApiSession &s, const std::string &path, const Params &params = {});
Result<Json> apipost(ApiSession &s, const std::string &path, const Params &params = {});

// The "data" member of one answer, or the failure the answer means: a refusal (an AuthRejected 401 when it
// answers a login), or a Resource failure for a body that is no API answer (also JSON nested too deeply).
// `at` begins every failure text: "{host} port {port}: ".
Result<Json> readanswer(const HttpResponse &answer, bool login = false, const std::string &at = {});

// Percent-encodes one path segment.
std::string pathsegment(const std::string &segment);

// "qemu" for a virtual machine, "lxc" for everything else.
std::string guestkind(const std::string &vmtype);

// The operations the launcher uses.
Result<Json> getresources(ApiSession &s, const std::string &type); // "node" or "vm"
Result<Json> getstatus(ApiSession &s, const std::string &node, const std::string &vmtype, const std::string &vmid);
Result<std::string> startguest(ApiSession &s, const std::string &node, const std::string &vmtype,
                               const std::string &vmid);
Result<std::string> stopguest(ApiSession &s, const std::string &node, const std::string &vmtype,
                              const std::string &vmid);
Result<Json> taskstatus(ApiSession &s, const std::string &node, const std::string &upid);
Result<Json> spiceticket(ApiSession &s, const std::string &node, const std::string &vmtype, const std::string &vmid);
// A virtual machine's configuration (GET nodes/{node}/qemu/{vmid}/config; needs VM.Audit), for the checks.
Result<Json> guestconfig(ApiSession &s, const std::string &node, const std::string &vmid);

} // namespace kelmora
