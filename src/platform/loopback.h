#pragma once

// The small HTTP listener a browser comes back to at the end of a sign-in: bound to 127.0.0.1 only, it takes
// exactly one request that its caller accepts and then closes, so nothing else on the machine can use it after.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/failure.h"

namespace kelmora {

// The answer to one request for "/": a status and a short HTML page, and whether it is the awaited one.
struct LoopbackVerdict {
    bool take = false; // true: answer, then close the listener and return the query
    int status = 400;
    std::string page; // HTML
};

// The parameters of a query ("a=1&b=%20"), decoded as a form; a name given twice keeps its first value.
std::map<std::string, std::string> parsequery(const std::string &query);

class LoopbackListener {
  public:
    // Binds 127.0.0.1 at `port` (0: any free port); a Connection failure names the port when it is taken.
    static Result<std::unique_ptr<LoopbackListener>> open(int port);
    ~LoopbackListener(); // closes the socket and every connection
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int port() const;
    bool closed() const;

    // Serves connections for at most `ms` milliseconds and returns the raw query of the first GET for "/" that
    // `judge` takes; none when time ran out first. Connections from any address but 127.0.0.1 are closed
    // unread; requests that are no GET, for another path, or larger than a request line and headers need, are
    // refused with their status; `judge` answers the rest. Once one is taken the listener is closed.
    std::optional<std::string> wait(int ms, const std::function<LoopbackVerdict(const std::string &query)> &judge);

  private:
    LoopbackListener() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmora
