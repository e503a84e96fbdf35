#pragma once

#include <optional>
#include <string>

#include "base/failure.h"

namespace kelmora {

// Whether host:port takes a TCP connection within limit_ms, name lookup included; the connection is closed at
// once and nothing is sent. Direct, whatever proxy the environment names. None when it connected; otherwise a
// failure whose text names host, port and cause, worded like every other connection failure.
std::optional<Failure> tcpcheck(const std::string &host, int port, long limit_ms);

} // namespace kelmora
