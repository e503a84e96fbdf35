#include "platform/shell.h"

#include "platform/spawn.h"

#ifdef _WIN32
#include <QProcess>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelmora {

#ifdef _WIN32

namespace {

// The command interpreter by its full path in the system folder: a bare "cmd.exe" is also looked for in the
// program's own and the working folder, where anyone could put one.
QString commandinterpreter() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return QStringLiteral("C:\\Windows\\System32\\cmd.exe");
    return QString::fromWCharArray(folder, static_cast<qsizetype>(n)) + QStringLiteral("\\cmd.exe");
}

// unicode: cmd's /u, for the output of its internal commands only (other programs write what they write).
ShellResult runcmd(const std::string &cmdline, bool unicode) {
    ShellResult r;
    QProcess p;
    p.setProgram(commandinterpreter());
    // cmd.exe takes the rest of its command line as it is: no quoting of ours may come between. /d: no AutoRun
    // commands from the registry; /s: the command is taken verbatim, quotes included.
    p.setNativeArguments(QString::fromLatin1(unicode ? "/d /u /s /c \"" : "/d /s /c \"") +
                         QString::fromStdString(cmdline) + QStringLiteral("\""));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Kelmora is a window program: without this every command would flash a console window.
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
    p.start();
    if (!p.waitForStarted(-1)) {
        r.error = p.errorString().toStdString();
        return r;
    }
    r.ran = true;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    r.output =
        unicode ? QString::fromUtf16(reinterpret_cast<const char16_t *>(out.constData()), out.size() / 2).toStdString()
                : out.toStdString();
    r.exitstatus = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace

ShellResult runshell(const std::string &cmdline) { return runcmd(cmdline, false); }

ShellResult runinternal(const std::string &cmdline) { return runcmd(cmdline, true); }

#else

namespace {

void decodestatus(int status, ShellResult &r) {
    if (WIFEXITED(status))
        r.exitstatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
}

} // namespace

ShellResult runshell(const std::string &cmdline) {
    ShellResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", cmdline};
    spec.stdoutfd = fds[1];
    // The viewer launch ignores SIGPIPE for this process; a shell pipeline needs it back ("cmd | head").
    spec.defaultsigpipe = true;
    const pid_t pid = startchild(spec, r.error);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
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
                open = readavailable(fds[0], r.output);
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
        readavailable(fds[0], r.output);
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
