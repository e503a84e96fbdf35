#include "cluster/auth.h"

#include <algorithm>
#include <random>

#include "base/timeline.h"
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

Trust trustfor(const HostGroup &group) {
    Trust trust;
    trust.verify = group.verify_ssl;
    trust.cafile = group.tls_ca.value_or("");
    trust.fingerprints = group.tls_fingerprint;
    return trust;
}

std::vector<HostPoolEntry> shuffledpool(std::vector<HostPoolEntry> pool) {
    std::shuffle(pool.begin(), pool.end(), randomsource());
    return pool;
}

ReachRace racepool(const std::vector<HostPoolEntry> &pool, const Limits &limits) {
    std::vector<Endpoint> endpoints;
    for (const HostPoolEntry &entry : pool)
        endpoints.push_back({entry.host, entry.port.value_or(8006)});
    RaceLimits race;
    race.stagger_ms = limits.failover_ms;
    race.connect_ms = limits.connect_ms;
    return ReachRace(std::move(endpoints), race);
}

Failure failedall(const std::vector<Failure> &failures) {
    if (failures.empty())
        return Failure{FailureKind::Connection, "no host was contacted: the group's hostpool is empty", 0};
    Failure f = failures.back();
    f.text.clear();
    for (const Failure &each : failures)
        f.text += (f.text.empty() ? "" : "\n") + each.text;
    return f;
}

Login pveauth(const HostGroup &group, const std::string &username, const std::optional<std::string> &passwd,
              const std::optional<std::string> &totp) {
    Login login;
    login.order = shuffledpool(group.hostpool);
    const std::vector<HostPoolEntry> &pool = login.order;

    const std::string userid = username + "@" + group.backend;
    const Credentials creds = credentialsfor(group, passwd, totp);
    const Trust trust = trustfor(group);
    // Hosts that take no TLS connection are found by racing them, so that a switched-off host costs a moment
    // instead of a whole connect limit, and a silent pool of any size one connect limit; credentials still go
    // to one host at a time, in this order.
    ReachRace reach = racepool(pool);
    PhaseTimer whole("login");
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const HostPoolEntry &entry = pool[i];
        PhaseTimer attempt("login " + bracketed(entry.host) + ":" + std::to_string(entry.port.value_or(8006)));
        if (auto silent = reach.silent(i)) {
            attempt.end(silent->text);
            login.failures.push_back(*silent);
            continue;
        }
        bool otpsent = false;
        auto session = opensession(entry.host, entry.port.value_or(8006), userid, trust, creds, &otpsent);
        if (session) {
            attempt.end("ok");
            whole.end("ok");
            login.session = std::move(session);
            return login;
        }
        attempt.end(session.failure.text);
        login.failures.push_back(session.failure);
        if (session.failure.kind == FailureKind::AuthRejected) {
            whole.end("refused");
            login.session = Result<std::shared_ptr<ApiSession>>::fail(session.failure);
            return login;
        }
        // Any other failure (unreachable, silent, or an odd answer) moves on to the next host, unless the
        // one-time code already went out: the cluster may have used it up, and resending it would be refused.
        if (otpsent)
            break;
    }
    whole.end("failed: no host took the login");
    login.session = Result<std::shared_ptr<ApiSession>>::fail(failedall(login.failures));
    return login;
}

} // namespace kelmora
