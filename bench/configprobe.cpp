// Loads one configuration the way Kelmora does, and prints what it cost this process:
// "<peak resident KiB> <milliseconds> <loaded|refused>". bench/run runs it once on a minimal configuration and
// once on a large one: the difference of the peaks is the memory the large one needs.
// Usage: kelmora_configprobe file|http LOCATION
#include <chrono>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "config/loadconfig.h"
#include "config/sources.h"

using namespace kelmora;

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s file|http LOCATION\n", argv[0]);
        return 2;
    }
    ConfigRequest request;
    request.type = argv[1];
    request.location = std::string(argv[2]);
    const auto t0 = std::chrono::steady_clock::now();
    const bool loaded = static_cast<bool>(loadconfig(request, Settings{}, [](const std::string &) {}));
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The peak of this program's own memory: getrusage's maximum also counts the parent's at the fork.
    long peak = -1;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
                break;
        std::fclose(status);
    }
    std::printf("%ld %.1f %s\n", peak, ms, loaded ? "loaded" : "refused");
    return 0;
}
