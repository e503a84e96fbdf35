#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/settings.h"
#include "cluster/client.h"

namespace kelmora {

// How a login against a pool ended: an open session, or the failure that ended it. That failure is an
// AuthRejected when a host refused the credentials; otherwise it has the kind of the last host's failure and
// the text of every host's, one per line in the order tried (the "{error}" of the login messages).
struct Login {
    Result<std::shared_ptr<ApiSession>> session;
    std::vector<Failure> failures;      // of every host that failed, in the order tried
    std::vector<HostPoolEntry> order;   // the pool in the random order this login tried it
};

// Logs in to a group with failover over its host pool, tried in a fresh random order each time.
Login pveauth(const HostGroup &group, const std::string &username,
              const std::optional<std::string> &passwd = std::nullopt,
              const std::optional<std::string> &totp = std::nullopt);

} // namespace kelmora
