#include "session/supervisor.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const kelmora::SessionArgs parsed = kelmora::parsesessionargs(args);
    if (!parsed.options) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.status;
    }
    // kelmora blanks the password in its own argument list; ours would show it for the whole session.
    const std::vector<std::string> &kelmoraargs = parsed.options->kelmoraargs;
    const std::size_t first = 1 + args.size() - kelmoraargs.size();
    for (const kelmora::SecretSpot &spot : kelmora::passwordspots(kelmoraargs)) {
        char *value = argv[first + spot.arg];
        const std::size_t length = std::strlen(value);
        if (spot.offset < length)
            std::memset(value + spot.offset, '*', length - spot.offset);
    }
    return kelmora::runsession(*parsed.options);
}
