/*
 * Turns a Failure into one line of text: kindname gives each kind a fixed name, and error_full
 * puts that name, or the failure's cause, before the text.
 */
#include "base/failure.h"

namespace kelmora {

const char *kindname(FailureKind kind) {
    switch (kind) {
    case FailureKind::Resource:
        return "ResourceException";
    case FailureKind::AuthRejected:
        return "AuthenticationError";
    case FailureKind::Connection:
        return "ConnectionError";
    case FailureKind::ConnectTimeout:
        return "ConnectTimeout";
    case FailureKind::ReadTimeout:
        return "ReadTimeout";
    case FailureKind::Config:
        return "ConfigurationError";
    case FailureKind::TaskFailed:
        return "TaskFailed";
    case FailureKind::TaskTimeout:
        return "TaskTimeout";
    case FailureKind::Invalid:
        return "InvalidRequest";
    case FailureKind::Program:
        return "ProgramError";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Error";
}

std::string error_full(const Failure &failure) {
    // This kind ignores any cause and uses brackets: "ConnectTimeout(text)", where others read
    // like "DuplicateKeyError: text".
    if (failure.kind == FailureKind::ConnectTimeout)
        return std::string(kindname(failure.kind)) + "(" + failure.text + ")";
    const std::string name = failure.cause.empty() ? kindname(failure.kind) : failure.cause;
    return name + ": " + failure.text;
}

} // namespace kelmora
