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

// How a race paces itself. The stagger shrinks as the pool grows, so that every endpoint of even a large pool
// has been tried within `spread_ms`; the whole race ends at `connect_ms` whatever the pool's size.
struct RaceLimits {
    long stagger_ms = 250;      // the most time between the starts of two attempts
    long spread_ms = 700;       // every attempt of a pool has started by then, as long as sockets allow
    long connect_ms = 3000;     // the race's deadline: an endpoint without a TLS handshake by then is silent
    std::size_t sockets = 32;   // attempts open at once
    long room_ms = 60;          // with every socket busy, the oldest attempt makes room once it is this old
};

// Finds the endpoints of a list that cannot take a TLS connection in time (no TCP handshake, or a TCP connection
// on which TLS never finishes), without waiting a whole connect limit on each. Connections are made and their
// TLS handshakes completed, without checking certificates (nothing is sent on them, and the caller's own attempt
// checks the certificate); no request goes out.
//
// The rule: asked about endpoint i whose fate is not known yet, it connects to i and then to the next endpoints
// in order, one more every stagger (at once when the last attempt failed), keeping the earlier attempts open.
// It stops at the first endpoint whose handshake finishes, or when i fails otherwise than by a time-out, or when
// every attempt has ended, or at the deadline. Endpoints that go through a proxy take no part: they are neither
// contacted nor judged. Endpoints before the one that answered and still waiting then count as silent; so do
// those still waiting at the deadline and those that made room for others.
class ReachRace {
  public:
    ReachRace(std::vector<Endpoint> endpoints, RaceLimits limits);

    // A failure when endpoint i is silent and should be skipped; none when it should be tried as usual
    // (it answered, it failed fast in a way the caller's own attempt will report, or it is the last one).
    std::optional<Failure> silent(std::size_t i);

  private:
    enum class State { Unknown, Connected, Failed, Silent };
    void race(std::size_t from);

    std::vector<Endpoint> endpoints_;
    std::vector<bool> direct_; // reached without a proxy, so a race says something about it
    std::vector<State> states_;
    std::vector<Failure> failures_;
    RaceLimits limits_;
};

// Whether the environment sends HTTPS to this host through a proxy (https_proxy, HTTPS_PROXY, all_proxy or
// ALL_PROXY, unless no_proxy or NO_PROXY names the host); then a direct TCP race tells nothing about it. A
// no_proxy entry names the host itself or a domain above it ("example.com" and ".example.com" both cover
// "pve1.example.com"), "*" covers every host; an address range (CIDR) is not read, so such a host counts as
// proxied and is simply not raced.
bool httpsproxied(const std::string &host);

} // namespace kelmora
