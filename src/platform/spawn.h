#pragma once

// The one place where programs are started on POSIX systems, for the viewer launch and shell commands.
#ifndef _WIN32

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kelmora {

struct ChildSpec {
    std::vector<std::string> argv; // argv[0] is looked up on the search path
    int stdinfd = -1;              // becomes the child's standard input when set
    int stdoutfd = -1;             // becomes its standard output when set
    bool owngroup = false;         // its own process group: a Ctrl-C meant for us does not reach it
    bool defaultsigpipe = false;   // SIGPIPE back to its default even when we ignore it
    // Variables set (or replaced) in its environment; the rest of ours is passed on unchanged.
    std::vector<std::pair<std::string, std::string>> env;
};

// Starts the child with only standard input, output and error of ours (no other descriptor: the cluster
// connection must never reach it) and no blocked signals. Its pid, or -1 with the reason in error.
pid_t startchild(const ChildSpec &spec, std::string &error);

// Reads what a non-blocking descriptor holds now, keeping at most `limit` bytes in out (the rest is read and
// dropped, so a child that floods its output neither blocks on a full pipe nor grows our memory); false at end of
// file or on a hard error.
bool readavailable(int fd, std::string &out, std::size_t limit = static_cast<std::size_t>(-1));

} // namespace kelmora

#endif
