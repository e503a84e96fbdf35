// Placeholder until the desktop actions land.
#include "desktops/actions.h"

namespace kelmora {

std::optional<bool> vmaction(const std::string &, const std::string &, const std::string &, const std::string &) {
    return false;
}

} // namespace kelmora
