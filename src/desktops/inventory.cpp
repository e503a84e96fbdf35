// Placeholder until the inventory lands.
#include "desktops/inventory.h"

namespace kelmora {

std::optional<Json> getvms(bool) { return std::nullopt; }

} // namespace kelmora
