#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/settings.h"
#include "cluster/client.h"
#include "platform/reach.h"

namespace kelmora {

// How a login against a pool ended: an open session, or the failure that ended it. That failure is an
// AuthRejected when a host refused the credentials; otherwise it has the kind of the last host's failure and
// the text of every host's, one per line in the order tried (the "{error}" of the login messages).
struct Login {
    Result<std::shared_ptr<ApiSession>> session;
    std::vector<Failure> failures;      // of every host that failed, in the order tried
    std::vector<HostPoolEntry> order;   // the pool in the random order this login tried it
};

// The trust a group's TLS keys ask for (verify_ssl, tls_ca, tls_fingerprint).
Trust trustfor(const HostGroup &group);

// A pool in a fresh random order, so that every client does not start at the same host.
std::vector<HostPoolEntry> shuffledpool(std::vector<HostPoolEntry> pool);

// A race of the pool's hosts for a connection, in the pool's order, so that a walk over the pool passes a
// switched-off host in a moment and a silent pool of any size in one connect limit.
ReachRace racepool(const std::vector<HostPoolEntry> &pool, const Limits &limits = defaultlimits());

// The failure that ends a walk over a pool: the last host's, with every host's text one per line in the order
// tried; one that says the pool is empty when no host was tried.
Failure failedall(const std::vector<Failure> &failures);

// Logs in to a group with failover over its host pool, tried in a fresh random order each time.
Login pveauth(const HostGroup &group, const std::string &username,
              const std::optional<std::string> &passwd = std::nullopt,
              const std::optional<std::string> &totp = std::nullopt);

} // namespace kelmora
