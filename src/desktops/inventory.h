#pragma once

#include <optional>

#include "cluster/client.h"

namespace kelmora {

// The offered desktops in the cluster's order: whole guest records, or summaries (vmid, name, node)
// with listonly; or the failure of the node or guest query.
Result<Json> getvms(ApiSession &session, const std::string &guest_type, bool listonly = false);

// The largest guest id a cluster hands out.
inline constexpr long long maxvmid = 999999999;

// A guest record's vmid when it is a whole number from 0 to maxvmid; none for anything else (a fraction, a
// number out of range, a text, a missing id). Records without one are never offered: only such an id is
// written into a window key and read back as the same id.
std::optional<long long> guestvmid(const Json &rec);

// Whether a text is a vmid in the form the window and the driver write it: decimal digits, 0 to maxvmid.
bool isvmidtext(const std::string &text);

// The filter behind getvms: guests on online nodes, no templates, of the wanted kind (guest_type
// "both" or a guest type). Takes the two answers by value so whole records can be moved, not copied.
Json offeredguests(const Json &nodes, Json guests, const std::string &guest_type, bool listonly);

} // namespace kelmora
