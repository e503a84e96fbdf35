// Stands in for the launcher in tests: starts a program through spawnwithinput, prints its pid and ends at
// once, so a test can see what becomes of the program after its launcher has gone.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: spawnprobe LIMIT PROGRAM [ARGS...] < INPUT\n");
        return 2;
    }
    std::string input;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
        input.append(buf, n);
    std::vector<std::string> args(argv + 2, argv + argc);
    kelmora::SpawnResult r = kelmora::spawnwithinput(args, input, std::stod(argv[1]));
    std::printf("%lld %d %d\n", r.pid, r.started ? 1 : 0, r.exited ? 1 : 0);
    return r.started ? 0 : 1;
}
