#include "session/supervisor.h"

#include "platform/spawn.h"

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
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelmora {
namespace {

const char *const usage =
    "usage: kelmora-session [-h] [--kelmora PATH] [--pause SECONDS] [--max-pause SECONDS] [--quick SECONDS]\n"
    "                       [--stop-timeout SECONDS] [--] [kelmora arguments]\n";

const char *const help = R"(
Runs kelmora for a kiosk, and runs it again whenever it has ended and the viewer it
started has ended too, so that a desktop that disconnects comes back by itself.

options (before the kelmora arguments; "--" ends them):
  -h, --help              show this help and exit
  --kelmora PATH          the kelmora to run (default: the one beside this program,
                          else kelmora from the search path)
  --pause SECONDS         pause before each new start (default: 2)
  --max-pause SECONDS     ceiling of the pause after quick failures (default: 60)
  --quick SECONDS         a run of kelmora shorter than this that left no viewer
                          running is a quick failure; each one in a row doubles the
                          pause (default: 10)
  --stop-timeout SECONDS  on SIGTERM, SIGINT or SIGHUP, how long kelmora and the viewer
                          are given to end before they are killed (default: 5)

Every other argument goes to kelmora unchanged.

exit status: 2 when this command line or kelmora's is refused (kelmora ended
with status 2); 0 after SIGTERM, SIGINT or SIGHUP. Otherwise it never ends.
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

// The signals the loop waits for; they stay blocked and are taken with sigtimedwait, so no handler runs.
sigset_t watchedsignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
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
    bool children = false; // children (living or not yet collected) remain
    bool found = false;    // `watched` was collected
    int status = 0;        // its wait status
};

// Children we had before kelmora ever ran: a shell that ran us may have started a window manager and then
// exec'd us, and that is no viewer to wait for. Dropped when collected, so their pids cannot come back reused.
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
        r.children = p == 0;
        return r;
    }
}

// Ends everything below us: SIGTERM, `stoptimeout` seconds, then SIGKILL until nothing is left.
void stopall(const SessionOptions &o) {
    std::set<pid_t> termed;
    const double termuntil = now() + o.stoptimeout;
    for (;;) {
        for (pid_t p : descendants(getpid()))
            if (termed.insert(p).second)
                kill(p, SIGTERM);
        if (!reap().children)
            return;
        if (now() >= termuntil)
            break;
        nextsignal(0.05);
    }
    const std::vector<pid_t> left = descendants(getpid());
    if (!left.empty())
        say("killing what outlived SIGTERM (pid %s)", pidlist(left).c_str());
    // A process can only escape by forking faster than we scan; a bounded number of rounds settles it.
    const double killuntil = now() + 10;
    while (now() < killuntil) {
        for (pid_t p : descendants(getpid()))
            kill(p, SIGKILL);
        if (!reap().children)
            return;
        nextsignal(0.05);
    }
    say("some processes could not be collected");
}

int stopsession(const SessionOptions &o, int sig) {
    say("%s received; stopping kelmora and the viewer", signame(sig).c_str());
    stopall(o);
    say("stopped");
    return 0;
}

bool isstop(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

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
    // A pause of nothing would let a failing kelmora spin.
    if (o.pause <= 0)
        return refuse("argument --pause: must be more than 0");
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

std::vector<pid_t> descendants(pid_t root, const std::set<pid_t> &skip) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR *proc = opendir("/proc")) {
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
            long ppid = 0;
            if (!(fields >> state >> ppid) || state == 'Z' || state == 'X')
                continue;
            children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> found;
    std::deque<pid_t> todo{root};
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

    ChildSpec spec;
    spec.argv.push_back(findkelmora(o.kelmora));
    spec.argv.insert(spec.argv.end(), o.kelmoraargs.begin(), o.kelmoraargs.end());
    spec.defaultsigpipe = true;

    int quickfailures = 0;
    for (;;) {
        const double started = now();
        double ran = 0;
        bool leftviewer = false;
        std::string error;
        const pid_t pid = startchild(spec, error);
        if (pid < 0) {
            say("cannot start %s: %s", spec.argv[0].c_str(), error.c_str());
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
                stopall(o);
                return 2;
            }
            reap();
            const std::vector<pid_t> left = descendants(getpid(), foreign);
            if (!left.empty()) {
                leftviewer = true;
                say("waiting for the viewer to end (pid %s)", pidlist(left).c_str());
                // Ends are told by SIGCHLD; the time limit only guards against a missed one.
                while (!descendants(getpid(), foreign).empty()) {
                    const int sig = nextsignal(1.0);
                    if (isstop(sig))
                        return stopsession(o, sig);
                    reap();
                }
                say("the viewer has ended");
            }
        }
        const bool quick = !leftviewer && ran < o.quick;
        quickfailures = quick ? quickfailures + 1 : 0;
        const double pause = pauseafter(o, quickfailures);
        if (quick)
            say("pausing for %g s (quick failure %d in a row)", pause, quickfailures);
        else
            say("pausing for %g s", pause);
        const double until = now() + pause;
        for (double left = pause; left > 0; left = until - now()) {
            const int sig = nextsignal(left);
            if (isstop(sig))
                return stopsession(o, sig);
            reap();
        }
    }
}

} // namespace kelmora
