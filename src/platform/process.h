#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelmora {

// What is known of a started program when the wait for it ends.
struct SpawnResult {
    bool started = false;      // false: it could not be started (see error)
    std::string error;         // why it could not be started
    long long pid = 0;         // its process id once started
    bool inputwritten = false; // the whole input went into its standard input
    bool exited = false;       // it ended within the time limit
    int exitstatus = -1;       // its exit status when it ended normally
    std::string output;        // what it wrote to its standard output within the time limit
};

// Starts argv[0] (looked up on the search path) with the arguments argv[1...], directly and not through a
// shell, with pipes for its standard input and output; its standard error is ours. Writes input and closes
// the pipe, then reads its output and waits for it to end, for at most limit_seconds in all. The program
// is never killed: after the limit it runs on, and it outlives this process. A program that exits without
// reading its input does not harm the caller (no SIGPIPE).
// `env` sets or replaces variables of the program's environment; the rest of ours is passed on.
SpawnResult spawnwithinput(const std::vector<std::string> &argv, const std::string &input, double limit_seconds,
                           const std::vector<std::pair<std::string, std::string>> &env = {});

// Collects programs started above that have ended since their wait, so that none lingers as a zombie while
// a long-lived window runs. Never waits.
void reapended();

} // namespace kelmora
