/*
 * Starts a program with pipes on its standard input and output, feeds it the input, gathers its
 * output and stops waiting at a deadline without ending it. Windows leaves the work to QProcess;
 * elsewhere a poll loop moves the bytes and checks for the exit by turns. There, a program still
 * running at the deadline has its pid put on a process-wide list, which the next spawn or a call
 * to reapended goes through to collect those that have ended.
 */
#include "platform/process.h"

#include "platform/spawn.h"

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#endif

namespace kelmora {

#ifdef _WIN32

SpawnResult spawnwithinput(const std::vector<std::string> &argv, const std::string &input, double limit_seconds,
                           const std::vector<std::pair<std::string, std::string>> &env) {
    SpawnResult r;
    if (argv.empty()) {
        r.error = "no program given";
        return r;
    }
    // One deadline covers start and run: with a limit of 5 seconds, a start that takes 1 leaves 4
    // for the rest.
    QDeadlineTimer deadline(static_cast<qint64>(limit_seconds * 1000));
    // Never destroyed while the program runs: destroying a QProcess kills its child.
    auto *p = new QProcess;
    // Deferred deletion waits for the event loop, so p can still be read below even if the program
    // finishes during the wait.
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program outlives us, and a Ctrl-C meant for us in a console must not end it too.
    p->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
    if (!env.empty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : env)
            e.insert(QString::fromStdString(name), QString::fromStdString(value));
        p->setProcessEnvironment(e);
    }
    p->start(QString::fromStdString(argv[0]), args);
    if (!p->waitForStarted(static_cast<int>(deadline.remainingTime()))) {
        r.error = p->errorString().toStdString();
        // A program that failed to start never emits finished, so the connection above would not
        // free p.
        p->deleteLater();
        return r;
    }
    r.started = true;
    r.pid = p->processId();
    r.inputwritten = p->write(input.data(), static_cast<qint64>(input.size())) == static_cast<qint64>(input.size());
    p->closeWriteChannel();
    // A negative time would make waitForFinished wait without limit, hence the floor of 0.
    r.exited = p->waitForFinished(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    r.output = p->readAllStandardOutput().toStdString();
    if (r.exited)
        r.exitstatus = p->exitCode();
    else
        p->closeReadChannel(QProcess::StandardOutput); // what it writes later is not kept for the rest of our run
    return r;
}

void reapended() {} // a parentless QProcess cleans up after itself

#else

namespace {

using steady = std::chrono::steady_clock;

// Programs that outlived their wait; reaped later so that they do not linger as zombies.
std::vector<pid_t> &unreaped() {
    static std::vector<pid_t> pids;
    return pids;
}

void reapfinished() {
    auto &pids = unreaped();
    // Asks for each pid by itself, so the exit status of other children is left alone. A result of
    // 0 means still running and keeps the pid; ECHILD means there is nothing left to collect, so
    // it is dropped too.
    std::erase_if(pids, [](pid_t pid) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        return w == pid || (w < 0 && errno == ECHILD);
    });
}

// Changes the whole process, but only where the default action is in force; a handler set
// elsewhere stays. Once ignored, a write to a closed pipe fails with EPIPE instead.
void ignoresigpipe() {
    struct sigaction old {};
    sigaction(SIGPIPE, nullptr, &old);
    if (old.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Setting -1 makes a second call harmless and tells the poll loop to leave this end out.
void closefd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

SpawnResult spawnwithinput(const std::vector<std::string> &argv, const std::string &input, double limit_seconds,
                           const std::vector<std::pair<std::string, std::string>> &env) {
    SpawnResult r;
    if (argv.empty()) {
        r.error = "no program given";
        return r;
    }
    const auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(
                                              std::chrono::duration<double>(std::max(0.0, limit_seconds)));
    ignoresigpipe();
    reapfinished();

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        r.error = std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return r;
    }
    ChildSpec spec;
    spec.argv = argv;
    spec.stdinfd = in[0];
    spec.stdoutfd = out[1];
    // The viewer outlives us, and a Ctrl-C meant for us in a terminal must not end it too.
    spec.owngroup = true;
    spec.env = env;
    const pid_t pid = startchild(spec, r.error);
    // The child's ends must be closed here: while we held out[1], our reads would never reach end
    // of file.
    close(in[0]);
    close(out[1]);
    int wfd = in[1], rfd = out[0];
    if (pid < 0) {
        closefd(wfd);
        closefd(rfd);
        return r;
    }
    r.started = true;
    r.pid = pid;
    // A full or empty pipe must not block us past the deadline.
    nonblocking(wfd);
    nonblocking(rfd);

    size_t written = 0;
    if (input.empty()) {
        r.inputwritten = true;
        closefd(wfd);
    }
    for (;;) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.exited = true;
            // After death by a signal, exited is true but exitstatus stays -1.
            if (WIFEXITED(status))
                r.exitstatus = WEXITSTATUS(status);
            // Fetches output left in the pipe between the last poll and the exit.
            if (rfd >= 0)
                readavailable(rfd, r.output);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0)
            break;
        pollfd fds[2];
        int n = 0;
        if (wfd >= 0)
            fds[n++] = pollfd{wfd, POLLOUT, 0};
        if (rfd >= 0)
            fds[n++] = pollfd{rfd, POLLIN, 0};
        // Short slices so that an exit is noticed even when both pipes are done.
        int slice = static_cast<int>(std::min<long long>(left, 20));
        if (n == 0) {
            poll(nullptr, 0, slice);
            continue;
        }
        if (poll(fds, static_cast<nfds_t>(n), slice) <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == wfd) {
                // A write may be partial: if 65536 of 100000 bytes go in, the next offers the
                // remaining 34464.
                ssize_t k = write(wfd, input.data() + written, input.size() - written);
                if (k > 0)
                    written += static_cast<size_t>(k);
                else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    closefd(wfd); // the program closed its input early (EPIPE)
                if (written == input.size()) {
                    r.inputwritten = true;
                    closefd(wfd);
                }
            } else if (fds[i].fd == rfd && !readavailable(rfd, r.output)) {
                closefd(rfd);
            }
        }
    }
    closefd(wfd);
    closefd(rfd);
    // An exited pid is already collected, and its number may be reused, so it must not be listed.
    if (!r.exited)
        unreaped().push_back(pid);
    return r;
}

void reapended() { reapfinished(); }

#endif

} // namespace kelmora
