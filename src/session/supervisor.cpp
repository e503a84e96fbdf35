#include "session/supervisor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kelmora {
namespace {

const char *const usage =
    "usage: kelmora-session [-h] [--kelmora PATH] [--pause SECONDS] [--max-pause SECONDS] [--quick SECONDS]\n"
    "                       [--stop-timeout SECONDS] [--message-timeout SECONDS] [--viewer-timeout SECONDS]\n"
    "                       [--] [kelmora arguments]\n";

const char *const help = R"(
Runs kelmora for a kiosk, and runs it again whenever it has ended and the viewer it
started has ended too, so that a desktop that disconnects comes back by itself.

options (before the kelmora arguments; "--" ends them):
  -h, --help              show this help and exit
  --kelmora PATH          the kelmora to run (default: the one beside this program,
                          else kelmora from the search path)
  --pause SECONDS         pause before each new start (default: 2, at least 0.5);
                          after a run that showed the desktop for --quick seconds or
                          more, kelmora starts again at once
  --max-pause SECONDS     ceiling of the pause after quick failures (default: 60)
  --quick SECONDS         a run of kelmora shorter than this that left no viewer
                          running is a quick failure; each one in a row doubles the
                          pause (default: 10)
  --stop-timeout SECONDS  on a stop signal, how long kelmora and the viewer are given
                          to end before they are killed (default: 5)
  --message-timeout SECONDS
                          kelmora's message boxes close themselves after this long,
                          as if OK were pressed (default: 30)
  --viewer-timeout SECONDS
                          a viewer that kelmora left running and that holds no TCP
                          connection for this long is ended (default: 12)

Every other argument goes to kelmora unchanged.

exit status: 2 when this command line or kelmora's is refused (kelmora ended
with status 2); 0 after a stop signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
SIGALRM or any other that would end it). Otherwise it never ends.
)";

// Seconds as a plain decimal number, at most a day.
bool seconds(const std::string &text, double &out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(v) || v > 86400)
        return false;
    out = v;
    return true;
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One line on standard error in one write, so lines of concurrent writers never interleave.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::string line = std::string("kelmora-session: ") + text + "\n";
    const char *p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n, left -= static_cast<std::size_t>(n);
    }
}

std::string signame(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string pidlist(const std::vector<pid_t> &pids) {
    std::string text;
    for (pid_t p : pids)
        text += (text.empty() ? "" : " ") + std::to_string(p);
    return text;
}

// Signals whose default action would end us. They stay blocked and are taken with sigtimedwait, so no
// handler runs and none of them can end the session without stopping what it started. Faults (SIGSEGV and
// the like) cannot be blocked usefully; kelmora's parent-death signal covers them, as it covers SIGKILL.
bool isstop(int sig) {
    switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGPROF:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
#ifdef SIGPOLL
    case SIGPOLL:
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
        return true;
    default:
        return sig >= SIGRTMIN && sig <= SIGRTMAX;
    }
}

sigset_t watchedsignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (isstop(s))
            sigaddset(&set, s);
    return set;
}

// Waits for one watched signal, at most `limit` seconds (negative: no limit). 0 on time-out.
int nextsignal(double limit) {
    const sigset_t set = watchedsignals();
    for (;;) {
        int sig;
        if (limit < 0) {
            sig = sigwaitinfo(&set, nullptr);
        } else {
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(limit);
            ts.tv_nsec = static_cast<long>((limit - static_cast<double>(ts.tv_sec)) * 1e9);
            sig = sigtimedwait(&set, nullptr, &ts);
        }
        if (sig > 0)
            return sig;
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            return 0;
    }
}

struct Reaped {
    bool found = false; // `watched` was collected
    int status = 0;     // its wait status
};

// Children we had before kelmora ever ran: a shell that ran us may have started a window manager and then
// exec'd us; they are neither waited for nor stopped. Dropped when collected, so reused pids cannot match.
std::set<pid_t> foreign;

