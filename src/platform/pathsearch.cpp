#include "platform/pathsearch.h"

#ifndef _WIN32

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora {

namespace {

// What /bin/sh (dash) searches when PATH is not set at all; `which` runs under it.
const char *const shelldefaultpath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// `test -f` and `test -x` as the shell does them: the file a symbolic link leads to, checked for the
// effective user.
bool runnablefile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::optional<std::string> findonpath(const std::string &name, const std::optional<std::string> &path) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return runnablefile(name) ? std::optional<std::string>(name) : std::nullopt;
    const std::string search = path ? *path : shelldefaultpath;
    // An empty PATH has no elements at all; otherwise every colon separates one, and an empty one is ".".
    if (search.empty())
        return std::nullopt;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = search.find(':', begin);
        std::string candidate(search, begin, (end == std::string::npos ? search.size() : end) - begin);
        if (candidate.empty())
            candidate.push_back('.');
        candidate += '/';
        candidate += name;
        if (runnablefile(candidate))
            return candidate;
        if (end == std::string::npos)
            return std::nullopt;
        begin = end + 1;
    }
}

std::optional<std::string> findonpath(const std::string &name) {
    const char *path = std::getenv("PATH");
    return findonpath(name, path ? std::optional<std::string>(path) : std::nullopt);
}

} // namespace kelmora

#endif
