// Placeholder until the cluster client lands.
#include "cluster/client.h"

namespace kelmora {

struct ApiSession {};

namespace {
Failure notyet() { return Failure{FailureKind::Connection, "cluster client not available", 0}; }
} // namespace

Limits &defaultlimits() {
    static Limits l;
    return l;
}
Result<std::shared_ptr<ApiSession>> opensession(const std::string &, int, const std::string &, bool,
                                                const Credentials &) {
    return Result<std::shared_ptr<ApiSession>>::fail(notyet());
}
Result<Json> apiget(ApiSession &, const std::string &, const Params &) { return Result<Json>::fail(notyet()); }
Result<Json> apipost(ApiSession &, const std::string &, const Params &) { return Result<Json>::fail(notyet()); }
std::string pathsegment(const std::string &segment) { return segment; }
std::string guestkind(const std::string &vmtype) { return vmtype == "qemu" ? "qemu" : "lxc"; }
Result<Json> getresources(ApiSession &, const std::string &) { return Result<Json>::fail(notyet()); }
Result<Json> getstatus(ApiSession &, const std::string &, const std::string &, const std::string &) {
    return Result<Json>::fail(notyet());
}
Result<std::string> startguest(ApiSession &, const std::string &, const std::string &, const std::string &) {
    return Result<std::string>::fail(notyet());
}
Result<std::string> stopguest(ApiSession &, const std::string &, const std::string &, const std::string &) {
    return Result<std::string>::fail(notyet());
}
Result<Json> taskstatus(ApiSession &, const std::string &, const std::string &) { return Result<Json>::fail(notyet()); }
Result<Json> spiceticket(ApiSession &, const std::string &, const std::string &, const std::string &) {
    return Result<Json>::fail(notyet());
}

} // namespace kelmora
