#pragma once

#include <optional>
#include <string>

#include "base/failure.h"

namespace kelmora {

struct AuthResult {
    bool connected = false;
    bool authenticated = false;
    std::optional<Failure> lastfailure;
};

// Logs in to the current group with failover over its (shuffled) host pool; sets G.proxmox on success.
AuthResult pveauth(const std::string &username, const std::optional<std::string> &passwd = std::nullopt,
                   const std::optional<std::string> &totp = std::nullopt);

} // namespace kelmora
