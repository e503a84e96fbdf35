#include "platform/shell.h"

#ifdef _WIN32
#include <QProcess>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace kelmora {

#ifdef _WIN32

ShellResult runshell(const std::string &cmdline) {
    ShellResult r;
    QProcess p;
    p.setProgram(QStringLiteral("cmd.exe"));
    p.setNativeArguments(QStringLiteral("/d /c ") + QString::fromStdString(cmdline));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    if (!p.waitForStarted(-1)) {
        r.error = p.errorString().toStdString();
        return r;
    }
    r.ran = true;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    r.output = p.readAllStandardOutput().toStdString();
    r.exitstatus = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

#else

namespace {

void decodestatus(int status, ShellResult &r) {
    if (WIFEXITED(status))
        r.exitstatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
}

// Reads what is there without blocking; returns false at end of file.
bool readsome(int fd, std::string &out) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0; // EAGAIN: more may come; 0 or a hard error: done
    }
}

} // namespace

ShellResult runshell(const std::string &cmdline) {
    ShellResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
    // The viewer launch ignores SIGPIPE for this process; a shell pipeline needs it back ("cmd | head").
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char *argv[] = {"/bin/sh", "-c", cmdline.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        r.error = std::strerror(rc);
        return r;
    }
    r.ran = true;
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    // Read while waiting for the command itself; a background child that keeps the pipe open must not
    // keep us waiting once the command has ended.
    bool open = true;
    int status = 0;
    for (;;) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                open = readsome(fds[0], r.output);
        }
        pid_t w = waitpid(pid, &status, open ? WNOHANG : 0);
        if (w == pid) {
            decodestatus(status, r);
            break;
        }
        if (w < 0 && errno != EINTR)
            break; // reaped elsewhere: the status is unknown
    }
    if (open)
        readsome(fds[0], r.output);
    close(fds[0]);
    return r;
}

#endif

std::string shellfailuretext(const std::string &cmdline, const ShellResult &result) {
    if (!result.ran)
        return "Command '" + cmdline + "' could not be run: " + result.error;
    if (result.signal != 0)
        return "Command '" + cmdline + "' died with signal " + std::to_string(result.signal) + ".";
    return "Command '" + cmdline + "' returned non-zero exit status " + std::to_string(result.exitstatus) + ".";
}

} // namespace kelmora
