#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"

namespace kelmora {

struct Endpoint {
    std::string host;
    int port = 0;
};

// Finds the endpoints of a list that stay silent (no TCP handshake at all), without waiting a whole connect
// limit on each. Only TCP connections are made; nothing is sent on them.
//
// The rule: asked about endpoint i whose fate is not known yet, it connects to i and, each time `stagger_ms`
// pass without a connection (or at once when the last attempt failed), also to the next endpoint in order,
// keeping the earlier attempts open. It stops at the first endpoint that connects, or when i fails otherwise
// than by a time-out, or when every attempt has ended. Endpoints that go through a proxy take no part: they are
// neither contacted nor judged. Endpoints before the one that connected and still
// waiting then count as silent; so do those whose attempt ran out of `connect_ms`.
class ReachRace {
  public:
    ReachRace(std::vector<Endpoint> endpoints, long stagger_ms, long connect_ms);

    // A failure when endpoint i is silent and should be skipped; none when it should be tried as usual
    // (it connected, it failed fast in a way the caller's own attempt will report, or it is the last one).
    std::optional<Failure> silent(std::size_t i);

  private:
    enum class State { Unknown, Connected, Failed, Silent };
    void race(std::size_t from);

    std::vector<Endpoint> endpoints_;
    std::vector<bool> direct_; // reached without a proxy, so a TCP race says something about it
    std::vector<State> states_;
    std::vector<Failure> failures_;
    long stagger_ms_, connect_ms_;
};

// Whether the environment sends HTTPS to this host through a proxy (https_proxy, HTTPS_PROXY, all_proxy or
// ALL_PROXY, unless no_proxy or NO_PROXY names the host); then a direct TCP race tells nothing about it. A
// no_proxy entry names the host itself or a domain above it ("example.com" and ".example.com" both cover
// "pve1.example.com"), "*" covers every host; an address range (CIDR) is not read, so such a host counts as
// proxied and is simply not raced.
bool httpsproxied(const std::string &host);

} // namespace kelmora
