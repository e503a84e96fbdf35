/*
 * Starts a child process through posix_spawnp and drains the pipe that carries its output.
 * startchild turns a ChildSpec into file actions, attributes and pointer arrays that borrow the
 * caller's strings. runshell then calls readavailable on the read end while it waits for the
 * child.
 */
#include "platform/spawn.h"

#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <unistd.h>

extern char **environ;

namespace kelmora {

pid_t startchild(const ChildSpec &spec, std::string &error) {
    if (spec.argv.empty()) {
        error = "no program given";
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (spec.stdinfd >= 0)
        posix_spawn_file_actions_adddup2(&fa, spec.stdinfd, STDIN_FILENO);
    if (spec.stdoutfd >= 0)
        posix_spawn_file_actions_adddup2(&fa, spec.stdoutfd, STDOUT_FILENO);
    // File actions run in the order they were added, so this must follow the dup2 calls: closing
    // from 3 up any earlier would close their source descriptors.
    posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK;
    sigset_t none, pipe;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    if (spec.owngroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (spec.defaultsigpipe) {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &pipe);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char *> args;
    for (const std::string &a : spec.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Our environment, with the child's own variables in place of any of the same name.
    std::vector<std::string> vars;
    std::vector<char *> envp;
    if (!spec.env.empty()) {
        for (char **e = environ; *e; ++e) {
            const std::string_view entry(*e);
            // The whole name must match up to its '=': PATH replaces "PATH=/bin" but leaves
            // "PATHEXT=x" alone, whose fifth character is 'E'.
            const bool replaced = std::any_of(spec.env.begin(), spec.env.end(), [&](const auto &kv) {
                return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
                       entry[kv.first.size()] == '=';
            });
            if (!replaced)
                vars.emplace_back(entry);
        }
        for (const auto &[name, value] : spec.env)
            vars.push_back(name + "=" + value);
        // Pointers are taken only once vars is complete, since a growing vector moves its strings
        // and would leave them dangling.
        for (std::string &v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, spec.argv[0].c_str(), &fa, &attr, args.data(),
                                spec.env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = std::strerror(rc);
        return -1;
    }
    return pid;
}

bool readavailable(int fd, std::string &out, std::size_t limit) {
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // With limit 10 and 8 bytes held, a read of 5 keeps 2 and drops 3. The test also stops
            // the subtraction from wrapping below zero.
            if (out.size() < limit)
                out.append(buf, std::min(static_cast<size_t>(n), limit - out.size()));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace kelmora

#endif
