#include "config/loadconfig.h"

#include "config/schema.h"
#include "config/sources.h"

namespace kelmora {

bool loadconfig(const std::optional<std::string> &config_location, const std::string &config_type,
                const std::optional<std::string> &config_username, const std::optional<std::string> &config_password,
                bool ssl_verify) {
    const auto &show = loaderhooks().message;
    std::string message;
    const auto config =
        obtainconfig(config_location, config_type, config_username, config_password, ssl_verify, message);
    if (!config) {
        show(message);
        return false;
    }
    // Filled apart and taken over whole, so a failed load leaves G as it was.
    Settings filled = G;
    if (!applyschema(*config, filled, show))
        return false;
    G = std::move(filled);
    return true;
}

} // namespace kelmora
