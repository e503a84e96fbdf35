#pragma once

#include <optional>

#include "cluster/client.h"

namespace kelmora {

// The offered desktops in the cluster's order: whole guest records, or summaries (vmid, name, node)
// with listonly; nullopt after a failure that has been reported.
std::optional<Json> getvms(bool listonly = false);

} // namespace kelmora
