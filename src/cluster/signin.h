#pragma once

// Single sign-on through the cluster's OpenID Connect realm: the user signs in at the identity provider in the
// browser, which comes back to a listener on 127.0.0.1 with a code that the cluster turns into a ticket.
//
// The pending sign-in lives on the one host that answered auth-url, so the login goes to that host. The
// provider's code and the cluster's state are secrets: the state only ever leaves in the address handed to the
// browser, and the code only in the login request.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/settings.h"
#include "cluster/client.h"
#include "platform/loopback.h"

namespace kelmora {

// A sign-in under way: the listener, the host that keeps it, the provider's address for the browser.
struct SignIn {
    std::unique_ptr<LoopbackListener> listener;
    HostPoolEntry host;
    Trust trust;
    std::string redirect; // http://127.0.0.1:PORT/, sent to auth-url and login alike
    std::string address;  // the provider's authorization address: the browser's one argument
    std::string state;    // the state in that address, decoded
    double maxage_s = 0;
};

// Listens on 127.0.0.1 (the group's sso_port, or any free port) and asks one host of the pool, in a fresh random
// order with failover, for the provider's address. A failure holds every host's, in the order tried.
Result<std::unique_ptr<SignIn>> beginsignin(const HostGroup &group);

// What came back from the browser.
struct BrowserReturn {
    enum class Kind { Waiting, Code, Error };
    Kind kind = Kind::Waiting;
    std::string code;  // Code
    std::string error; // Error: the provider's error (access_denied ...) and its description
};

// Waits at most `ms` milliseconds for the browser. Only a GET for "/" whose state equals the sign-in's byte for
// byte is taken (then the listener closes); it brings a code or an error. Everything else is refused and waited
// past. The browser is told in a short page, in the user's language, that it may close the tab.
BrowserReturn waitforbrowser(SignIn &signin, int ms);

// Ends the sign-in at the host that started it.
Result<std::shared_ptr<ApiSession>> finishsignin(const SignIn &signin, const std::string &code);

// The name a group's realm shows in the login window: its comment at the cluster (GET access/domains on the
// first host that answers, within short limits), else its id. Kept once a cluster answered.
std::string realmlabel(const HostGroup &group);

// A realm as the cluster lists it; found is false when the cluster does not know it.
struct RealmInfo {
    bool found = false;
    std::string type, comment;
};
// The record of `realm` in the list GET access/domains answers.
RealmInfo realmin(const Json &realms, const std::string &realm);
// The group's realm, from the first host of its pool that answers (a silent host is passed in a moment); a
// failure when none does.
Result<RealmInfo> findrealm(const HostGroup &group, const Limits &limits = defaultlimits());

// The answer to the browser: a short page in the user's language.
std::string browserpage(bool signedin);

} // namespace kelmora
