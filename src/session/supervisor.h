#pragma once

// kelmora-session: runs kelmora again and again for a kiosk, waiting for the viewer it leaves behind.
// Plain POSIX (Linux for the child subreaper), no Qt.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/secretargs.h"

namespace kelmora {

struct SessionOptions {
    std::string kelmora;                  // empty: the kelmora beside this program, else the search path
    double pause = 2.0;                   // seconds between a run's end and the next start
    double maxpause = 60.0;               // the ceiling of the doubled pause
    double quick = 10.0;                  // a run shorter than this that left no viewer is a quick failure
    double stoptimeout = 5.0;             // how long SIGTERM is given before SIGKILL
    double messagetimeout = 30.0;         // kelmora's message boxes close themselves after this (KELMORA_UNATTENDED)
    double viewertimeout = 12.0;          // a viewer without a TCP connection for this long is ended
    std::vector<std::string> kelmoraargs; // handed to kelmora unchanged
};

struct SessionArgs {
    std::optional<SessionOptions> options; // none: help was asked for, or the command line was refused
    int status = 0;                        // exit status when options is none
    std::string out, err;                  // help text, or the refusal with the usage
};

// The shortest pause accepted: a crashing kelmora must not be restarted many times a second.
inline constexpr double pausefloor = 0.5;

// Reads the supervisor's own options up to "--" or the first argument that is not one of them.
SessionArgs parsesessionargs(const std::vector<std::string> &args);

// The pause before the next start after `quickfailures` quick failures in a row (0 after a normal run):
// the base pause doubled once per quick failure, never above the ceiling.
double pauseafter(const SessionOptions &o, int quickfailures);

// Positions (into args) of kelmora's --config_password values, and where in each argument the value
// starts, so that our own copy of the argument list can be blanked like kelmora blanks its own.
std::vector<ValueSpot> passwordspots(const std::vector<std::string> &kelmoraargs);

// Every living process below `root` in the process tree (read from /proc), children before grandchildren;
// the subtrees of the processes in `skip` are left out.
std::vector<pid_t> descendants(pid_t root, const std::set<pid_t> &skip = {});

// Processes (read from /proc) that descend from a process whose environment holds `mark` and whose
// parent is `root`, leaving out the subtrees of `skip`: what kelmora's runs started, daemons included, and
// nothing of what the session script started beside us.
std::vector<pid_t> markeddescendants(pid_t root, const std::string &mark, const std::set<pid_t> &skip = {});

// Living processes of session `sid` (kelmora's own session: the viewer, not a daemon that left it).
std::vector<pid_t> sessionmembers(pid_t sid);

// Whether one of `pids` holds an established TCP connection (its socket descriptors matched against
// /proc/net/tcp and tcp6). A process whose descriptors cannot be read counts as connected.
bool holdsconnection(const std::vector<pid_t> &pids);

// The kelmora program to run: the given one, else the one in this program's folder, else "kelmora".
std::string findkelmora(const std::string &given);

// The whole session; returns the exit status. Lines go to standard error.
int runsession(const SessionOptions &o);

} // namespace kelmora
