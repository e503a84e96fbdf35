#pragma once

#include <optional>

#include "cluster/client.h"

namespace kelmora {

// The offered desktops in the cluster's order: whole guest records, or summaries (vmid, name, node)
// with listonly; nullopt after a failure that has been reported.
std::optional<Json> getvms(bool listonly = false);

// The filter behind getvms: guests on online nodes, no templates, of the wanted kind (guest_type
// "both" or a guest type). Takes the two answers by value so whole records can be moved, not copied.
Json offeredguests(const Json &nodes, Json guests, const std::string &guest_type, bool listonly);

} // namespace kelmora
