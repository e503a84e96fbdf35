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
    }
    return "Error";
}

std::string error_full(const Failure &failure) {
    if (failure.kind == FailureKind::ConnectTimeout)
        return std::string(kindname(failure.kind)) + "(" + failure.text + ")";
    return std::string(kindname(failure.kind)) + ": " + failure.text;
}

} // namespace kelmora
