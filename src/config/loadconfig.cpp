// Placeholder until the configuration loader lands.
#include "config/loadconfig.h"

#include "ui/popups.h"

namespace kelmora {

bool loadconfig(const std::optional<std::string> &, const std::string &, const std::optional<std::string> &,
                const std::optional<std::string> &, bool) {
    win_popup_button("Unable to read supplied configuration from any location!", "OK");
    return false;
}

} // namespace kelmora
