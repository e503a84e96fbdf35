#pragma once

#include <optional>
#include <string>

namespace kelmora {

// Reads the configuration (file or HTTP(S)) into G; false after a message box has said why.
bool loadconfig(const std::optional<std::string> &config_location, const std::string &config_type,
                const std::optional<std::string> &config_username, const std::optional<std::string> &config_password,
                bool ssl_verify);

} // namespace kelmora
