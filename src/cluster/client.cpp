/*
 * Turns cluster operations into HTTPS requests to one host and the JSON answers into Results. An
 * operation builds a path and goes through apiget or apipost to call, which renews an old ticket,
 * sends the request and unwraps "data"; object, list or text then checks the value's shape.
 * opensession and openidlogin must come first: they start from a bare session and add a token
 * header or, through keep, a ticket that later requests read from the shared ApiSession. Failures
 * come back as values, and a 401 means refused credentials only when the call was a login.
 */
#include "cluster/client.h"

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "base/json.h"
#include "base/redact.h"
#include "base/text.h"
#include "platform/clock.h"

namespace kelmora {

// Renewal rewrites the user name, ticket, CSRF token and ticket time in the middle of an ordinary
// call, and nothing here locks them, so callers must not run two calls on one session at once.
// `token` decides which proof goes out: a token session leaves the ticket fields empty, a ticket
// session leaves `authorization` empty.
struct ApiSession {
    std::string host;
    int port = 0;
    // Ends in a slash, so the paths appended to it start without one: "version", not "/version".
    std::string base; // https://host:port/api2/json/
    Trust trust;
    Limits limits;
    bool token = false;
    std::string authorization; // token sessions: the whole header line
    std::string username;      // ticket sessions: the canonical user id the server returned
    std::string ticket, csrf;
    // Set by keep from now(); its distance from the present is compared with renew_after_s.
    double ticketat = 0;
    double expiresat = 0; // sessions from a sign-in: when it must be made again; 0: never
    HttpClient http;
};

namespace {

// A cluster answer is small; this only stops a broken or hostile server from filling memory.
constexpr std::size_t maxanswer = 32u << 20;

Failure failure(FailureKind kind, std::string text, int status = 0) { return Failure{kind, std::move(text), status}; }

// Guards text that ends up in a header line, where a carriage return or line feed would begin
// another header. The bytes are taken as unsigned, so UTF-8 bytes from 0x80 up do not count as
// control characters, as negative chars would.
bool hascontrol(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Host names, IPv4 and IPv6 literals; anything else could change what the URL means.
bool validhost(const std::string &host) {
    // Needs its own test, because all_of is true for an empty range.
    if (host.empty())
        return false;
    // Leaves out '/', '?', '#' and '@', so that a host such as "a@b" or "a/b" cannot move the
    // request to another server or path.
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    });
}

std::string baseurl(const std::string &host, int port) {
    return "https://" + bracketed(host) + ":" + std::to_string(port) + "/api2/json/";
}

// The server puts its complaint in the reason phrase (first line only) and, on newer versions, in a JSON
// "message"; a 400 also lists the offending parameters in "errors".
std::string complaint(const HttpResponse &r) {
    std::string reason = trimrightascii(r.reason), message, errors;
    // A body that is not JSON becomes a null value, which is no object, so the reason phrase alone
    // makes up the text.
    const Json body = parsejsonbounded(r.body).value_or(Json());
    if (body.is_object()) {
        if (auto m = body.find("message"); m != body.end() && m->is_string())
            message = trimrightascii(m->get<std::string>());
        // Values that are not strings are shown as JSON; the replace handler substitutes invalid
        // UTF-8, where the default one would throw while a failure is being reported.
        if (auto e = body.find("errors"); e != body.end() && e->is_object())
            for (const auto &[key, value] : e->items())
                errors += (errors.empty() ? "" : ", ") + key + ": " +
                          trimrightascii(value.is_string() ? value.get<std::string>()
                                                    : value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Avoids saying the same thing twice. Reason "denied" with message "denied: VM.Audit" gives
    // the message alone, since it begins with the reason; reason "Bad Request" with message "no
    // such node" gives "Bad Request: no such node". Errors follow in brackets, as in "Bad Request
    // (timeout: too large)".
    std::string text = reason;
    if (!message.empty() && message != reason)
        text = reason.empty() || message.rfind(reason, 0) == 0 ? message : reason + ": " + message;
    if (!errors.empty())
        text += (text.empty() ? "" : " ") + ("(" + errors + ")");
    return text;
}

// Every failure text of a host begins with its name and port, so a person sees which node of a pool it was.
std::string at(const ApiSession &s) { return hostprefix(s.host, s.port); }

} // namespace

// The order of the tests matters: a login's 401 is picked out first, then any status outside 200
// to 299 fails, redirects included, and only then is the body read as an answer. With `login`
// false a 401 falls into the second group and becomes a Resource failure with status 401.
Result<Json> readanswer(const HttpResponse &r, bool login, const std::string &at) {
    int status = static_cast<int>(r.status);
    // AuthRejected must stay apart from other failures, because pveauth stops at it instead of
    // offering the same credentials to the next host.
    if (status == 401 && login) {
        std::string text = complaint(r);
        return Result<Json>::fail(
            failure(FailureKind::AuthRejected, text.empty() ? "authentication failure" : text, 401));
    }
    if (status < 200 || status > 299) {
        std::string text = complaint(r);
        return Result<Json>::fail(
            failure(FailureKind::Resource,
                    at + "the server answered with status " + std::to_string(status) + (text.empty() ? "" : ": " + text),
                    status));
    }
    // Only the presence of "data" is checked. {"data": null} passes and yields a null value, which
    // object, list and text refuse later.
    std::optional<Json> body = parsejsonbounded(r.body);
    if (!body || !body->is_object() || !body->contains("data"))
        return Result<Json>::fail(failure(FailureKind::Resource, at + "the server's answer is not an API answer", status));
    return Result<Json>::ok(std::move((*body)["data"]));
}

namespace {

// The "data" member of a successful answer, or the failure the answer means.
Result<Json> unwrap(const ApiSession &s, const Result<HttpResponse> &answer, FailureKind on401) {
    // A transport failure keeps its kind, which renewifold relies on to tell a host it cannot
    // reach from one that refused.
    if (!answer)
        return Result<Json>::fail(answer.failure);
    return readanswer(*answer, on401 == FailureKind::AuthRejected, at(s));
}

// Login calls go out bare: they need no proof, and the old ticket travels only as the renewal's password.
Result<HttpResponse> send(ApiSession &s, const std::string &method, const std::string &path, const Params &params,
                          bool authed = true) {
    HttpRequest q;
    q.method = method;
    q.url = s.base + path;
    q.verify = s.trust.verify;
    q.cainfo = s.trust.cafile;
    q.fingerprints = s.trust.fingerprints;
    q.untrustedhint = "to trust the cluster's own authority, set `tls_ca` to its pve-root-ca.pem (in /etc/pve/ on "
                      "every node)";
    q.connect_ms = s.limits.connect_ms;
    q.read_ms = s.limits.read_ms;
    q.total_ms = s.limits.total_ms;
    q.maxbytes = maxanswer;
    q.once = method != "GET"; // login, start, stop and SPICE ticket: never sent twice
    // A GET carries its parameters in the query string, any other method as a form in the body.
    if (method == "GET") {
        if (!params.empty())
            q.url += "?" + formencode(params);
    } else {
        q.body = formencode(params);
        q.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    }
    // A session with neither token nor ticket sends no proof even when `authed` is true. The
    // ticket can stand in the cookie as it is because readlogin has refused control characters and
    // ';'. The CSRF token accompanies a ticket on writing calls only; token sessions go without
    // it.
    if (authed && s.token) {
        q.headers.push_back(s.authorization);
    } else if (authed && !s.ticket.empty()) {
        q.headers.push_back("Cookie: PVEAuthCookie=" + s.ticket);
        if (method != "GET")
            q.headers.push_back("CSRFPreventionToken: " + s.csrf);
    }
    return s.http.perform(q);
}

// One answer to a login step, not the Login of cluster/auth.h; including that header here would
// make the name ambiguous. While needtfa is set, the ticket is only the challenge for the second
// step and must not be kept as the session's ticket.
struct Login {
    std::string username, ticket, csrf;
    bool needtfa = false;
};

// Reads a POST access/ticket answer; the ticket and token end up in headers, so they must be plain text.
Result<Login> readlogin(const ApiSession &s, const Json &data, const std::string &fallbackuser) {
    // A missing key and a value of another type both read as empty, so the checks below cover
    // both.
    auto text = [&](const char *key) -> std::string {
        auto it = data.find(key);
        return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Login l;
    if (data.is_object()) {
        l.username = text("username");
        l.ticket = text("ticket");
        l.csrf = text("CSRFPreventionToken");
        // Registered before the checks, so that a ticket refused below is known to the redaction
        // as well.
        remembersecret(l.ticket);
        remembersecret(l.csrf);
        auto tfa = data.find("NeedTFA");
        // Both 1 and true ask for a second factor; a missing key, 0, false or a string does not.
        l.needtfa = tfa != data.end() && ((tfa->is_number() && *tfa != 0) || (tfa->is_boolean() && *tfa == true));
    }
    // A ';' would end the cookie's value early. The CSRF token may be missing only while a second
    // factor is pending, since that ticket is not used for authenticated calls.
    if (l.ticket.empty() || hascontrol(l.ticket) || l.ticket.find(';') != std::string::npos || hascontrol(l.csrf) ||
        (!l.needtfa && l.csrf.empty()))
        return Result<Login>::fail(failure(FailureKind::Resource, at(s) + "the server's login answer holds no usable ticket"));
    // The server's name for the user wins; the fallback replaces a missing or unusable one.
    // openidlogin passes an empty fallback and treats a name that is still empty as a failure.
    if (l.username.empty() || hascontrol(l.username))
        l.username = fallbackuser;
    return Result<Login>::ok(std::move(l));
}

// Shared by sign-in and renewal. It goes out without the session's proof, and a 401 comes back as
// AuthRejected.
Result<Login> postticket(ApiSession &s, const Params &params, const std::string &user) {
    Result<Json> data = unwrap(s, send(s, "POST", "access/ticket", params, false), FailureKind::AuthRejected);
    if (!data)
        return Result<Login>::fail(data.failure);
    return readlogin(s, *data, user);
}

// Call it only with a login that needs no second factor. It restarts the ticket's age but leaves
// expiresat alone, so renewals cannot stretch a sign-in beyond its maximum age.
void keep(ApiSession &s, const Login &l) {
    s.username = l.username;
    s.ticket = l.ticket;
    s.csrf = l.csrf;
    s.ticketat = now();
}

// A ticket lives two hours; posting it as the password before then gives a fresh one without a second factor.
// A host that cannot be reached ends the call; any other refusal leaves the old ticket to speak for itself.
std::optional<Failure> renewifold(ApiSession &s) {
    // Comes before the renewal, which could otherwise carry an expired sign-in on. No request is
    // sent; the 401 is made here.
    if (sessionexpired(s))
        return failure(FailureKind::AuthRejected, at(s) + "the sign-in has expired; sign in again", 401);
    // With the default of 3600 a ticket 3599 seconds old is used as it is, and one of 3600 seconds
    // is renewed.
    if (s.token || now() - s.ticketat < s.limits.renew_after_s)
        return std::nullopt;
    Result<Login> l = postticket(s, {{"username", s.username}, {"password", s.ticket}}, s.username);
    // An answer that asks for a second factor is not kept. The old ticket and its time stay, so
    // the next call tries the renewal again.
    if (l && !l->needtfa) {
        keep(s, *l);
        return std::nullopt;
    }
    // Connection and timeout failures end here, which spares the caller a second wait on the same
    // host for the real request.
    if (!l && l.failure.kind != FailureKind::Resource && l.failure.kind != FailureKind::AuthRejected)
        return l.failure;
    return std::nullopt;
}

// The renewal has to come first, because send reads the ticket from the session when it builds the
// headers.
Result<Json> call(ApiSession &s, const std::string &method, const std::string &path, const Params &params) {
    if (auto f = renewifold(s))
        return Result<Json>::fail(*f);
    return unwrap(s, send(s, method, path, params), FailureKind::Resource);
}

// The request's own failure goes before a complaint about the shape. `ok` must be true only when
// the value really converts to T, since get would throw otherwise. `what` completes the sentence
// "the server's answer is not ...".
template <class T> Result<T> expect(const ApiSession &s, Result<Json> r, bool ok, const char *what) {
    if (!r)
        return Result<T>::fail(r.failure);
    if (!ok)
        return Result<T>::fail(failure(FailureKind::Resource, at(s) + "the server's answer is not " + what));
    if constexpr (std::is_same_v<T, Json>)
        return Result<T>::ok(std::move(*r)); // a whole answer is moved, never copied
    else
        return Result<T>::ok(r->template get<T>());
}

// `ok` is worked out in a statement of its own, before r is moved from; the order in which
// arguments are evaluated is not fixed. The same holds for list and text.
Result<Json> object(const ApiSession &s, Result<Json> r) {
    bool ok = r && r->is_object();
    return expect<Json>(s, std::move(r), ok, "a record");
}

Result<Json> list(const ApiSession &s, Result<Json> r) {
    bool ok = r && r->is_array();
    return expect<Json>(s, std::move(r), ok, "a list");
}

Result<std::string> text(const ApiSession &s, Result<Json> r) {
    bool ok = r && r->is_string();
    return expect<std::string>(s, std::move(r), ok, "a task id");
}

// Node "pve1", type "qemu" and id "100" give "nodes/pve1/qemu/100". The kind needs no encoding, as
// guestkind returns one of two fixed words.
std::string guestpath(const std::string &node, const std::string &vmtype, const std::string &vmid) {
    return "nodes/" + pathsegment(node) + "/" + guestkind(vmtype) + "/" + pathsegment(vmid);
}

// Only a virtual machine's start and stop know "timeout"; a container call with it is refused outright.
Params powerparams(const std::string &vmtype) {
    if (guestkind(vmtype) == "qemu")
        return {{"timeout", "28"}};
    return {};
}

} // namespace

// One instance for the whole process. baresession copies it into each session that is given no
// limits of its own, so a later change reaches new sessions only.
Limits &defaultlimits() {
    static Limits l;
    return l;
}

namespace {

// A session for calls that need no proof, such as the first steps of a sign-in.
Result<std::shared_ptr<ApiSession>> baresession(const std::string &host, int port, const Trust &trust,
                                                const Limits &limits = defaultlimits()) {
    using R = Result<std::shared_ptr<ApiSession>>;
    // Checked before the URL is built. Nothing is sent from here; the host is first contacted by
    // the caller's first request.
    if (!validhost(host) || port <= 0 || port > 65535)
        return R::fail(
            failure(FailureKind::Connection, "invalid host address '" + host + ":" + std::to_string(port) + "'"));
    auto s = std::make_shared<ApiSession>();
    s->host = host;
    s->port = port;
    s->base = baseurl(host, port);
    s->trust = trust;
    s->limits = limits;
    return R::ok(std::move(s));
}

} // namespace

Result<std::shared_ptr<ApiSession>> opensession(const std::string &host, int port, const std::string &userid,
                                                const Trust &trust, const Credentials &creds, bool *otpsent) {
    using R = Result<std::shared_ptr<ApiSession>>;
    // Cleared ahead of the early returns, so the caller's flag holds no value from an earlier
    // host.
    if (otpsent)
        *otpsent = false;
    Result<std::shared_ptr<ApiSession>> bare = baresession(host, port, trust);
    if (!bare)
        return bare;
    std::shared_ptr<ApiSession> s = std::move(*bare);

    if (creds.form == Credentials::Form::Token) {
        std::string id = userid + "!" + creds.tokenname;
        // Both parts go into one header line. AuthRejected also makes pveauth stop, as the same
        // token would fail this test for every host of the pool.
        if (hascontrol(id) || hascontrol(creds.tokenvalue))
            return R::fail(failure(FailureKind::AuthRejected, "the API token holds control characters"));
        s->token = true;
        remembersecret(creds.tokenvalue);
        s->authorization = "Authorization: PVEAPIToken=" + id + "=" + creds.tokenvalue;
        // The answer's content is not used; its success shows that the host accepts the token.
        Result<Json> v = unwrap(*s, send(*s, "GET", "version", {}), FailureKind::AuthRejected);
        if (!v)
            return R::fail(v.failure);
        return R::ok(std::move(s));
    }

    remembersecret(creds.password);
    remembersecret(creds.otp);
    // A stand-by failure, replaced in both branches below before it is looked at.
    Result<Login> l = Result<Login>::fail({});
    if (creds.form == Credentials::Form::Password) {
        l = postticket(*s, {{"username", userid}, {"password", creds.password}}, userid);
        // The ticket received here is only a challenge, and without a code there is nothing to
        // answer it with.
        if (l && l->needtfa)
            return R::fail(failure(FailureKind::AuthRejected, "a one-time code is required", 401));
    } else {
        // The code goes out in exactly one request: the first step carries none, so falling back after it
        // (a server without the two-step exchange refuses "new-format" with 400) sends the code only once.
        l = postticket(*s, {{"username", userid}, {"password", creds.password}, {"new-format", "1"}}, userid);
        // Only status 400 leads to the older one-request form. Another failure leaves otpsent
        // false, so pveauth can still take the code to the next host, unless it is an
        // AuthRejected. A first answer with a full ticket skips both branches, and the code is not
        // sent at all.
        if (!l && l.failure.kind == FailureKind::Resource && l.failure.status == 400) {
            // Set before sending, because a request whose answer gets lost may still have used up
            // the code.
            if (otpsent)
                *otpsent = true;
            l = postticket(*s, {{"username", userid}, {"password", creds.password}, {"otp", creds.otp}}, userid);
        } else if (l && l->needtfa) {
            if (otpsent)
                *otpsent = true;
            std::string user = l->username;
            // The first step's ticket returns as the challenge, under the user name the server
            // gave. A code of 123456 travels as the password "totp:123456".
            l = postticket(*s, {{"username", user}, {"tfa-challenge", l->ticket}, {"password", "totp:" + creds.otp}},
                           user);
        }
        if (l && l->needtfa)
            return R::fail(failure(FailureKind::AuthRejected, "the one-time code was not accepted", 401));
    }
    if (!l)
        return R::fail(l.failure);
    keep(*s, *l);
    return R::ok(std::move(s));
}


// The session lives for this one request and is dropped on return.
Result<Json> getrealms(const std::string &host, int port, const Trust &trust, const Limits &limits) {
    auto s = baresession(host, port, trust, limits);
    if (!s)
        return Result<Json>::fail(s.failure);
    return list(**s, unwrap(**s, send(**s, "GET", "access/domains", {}, false), FailureKind::Resource));
}

Result<std::string> openidauthurl(const std::string &host, int port, const Trust &trust, const std::string &realm,
                                  const std::string &redirect) {
    auto s = baresession(host, port, trust);
    if (!s)
        return Result<std::string>::fail(s.failure);
    Result<Json> r =
        unwrap(**s, send(**s, "POST", "access/openid/auth-url", {{"realm", realm}, {"redirect-url", redirect}}, false),
               FailureKind::Resource);
    // is_string must come before get_ref, which throws on another type. An empty string counts as
    // no address.
    const bool ok = r && r->is_string() && !r->get_ref<const std::string &>().empty();
    if (!r)
        return Result<std::string>::fail(r.failure);
    if (!ok)
        return Result<std::string>::fail(
            failure(FailureKind::Resource, at(**s) + "the server's answer is not an authorization address"));
    return Result<std::string>::ok(r->get<std::string>());
}

Result<std::shared_ptr<ApiSession>> openidlogin(const std::string &host, int port, const Trust &trust,
                                                const std::string &code, const std::string &state,
                                                const std::string &redirect, double maxage_s) {
    using R = Result<std::shared_ptr<ApiSession>>;
    // Registered before the first request, so that the code is known to the redaction whatever
    // happens next.
    remembersecret(code);
    auto s = baresession(host, port, trust);
    if (!s)
        return s;
    ApiSession &session = **s;
    Result<Json> data = unwrap(session,
                               send(session, "POST", "access/openid/login",
                                    {{"code", code}, {"state", state}, {"redirect-url", redirect}}, false),
                               FailureKind::AuthRejected);
    if (!data) {
        // The cluster answers every refusal with a bare 401; the usual causes are named instead.
        if (data.failure.kind == FailureKind::AuthRejected)
            data.failure.text = at(session) + "the cluster refused the sign-in: it was not finished within 10 minutes, "
                                              "the cluster forgot it, or the user is not known to the realm";
        return R::fail(data.failure);
    }
    // The user name is not known beforehand, so it must come from the answer; without it a later
    // renewal would have no name to post. A request for a second factor is not followed up here
    // and counts as a failure.
    Result<Login> l = readlogin(session, *data, "");
    if (!l || l->needtfa || l->username.empty())
        return R::fail(
            !l ? l.failure
               : failure(FailureKind::Resource, at(session) + "the server's login answer holds no usable ticket"));
    keep(session, *l);
    // Counted from the end of the sign-in and set nowhere else. With a maxage_s of 28800 the
    // session counts as expired eight hours from now, however often its ticket was renewed.
    session.expiresat = now() + maxage_s;
    return s;
}

// The test for 0 keeps password and token sessions from counting as expired. The exact end moment
// already counts as past.
bool sessionexpired(const ApiSession &s) { return s.expiresat > 0 && now() >= s.expiresat; }

std::string sessionhost(const ApiSession &s) { return s.host; }
int sessionport(const ApiSession &s) { return s.port; }

Result<Json> apiget(ApiSession &s, const std::string &path, const Params &params) {
    return call(s, "GET", path, params);
}

Result<Json> apipost(ApiSession &s, const std::string &path, const Params &params) {
    return call(s, "POST", path, params);
}

// "." and ".." would be folded away by URL normalisation and change the path, so their dots are encoded too.
std::string pathsegment(const std::string &segment) {
    // Only these two whole segments are special; one such as "..x" takes the ordinary encoding.
    if (segment == "." || segment == "..")
        return segment == "." ? "%2E" : "%2E%2E";
    return urlencode(segment);
}

std::string guestkind(const std::string &vmtype) { return vmtype == "qemu" ? "qemu" : "lxc"; }

Result<Json> getresources(ApiSession &s, const std::string &type) {
    return list(s, apiget(s, "cluster/resources", {{"type", type}}));
}

Result<Json> getstatus(ApiSession &s, const std::string &node, const std::string &vmtype, const std::string &vmid) {
    return object(s, apiget(s, guestpath(node, vmtype, vmid) + "/status/current"));
}

// The string returned is the task id, which taskstatus takes as its upid to follow the start.
Result<std::string> startguest(ApiSession &s, const std::string &node, const std::string &vmtype,
                               const std::string &vmid) {
    return text(s, apipost(s, guestpath(node, vmtype, vmid) + "/status/start", powerparams(vmtype)));
}

// Not repeated by the client, so after a read timeout it stays open whether the server acted on
// it.
Result<std::string> stopguest(ApiSession &s, const std::string &node, const std::string &vmtype,
                              const std::string &vmid) {
    return text(s, apipost(s, guestpath(node, vmtype, vmid) + "/status/stop", powerparams(vmtype)));
}

// The task id is encoded as a single segment, so a ':' or '/' in it cannot change the path.
Result<Json> taskstatus(ApiSession &s, const std::string &node, const std::string &upid) {
    return object(s, apiget(s, "nodes/" + pathsegment(node) + "/tasks/" + pathsegment(upid) + "/status"));
}

// The password and host are registered as secrets before the record reaches the caller. A missing
// field, or one that is no string, is passed over and does not fail the call.
Result<Json> spiceticket(ApiSession &s, const std::string &node, const std::string &vmtype, const std::string &vmid) {
    Result<Json> ticket = object(s, apipost(s, guestpath(node, vmtype, vmid) + "/spiceproxy"));
    if (ticket)
        for (const char *key : {"password", "host"})
            if (auto it = ticket->find(key); it != ticket->end() && it->is_string())
                remembersecret(it->get_ref<const std::string &>());
    return ticket;
}

// The path is fixed to "qemu", so pass only the id of a virtual machine, not of a container.
Result<Json> guestconfig(ApiSession &s, const std::string &node, const std::string &vmid) {
    return object(s, apiget(s, guestpath(node, "qemu", vmid) + "/config"));
}

} // namespace kelmora
