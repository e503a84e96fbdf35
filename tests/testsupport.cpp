/*
 * Resets the shared settings and clock around each test and fills the global G from a
 * configuration request.
 */
#include "testsupport.h"

#include "base/settings.h"
#include "config/loadconfig.h"
#include "platform/clock.h"

namespace kelmora::test {

void Fresh::SetUp() {
    resetsettings();
    resetclock();
}

void Fresh::TearDown() {
    resetsettings();
    resetclock();
}

} // namespace kelmora::test

namespace kelmora::test {

bool loadintog(const ConfigRequest &request, std::vector<std::string> &messages) {
    auto loaded = loadconfig(request, G, [&](const std::string &m) { messages.push_back(m); });
    if (!loaded) {
        messages.push_back(loaded.failure.text);
        return false;
    }
    // This assignment stands after the failure check, so a failed load returns before G is
    // replaced by a new result.
    G = std::move(*loaded);
    return true;
}

ConfigRequest filerequest(const std::optional<std::string> &location) {
    ConfigRequest r;
    r.location = location;
    return r;
}

} // namespace kelmora::test
