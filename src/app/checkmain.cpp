#include "app/check.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/winlib.h"

// The C runtime's argv is in the ANSI code page; Kelmora's paths and texts are UTF-8.
int main(int, char **) {
    std::vector<std::string> args = kelmora::commandlinearguments();
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return kelmora::runcheckmain(static_cast<int>(args.size()), argv.data());
}
#else
int main(int argc, char **argv) { return kelmora::runcheckmain(argc, argv); }
#endif