// Collects every ended child; the status of `watched` is kept.
Reaped reap(pid_t watched = -1) {
    Reaped r;
    for (;;) {
        int status = 0;
        const pid_t p = waitpid(-1, &status, WNOHANG);
        if (p > 0) {
            if (p == watched)
                r.found = true, r.status = status;
            foreign.erase(p);
            continue;
        }
        if (p < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// Carried in the environment of every kelmora we start, and so of the viewer and of any daemon they leave:
// how a process adopted by us is told apart from one the session script's processes left.
std::string ourmark() { return "KELMORA_SUPERVISOR=" + std::to_string(getpid()); }

std::vector<pid_t> ours() { return markeddescendants(getpid(), ourmark(), foreign); }

// SIGTERM to what `which` lists, `timeout` seconds, then SIGKILL until it lists nothing. Returns a stop
// signal that came meanwhile (0: none), for the caller to act on.
int endall(const std::function<std::vector<pid_t>()> &which, double timeout) {
    int stop = 0;
    std::set<pid_t> termed;
    const double termuntil = now() + timeout;
    for (;;) {
        const std::vector<pid_t> left = which();
        if (left.empty())
            return stop;
        if (now() >= termuntil)
            break;
        for (pid_t p : left)
            if (termed.insert(p).second)
                kill(p, SIGTERM);
        const int sig = nextsignal(0.05);
        if (isstop(sig) && !stop)
            stop = sig;
        reap();
    }
    say("killing what outlived SIGTERM (pid %s)", pidlist(which()).c_str());
    // A process can only escape by forking faster than we scan; a bounded number of rounds settles it.
    const double killuntil = now() + 10;
    while (now() < killuntil) {
        const std::vector<pid_t> left = which();
        if (left.empty())
            return stop;
        for (pid_t p : left)
            kill(p, SIGKILL);
        const int sig = nextsignal(0.05);
        if (isstop(sig) && !stop)
            stop = sig;
        reap();
    }
    say("some processes could not be collected");
    return stop;
}

int stopsession(const SessionOptions &o, int sig) {
    say("%s received; stopping kelmora and the viewer", signame(sig).c_str());
    endall(ours, o.stoptimeout);
    say("stopped");
    return 0;
}

// Starts kelmora in a session of its own (so that its viewer can be told from a daemon that left it), with
// the parent-death signal set: should we die, even by SIGKILL, kelmora ends instead of running unwatched.
pid_t startkelmora(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string &error) {
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::strerror(errno);
        close(report[0]), close(report[1]);
        return -1;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We may have died between fork and prctl; then no signal would ever come.
        if (getppid() != parent)
            _exit(127);
        if (report[1] > STDERR_FILENO + 1)
            close_range(STDERR_FILENO + 1, static_cast<unsigned>(report[1]) - 1, 0);
        close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        execvpe(args[0], args.data(), envp.data());
        const int e = errno;
        [[maybe_unused]] const ssize_t n = write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int e = 0;
    ssize_t n;
    do
        n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        waitpid(pid, nullptr, 0);
        error = std::strerror(e);
        return -1;
    }
    return pid;
}

// Our environment for kelmora: it runs unattended, and it carries our mark.
std::vector<std::string> kelmoraenv(const SessionOptions &o) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("KELMORA_UNATTENDED=", 0) != 0 && entry.rfind("KELMORA_SUPERVISOR=", 0) != 0)
            env.push_back(entry);
    }
    char value[64];
    std::snprintf(value, sizeof value, "KELMORA_UNATTENDED=%g", o.messagetimeout);
    env.push_back(value);
    env.push_back(ourmark());
    return env;
}

} // namespace

SessionArgs parsesessionargs(const std::vector<std::string> &args) {
    SessionArgs r;
    SessionOptions o;
    auto refuse = [&](const std::string &why) {
        r.status = 2;
        r.err = std::string(usage) + "kelmora-session: error: " + why + "\n";
        return r;
    };
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            r.out = std::string(usage) + help;
            return r;
        }
        std::string name = a, value;
        const std::size_t eq = a.find('=');
        const bool inlinevalue = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inlinevalue)
            name = a.substr(0, eq), value = a.substr(eq + 1);
        double *number = nullptr;
        if (name == "--pause")
            number = &o.pause;
        else if (name == "--max-pause")
            number = &o.maxpause;
        else if (name == "--quick")
            number = &o.quick;
        else if (name == "--stop-timeout")
            number = &o.stoptimeout;
        else if (name == "--message-timeout")
            number = &o.messagetimeout;
        else if (name == "--viewer-timeout")
            number = &o.viewertimeout;
        else if (name != "--kelmora")
            break; // kelmora's arguments begin here
        if (!inlinevalue) {
            if (i + 1 >= args.size())
                return refuse("argument " + name + ": expected one argument");
            value = args[++i];
        }
        if (!number) {
            if (value.empty())
                return refuse("argument --kelmora: expected a path");
            o.kelmora = value;
        } else if (!seconds(value, *number)) {
            return refuse("argument " + name + ": not a number of seconds: '" + value + "'");
        }
    }
    // A pause of nearly nothing would let a failing kelmora spin.
    if (o.pause < pausefloor)
        return refuse("argument --pause: must be at least 0.5 seconds, so that a failing kelmora cannot spin");
    if (o.messagetimeout <= 0)
        return refuse("argument --message-timeout: must be more than 0");
    if (o.viewertimeout <= 0)
        return refuse("argument --viewer-timeout: must be more than 0");
    if (o.maxpause < o.pause)
        return refuse("argument --max-pause: must not be less than --pause");
    o.kelmoraargs.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    r.options = o;
    return r;
}

