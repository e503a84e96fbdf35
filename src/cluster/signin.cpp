/*
 * Runs the browser sign-in in three steps that share one SignIn: beginsignin opens the listener
 * and gets the provider's address from a host, waitforbrowser collects the code or error that
 * comes back, and finishsignin trades the code for a session. They must run in that order, since
 * each uses fields the one before it filled or a value it returned. Apart from that flow,
 * findrealm asks the pool for its realms and realmlabel turns the answer into a cached display
 * name. Both pool searches collect one failure per host passed over and report them together when
 * no host gives a result.
 */
#include "cluster/signin.h"

#include <algorithm>
#include <map>

#include "base/json.h"
#include "base/redact.h"
#include "base/timeline.h"
#include "base/tr.h"
#include "cluster/auth.h"
#include "platform/reach.h"

namespace kelmora {

namespace {

// An entry without a port means 8006 for requests, log names and the cache key alike, so leaving
// the port out and writing 8006 are the same host.
int portof(const HostPoolEntry &entry) { return entry.port.value_or(8006); }

// Escapes in a single pass, so an ampersand it has just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c. Single quotes stay as they are, so the result suits element text and
// double-quoted attributes only.
std::string htmlescape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string browserpage(bool signedin) {
    const std::string title = signedin ? translate("SignIn", "Signed in") : translate("SignIn", "Sign-in cancelled");
    const std::string text = signedin
                                 ? translate("SignIn", "You are signed in. You can close this window now.")
                                 : translate("SignIn", "The sign-in did not finish. You can close this window now.");
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + htmlescape(title) +
           "</title></head><body><h1>" + htmlescape(title) + "</h1><p>" + htmlescape(text) + "</p></body></html>";
}

Result<std::unique_ptr<SignIn>> beginsignin(const HostGroup &group) {
    using R = Result<std::unique_ptr<SignIn>>;
    // The listener comes before any request because its port is part of the redirect address that
    // openidauthurl sends. The port is read back from the listener below, as sso_port may be unset
    // and 0 names no usable port.
    auto listener = LoopbackListener::open(group.sso_port.value_or(0));
    if (!listener)
        return R::fail(listener.failure);
    auto signin = std::make_unique<SignIn>();
    signin->listener = std::move(*listener);
    signin->trust = trustfor(group);
    signin->redirect = "http://127.0.0.1:" + std::to_string(signin->listener->port()) + "/";
    signin->maxage_s = static_cast<double>(group.sso_max_age);

    const std::vector<HostPoolEntry> pool = shuffledpool(group.hostpool);
    // The race is started on the shuffled copy, so index i means the same host in pool and in
    // reach. Passing group.hostpool here would blame the wrong hosts.
    ReachRace reach = racepool(pool);
    std::vector<Failure> failures;
    PhaseTimer whole("sign-in address");
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const HostPoolEntry &entry = pool[i];
        PhaseTimer attempt("sign-in address " + bracketed(entry.host) + ":" + std::to_string(portof(entry)));
        if (auto silent = reach.silent(i)) {
            attempt.end(silent->text);
            failures.push_back(*silent);
            continue;
        }
        Result<std::string> address =
            openidauthurl(entry.host, portof(entry), signin->trust, group.backend, signin->redirect);
        if (!address) {
            attempt.end(address.failure.text);
            failures.push_back(address.failure);
            // A cluster that answered speaks for the whole cluster (an unknown realm is unknown everywhere);
            // only a host that could not be asked is passed over.
            if (address.failure.kind == FailureKind::Resource)
                break;
            continue;
        }
        // An address without a question mark is parsed as an empty query, so it ends in the
        // missing-state failure below instead of needing a case of its own.
        const std::size_t question = address->find('?');
        const auto query = parsequery(question == std::string::npos ? std::string() : address->substr(question + 1));
        const auto state = query.find("state");
        // rfind with position 0 matches only at the start, which makes it a prefix test. The
        // address goes to the browser, so other schemes are refused, and without a state
        // waitforbrowser would have nothing to compare.
        if ((address->rfind("https://", 0) != 0 && address->rfind("http://", 0) != 0) || state == query.end() ||
            state->second.empty()) {
            Failure f{FailureKind::Resource,
                      hostprefix(entry.host, portof(entry)) +
                          "the cluster's authorization address is no web address with a state",
                      0};
            attempt.end(f.text);
            failures.push_back(f);
            break;
        }
        // Hidden from every log: with it, another program could end this sign-in in its own name.
        remembersecret(state->second);
        signin->state = state->second;
        signin->address = *address;
        signin->host = entry;
        attempt.end("ok");
        whole.end("ok");
        return R::ok(std::move(signin));
    }
    whole.end("failed");
    return R::fail(failedall(failures));
}

// Kind stays Waiting when the time runs out, and also, without any wait, when the listener is
// missing or already closed.
BrowserReturn waitforbrowser(SignIn &signin, int ms) {
    BrowserReturn back;
    if (!signin.listener || signin.listener->closed())
        return back;
    std::map<std::string, std::string> taken;
    // Called by the listener for a request's query. It fills taken only together with v.take, so a
    // refused request leaves nothing behind for the code after the wait.
    auto judge = [&](const std::string &query) {
        LoopbackVerdict v;
        auto params = parsequery(query);
        const auto state = params.find("state");
        // Compared in full, byte for byte: only the browser that was given this state can have it.
        if (state == params.end() || state->second != signin.state) {
            v.status = 400;
            v.page = browserpage(false);
            return v;
        }
        // An empty code counts as none, while an error parameter counts even when its value is
        // empty. If both are present the error wins, in the page chosen here and in the result
        // below.
        const bool code = params.count("code") && !params["code"].empty();
        if (!code && !params.count("error")) {
            v.status = 400;
            v.page = browserpage(false);
            return v;
        }
        v.take = true;
        v.status = 200;
        v.page = browserpage(!params.count("error"));
        taken = std::move(params);
        return v;
    };
    if (!signin.listener->wait(ms, judge))
        return back;
    if (taken.count("error")) {
        back.kind = BrowserReturn::Kind::Error;
        back.error = taken["error"];
        // Indexing adds an empty entry when the description is absent, which is harmless in this
        // local map. With one, access_denied and "User refused" become "access_denied: User
        // refused".
        if (!taken["error_description"].empty())
            back.error += ": " + taken["error_description"];
        return back;
    }
    back.kind = BrowserReturn::Kind::Code;
    back.code = taken["code"];
    // Registered before it is handed back, so the code is already known as a secret when the
    // caller gets it.
    remembersecret(back.code);
    return back;
}

// Reuses the stored host, state and redirect unchanged: OpenID Connect wants the redirect address
// at the code exchange to equal the one the authorization began with.
Result<std::shared_ptr<ApiSession>> finishsignin(const SignIn &signin, const std::string &code) {
    PhaseTimer timer("sign-in " + bracketed(signin.host.host) + ":" + std::to_string(portof(signin.host)));
    auto session = openidlogin(signin.host.host, portof(signin.host), signin.trust, code, signin.state, signin.redirect,
                               signin.maxage_s);
    timer.end(session ? "ok" : session.failure.text);
    return session;
}

// Entries that are not objects are skipped. The loop runs to the end, so the last of several
// records with the same name wins, and with no match the fields stay empty and found stays false.
RealmInfo realmin(const Json &realms, const std::string &realm) {
    RealmInfo info;
    for (const Json &r : realms)
        if (r.is_object() && fieldtext(r, "realm") == realm) {
            info.found = true;
            info.type = fieldtext(r, "type");
            info.comment = fieldtext(r, "comment");
        }
    return info;
}

Result<RealmInfo> findrealm(const HostGroup &group, const Limits &limits) {
    std::vector<Failure> failures;
    ReachRace reach = racepool(group.hostpool, limits);
    for (std::size_t i = 0; i < group.hostpool.size(); ++i) {
        const HostPoolEntry &entry = group.hostpool[i];
        if (auto silent = reach.silent(i)) {
            failures.push_back(*silent);
            continue;
        }
        Result<Json> realms = getrealms(entry.host, portof(entry), trustfor(group), limits);
        if (!realms) {
            failures.push_back(realms.failure);
            continue;
        }
        // The first host that answers settles it, even if its list lacks the realm: that is a
        // success with found false, and no further host is asked.
        return Result<RealmInfo>::ok(realmin(*realms, group.backend));
    }
    return Result<RealmInfo>::fail(failedall(failures));
}

std::string realmlabel(const HostGroup &group) {
    static std::map<std::string, std::string> known; // realm and pool -> label
    // Realm sso on hosts a and b gives "sso", "a:8006" and "b:8006" joined by newlines. A changed
    // host, port or order therefore makes a new key and a new question to the cluster.
    std::string key = group.backend;
    for (const HostPoolEntry &entry : group.hostpool)
        key += "\n" + entry.host + ":" + std::to_string(portof(entry));
    if (auto it = known.find(key); it != known.end())
        return it->second;
    // Only a label: a silent pool must not hold the login window back for a whole connect limit per host.
    Limits quick = defaultlimits();
    // min only ever tightens: a default of 10000 ms drops to 1000, while one of 500 stays 500.
    quick.connect_ms = std::min(quick.connect_ms, 1000L);
    quick.read_ms = std::min(quick.read_ms, 3000L);
    quick.total_ms = std::min(quick.total_ms, 4000L);
    Result<RealmInfo> info = findrealm(group, quick);
    std::string label = group.backend;
    if (info && info->found && !info->comment.empty())
        label = info->comment;
    // Only an answer is kept: a cluster that could not be asked may answer when the window is built again.
    if (info)
        known[key] = label;
    return label;
}

} // namespace kelmora
