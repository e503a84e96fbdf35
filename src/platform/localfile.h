#pragma once

#include <cstddef>
#include <string>

namespace kelmora {

// A local file read whole, or why not.
struct LocalFile {
    enum class Problem { None, Missing, Unreadable, NotRegular, TooLarge };
    Problem problem = Problem::None;
    std::string bytes;
    std::string why; // "cannot read the file: ...", "it is not a regular file", "it is larger than N bytes"
    explicit operator bool() const { return problem == Problem::None; }
};

// Reads a file that must be a regular file of at most `limit` bytes. It is opened without blocking and judged on
// what was opened, so a FIFO that nobody writes, a device or a directory where a file is expected never holds the
// caller, even when it takes the file's place between a look and the read; a file above the limit is refused, not
// read in part.
LocalFile readlocalfile(const std::string &path, std::size_t limit);

#ifndef _WIN32
// The same judgement and bounded read for a descriptor the caller opened itself (with O_NONBLOCK, relative to a
// folder it checked, say); the descriptor stays the caller's.
LocalFile readopenfile(int fd, std::size_t limit);
#endif

} // namespace kelmora
