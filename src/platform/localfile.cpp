#include "platform/localfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

LocalFile problem(LocalFile::Problem p, std::string why) {
    LocalFile f;
    f.problem = p;
    f.why = std::move(why);
    return f;
}

LocalFile cannotread(int error) {
    return problem(error == ENOENT ? LocalFile::Problem::Missing : LocalFile::Problem::Unreadable,
                   "cannot read the file: " + std::string(std::strerror(error)));
}

} // namespace

#ifdef _WIN32

LocalFile readlocalfile(const std::string &path, std::size_t limit) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return cannotread(errno);
    LocalFile out;
    char buffer[65536];
    std::size_t n;
    // The size is not trusted beforehand: the file may grow while it is read.
    while (out.bytes.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        out.bytes.append(buffer, n);
    if (std::ferror(f.get()))
        return cannotread(errno);
    if (out.bytes.size() > limit)
        return problem(LocalFile::Problem::TooLarge, "it is larger than " + std::to_string(limit) + " bytes");
    return out;
}

#else

LocalFile readopenfile(int fd, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return problem(LocalFile::Problem::NotRegular, "cannot read the file: it is not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    LocalFile out;
    char buffer[65536];
    // The size is not trusted beforehand: the file may grow while it is read.
    while (out.bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannotread(errno);
        if (n == 0)
            break;
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (out.bytes.size() > limit)
        return problem(LocalFile::Problem::TooLarge, "it is larger than " + std::to_string(limit) + " bytes");
    return out;
}

LocalFile readlocalfile(const std::string &path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return cannotread(errno);
    LocalFile out = readopenfile(fd, limit);
    ::close(fd);
    return out;
}

#endif

} // namespace kelmora
