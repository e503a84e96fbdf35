/*
 * Holds the global settings record and the questions asked about its groups.
 */
#include "base/settings.h"

namespace kelmora {

Settings G;

// The pointer goes stale when a later set adds a group.
HostGroup *currentgroup() { return G.hosts.find(G.current_hostset); }

bool istokenlogin(const HostGroup &group) {
    auto filled = [](const std::optional<std::string> &s) { return s && !s->empty(); };
    return !group.user.empty() && filled(group.token_name) && filled(group.token_value);
}

bool issignonlogin(const HostGroup &group) { return group.auth_sso && !istokenlogin(group); }

void resetsettings() { G = Settings{}; }

} // namespace kelmora