double pauseafter(const SessionOptions &o, int quickfailures) {
    double p = o.pause;
    for (int k = 0; k < quickfailures && p < o.maxpause; ++k)
        p *= 2;
    return std::min(p, o.maxpause);
}

std::vector<ValueSpot> passwordspots(const std::vector<std::string> &args) {
    // kelmora takes any unique prefix of an option; "--config_p" is the shortest that means the password.
    const std::string option = "--config_password";
    const std::size_t shortest = std::string("--config_p").size();
    std::vector<ValueSpot> spots;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--")
            break;
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (name.size() < shortest || option.rfind(name, 0) != 0)
            continue;
        if (eq != std::string::npos)
            spots.push_back({option, i, eq + 1});
        else if (i + 1 < args.size())
            spots.push_back({option, ++i, 0});
    }
    return spots;
}

namespace {

struct Proc {
    pid_t ppid = 0;
    pid_t sid = 0;
};

// Every living process (zombies left out), read from /proc/<pid>/stat.
std::map<pid_t, Proc> processes() {
    std::map<pid_t, Proc> table;
    DIR *proc = opendir("/proc");
    if (!proc)
        return table;
    while (const dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue; // ended while we looked
        // The command name may hold spaces and parentheses; the fields after its last ')' do not.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0, sid = 0;
        if (!(fields >> state >> ppid >> pgrp >> sid) || state == 'Z' || state == 'X')
            continue;
        table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(ppid), static_cast<pid_t>(sid)};
    }
    closedir(proc);
    return table;
}

// Below `roots` in the tree, children before grandchildren, leaving out the subtrees of `skip`.
std::vector<pid_t> below(const std::map<pid_t, Proc> &table, const std::vector<pid_t> &roots,
                         const std::set<pid_t> &skip) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto &[pid, p] : table)
        children[p.ppid].push_back(pid);
    std::vector<pid_t> found;
    std::deque<pid_t> todo(roots.begin(), roots.end());
    while (!todo.empty()) {
        const pid_t p = todo.front();
        todo.pop_front();
        for (pid_t c : children[p]) {
            if (skip.count(c))
                continue;
            found.push_back(c);
            todo.push_back(c);
        }
    }
    return found;
}

bool hasmark(pid_t pid, const std::string &mark) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry == mark)
            return true;
    return false;
}

// Inodes of the established TCP sockets listed in one of /proc/net/tcp, tcp6.
void established(const char *path, std::set<unsigned long> &inodes) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
            state == "01" && inode != 0)
            inodes.insert(inode);
    }
}

} // namespace

std::vector<pid_t> descendants(pid_t root, const std::set<pid_t> &skip) { return below(processes(), {root}, skip); }

std::vector<pid_t> markeddescendants(pid_t root, const std::string &mark, const std::set<pid_t> &skip) {
    const std::map<pid_t, Proc> table = processes();
    std::vector<pid_t> roots;
    for (const auto &[pid, p] : table)
        if (p.ppid == root && !skip.count(pid) && hasmark(pid, mark))
            roots.push_back(pid);
    std::vector<pid_t> found = below(table, roots, skip);
    found.insert(found.begin(), roots.begin(), roots.end());
    return found;
}

std::vector<pid_t> sessionmembers(pid_t sid) {
    std::vector<pid_t> found;
    for (const auto &[pid, p] : processes())
        if (p.sid == sid)
            found.push_back(pid);
    return found;
}

bool holdsconnection(const std::vector<pid_t> &pids) {
    std::set<unsigned long> inodes;
    established("/proc/self/net/tcp", inodes);
    established("/proc/self/net/tcp6", inodes);
    for (pid_t pid : pids) {
        const std::string fddir = "/proc/" + std::to_string(pid) + "/fd";
        DIR *dir = opendir(fddir.c_str());
        if (!dir) {
            if (errno == ENOENT)
                continue; // it has ended
            return true;  // what we cannot see, we do not end
        }
        bool found = false;
        while (const dirent *e = readdir(dir)) {
            char target[64];
            const ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
                found = true;
                break;
            }
        }
        closedir(dir);
        if (found)
            return true;
    }
    return false;
}

