#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kelmora {

// The ways an operation can fail; callers decide which they handle.
enum class FailureKind {
    Resource,       // the server answered and refused (HTTP status >= 400)
    AuthRejected,   // the credentials were refused
    Connection,     // refused, DNS, TLS handshake or certificate, broken connection
    ConnectTimeout, // no connection within the connect time limit (also a connection failure)
    ReadTimeout,    // connected, but no answer within the read time limit
    Config,         // a configuration source, text or value; `cause` names the error ("DuplicateKeyError")
    TaskFailed,     // a start or stop task ended without success; the text is its exit status
    TaskTimeout,    // a task gave no exit status within its polls
    Invalid,        // refused before anything was sent (no session, an id that names no guest)
    Program,        // an outside program is missing or could not be started
};

// Which step of a desktop action failed: the screens choose their message by it. Display: the SPICE proxy (or
// the display's host) that the viewer would connect to takes no connection.
enum class Step { None, Status, Stop, Start, Ticket, Display, Viewer };

// One failure, whatever failed: logic returns it, the screens and the start-up tell it.
struct Failure {
    FailureKind kind = FailureKind::Connection;
    std::string text;  // what went wrong, in words
    int status = 0;    // HTTP status of a resource error or a rejection, else 0
    std::string host;  // the host the failure concerns, when there is one
    std::string cause; // the error's own name where the kind is too coarse (configuration errors)
    Step step = Step::None;

    Failure() = default;
    Failure(FailureKind k, std::string t, int httpstatus = 0) : kind(k), text(std::move(t)), status(httpstatus) {}
    // The same failure, named as a step of a desktop action.
    Failure during(Step s) const {
        Failure f = *this;
        f.step = s;
        return f;
    }
};

// Whether the failure counts as "the host cannot be reached" (a connect time-out is one).
inline bool isconnectionkind(FailureKind k) { return k == FailureKind::Connection || k == FailureKind::ConnectTimeout; }

// A failure of the configuration loader, named like the error ("ValueError") it reports.
inline Failure configfailure(std::string cause, std::string text) {
    Failure f(FailureKind::Config, std::move(text));
    f.cause = std::move(cause);
    return f;
}

const char *kindname(FailureKind kind);

// The kind's name followed by the text: "{error_full}" of the messages. A configuration failure is named
// by its cause.
std::string error_full(const Failure &failure);

// The value of a Result that has nothing to return.
struct Done {
    bool operator==(const Done &) const = default;
};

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
