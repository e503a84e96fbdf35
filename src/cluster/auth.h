#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"

namespace kelmora {

struct AuthResult {
    bool connected = false;
    bool authenticated = false;
    std::optional<Failure> lastfailure;
    std::vector<Failure> failures; // of every host that failed, in the order tried
};

// What the failures of a login say, one host per line in the order tried: the "{error}" of the login messages.
std::string failuretext(const AuthResult &result);

// Logs in to the current group with failover over its (shuffled) host pool; sets G.proxmox on success.
AuthResult pveauth(const std::string &username, const std::optional<std::string> &passwd = std::nullopt,
                   const std::optional<std::string> &totp = std::nullopt);

} // namespace kelmora
