#include "session/supervisor.h"

#include <cstdio>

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
    kelmora::hidesecrets(argc, argv, kelmora::passwordspots(kelmoraargs), first);
    return kelmora::runsession(*parsed.options);
}
