#include "platform/localfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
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

namespace {

// Paths are UTF-8 everywhere in Kelmora; the narrow C functions would read them in the ANSI code page.
std::wstring widepath(const std::string &path) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
    return out;
}

LocalFile cannotopen(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
        return cannotread(ENOENT);
    return cannotread(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO);
}

} // namespace

LocalFile readlocalfile(const std::string &path, std::size_t limit) {
    if (path.empty())
        return cannotread(ENOENT);
    // A folder cannot be opened this way (access denied: unreadable, as on POSIX systems); others may go on
    // writing or replace the file while it is read.
    const HANDLE h = CreateFileW(widepath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return cannotopen(GetLastError());
    std::unique_ptr<void, BOOL (*)(HANDLE)> closer(h, CloseHandle);
    // CON, a named pipe or a serial port where a file is expected would hold the caller: only disk files are read.
    if (GetFileType(h) != FILE_TYPE_DISK)
        return problem(LocalFile::Problem::NotRegular, "cannot read the file: it is not a regular file");
    LocalFile out;
    char buffer[65536];
    // The size is not trusted beforehand: the file may grow while it is read.
    while (out.bytes.size() <= limit) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr))
            return cannotread(EIO);
        if (n == 0)
            break;
        out.bytes.append(buffer, n);
    }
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
