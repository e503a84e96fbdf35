#include "cluster/auth.h"

#include <algorithm>
#include <random>

#include "base/settings.h"
#include "cluster/client.h"
#include "platform/reach.h"

namespace kelmora {

namespace {

std::mt19937_64 &randomsource() {
    static std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

bool filled(const std::optional<std::string> &s) { return s && !s->empty(); }

Credentials credentialsfor(const HostGroup &group, const std::optional<std::string> &passwd,
                           const std::optional<std::string> &totp) {
    Credentials c;
    if (filled(group.token_name) && filled(group.token_value)) {
        c.form = Credentials::Form::Token;
        c.tokenname = *group.token_name;
        c.tokenvalue = *group.token_value;
    } else if (filled(totp)) {
        c.form = Credentials::Form::PasswordOtp;
        c.password = passwd.value_or("");
        c.otp = *totp;
    } else {
        c.form = Credentials::Form::Password;
        c.password = passwd.value_or("");
    }
    return c;
}

} // namespace

AuthResult pveauth(const std::string &username, const std::optional<std::string> &passwd,
                   const std::optional<std::string> &totp) {
    AuthResult result;
    HostGroup *group = currentgroup();
    if (!group)
        return result;
    std::shuffle(group->hostpool.begin(), group->hostpool.end(), randomsource());

    const std::string userid = username + "@" + group->backend;
    const Credentials creds = credentialsfor(*group, passwd, totp);
    Trust trust(group->verify_ssl);
    trust.cafile = group->tls_ca.value_or("");
    trust.fingerprints = group->tls_fingerprint;
    // Hosts that take no TCP connection at all are found by racing them, so that a switched-off host costs a
    // moment instead of a whole connect limit; credentials still go to one host at a time, in this order.
    std::vector<Endpoint> endpoints;
    for (const HostPoolEntry &entry : group->hostpool)
        endpoints.push_back({entry.host, entry.port.value_or(8006)});
    ReachRace reach(std::move(endpoints), defaultlimits().failover_ms, defaultlimits().connect_ms);
    for (std::size_t i = 0; i < group->hostpool.size(); ++i) {
        const HostPoolEntry &entry = group->hostpool[i];
        if (auto silent = reach.silent(i)) {
            result.failures.push_back(*silent);
            result.lastfailure = *silent;
            continue;
        }
        bool otpsent = false;
        auto session = opensession(entry.host, entry.port.value_or(8006), userid, trust, creds, &otpsent);
        if (session) {
            G.proxmox = *session;
            result.connected = result.authenticated = true;
            return result;
        }
        result.failures.push_back(session.failure);
        if (session.failure.kind == FailureKind::AuthRejected) {
            result.connected = true;
            result.lastfailure = session.failure;
            return result;
        }
        // Any other failure (unreachable, silent, or an odd answer) moves on to the next host, unless the
        // one-time code already went out: the cluster may have used it up, and resending it would be refused.
        result.lastfailure = session.failure;
        if (otpsent)
            return result;
    }
    return result;
}

std::string failuretext(const AuthResult &result) {
    std::string text;
    for (const Failure &f : result.failures)
        text += (text.empty() ? "" : "\n") + f.text;
    return text;
}

} // namespace kelmora