std::string findkelmora(const std::string &given) {
    if (!given.empty())
        return given;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            std::string beside = path.substr(0, slash + 1) + "kelmora";
            if (access(beside.c_str(), X_OK) == 0)
                return beside;
        }
    }
    return "kelmora";
}

int runsession(const SessionOptions &o) {
    // A viewer that kelmora leaves running becomes our child, so we can wait for it and stop it.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        say("cannot become the child subreaper (%s); the viewer will not be waited for", std::strerror(errno));
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t watched = watchedsignals();
    sigprocmask(SIG_BLOCK, &watched, nullptr);
    for (pid_t p : descendants(getpid()))
        foreign.insert(p);

    std::vector<std::string> argv{findkelmora(o.kelmora)};
    argv.insert(argv.end(), o.kelmoraargs.begin(), o.kelmoraargs.end());
    const std::vector<std::string> env = kelmoraenv(o);
    // The connection check looks this often, and never less than a few times within the limit.
    const double look = std::min(1.0, o.viewertimeout / 4);

    int quickfailures = 0;
    for (;;) {
        const double started = now();
        double ran = 0;
        bool leftviewer = false, connected = false, stuck = false;
        std::string error;
        const pid_t pid = startkelmora(argv, env, error);
        if (pid < 0) {
            say("cannot start %s: %s", argv[0].c_str(), error.c_str());
        } else {
            say("started kelmora (pid %d)", static_cast<int>(pid));
            Reaped r = reap(pid);
            while (!r.found) {
                const int sig = nextsignal(-1);
                if (isstop(sig))
                    return stopsession(o, sig);
                r = reap(pid);
            }
            ran = now() - started;
            if (WIFEXITED(r.status))
                say("kelmora ended with status %d after %.1f s", WEXITSTATUS(r.status), ran);
            else
                say("kelmora ended by %s after %.1f s", signame(WTERMSIG(r.status)).c_str(), ran);
            if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) {
                say("kelmora refused its command line; restarting cannot help, ending the session");
                endall(ours, o.stoptimeout);
                return 2;
            }
            reap();
            // The viewer stays in kelmora's session; a daemon that started a session of its own is not waited
            // for (it is ended at stop).
            auto viewer = [pid] { return sessionmembers(pid); };
            const std::vector<pid_t> left = viewer();
            if (!left.empty()) {
                leftviewer = true;
                say("waiting for the viewer to end (pid %s)", pidlist(left).c_str());
                double lastconnected = now();
                for (std::vector<pid_t> members = left; !members.empty(); members = viewer()) {
                    if (holdsconnection(members)) {
                        lastconnected = now();
                        if (!connected)
                            say("the viewer is connected");
                        connected = true;
                    } else if (now() - lastconnected >= o.viewertimeout) {
                        say("the viewer has held no connection for %g s; ending it", o.viewertimeout);
                        stuck = true;
                        const int sig = endall(viewer, o.stoptimeout);
                        if (sig)
                            return stopsession(o, sig);
                        break;
                    }
                    // Ends are told by SIGCHLD; the time limit is for the connection check.
                    const int sig = nextsignal(look);
                    if (isstop(sig))
                        return stopsession(o, sig);
                    reap();
                }
                say("the viewer has ended");
            }
        }
        const double whole = now() - started;
        const bool failed = stuck || (!leftviewer && ran < o.quick);
        quickfailures = failed ? quickfailures + 1 : 0;
        // After a desktop was shown for a while, the kiosk comes back at once; a run that shows it only briefly
        // waits the pause, so that a desktop that drops every connection cannot make us spin.
        if (!failed && connected && whole >= std::max(o.quick, 1.0)) {
            say("the desktop was shown for %.0f s; starting again at once", whole);
            continue;
        }
        const double pause = pauseafter(o, quickfailures);
        if (failed)
            say("pausing for %g s (quick failure %d in a row)", pause, quickfailures);
        else
            say("pausing for %g s", pause);
        const double until = now() + pause;
        for (double rest = pause; rest > 0; rest = until - now()) {
            const int sig = nextsignal(rest);
            if (isstop(sig))
                return stopsession(o, sig);
            reap();
        }
    }
}

} // namespace kelmora
