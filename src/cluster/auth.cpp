// Placeholder until login with failover lands.
#include "cluster/auth.h"

namespace kelmora {

AuthResult pveauth(const std::string &, const std::optional<std::string> &, const std::optional<std::string> &) {
    return {};
}

} // namespace kelmora
