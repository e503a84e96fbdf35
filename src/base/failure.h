#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kelmora {

// The ways a cluster request can fail; callers decide which they handle.
enum class FailureKind {
    Resource,       // the server answered and refused (HTTP status >= 400)
    AuthRejected,   // the credentials were refused
    Connection,     // refused, DNS, TLS handshake or certificate, broken connection
    ConnectTimeout, // no connection within the connect time limit (also a connection failure)
    ReadTimeout,    // connected, but no answer within the read time limit
};

struct Failure {
    FailureKind kind = FailureKind::Connection;
    std::string text;
    int status = 0; // HTTP status of a resource error or a rejection, else 0
};

// Whether the failure counts as "the host cannot be reached" (a connect time-out is one).
inline bool isconnectionkind(FailureKind k) { return k == FailureKind::Connection || k == FailureKind::ConnectTimeout; }

const char *kindname(FailureKind kind);

// The kind's name followed by the text: "{error_full}" of the messages.
std::string error_full(const Failure &failure);

// A value or the failure that prevented it.
template <class T> struct Result {
    std::optional<T> value;
    Failure failure;

    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result fail(Failure f) { return Result{std::nullopt, std::move(f)}; }
    explicit operator bool() const { return value.has_value(); }
    T &operator*() { return *value; }
    const T &operator*() const { return *value; }
    T *operator->() { return &*value; }
    const T *operator->() const { return &*value; }
};

} // namespace kelmora
