// A stand-in for the viewer under Wine: records its arguments (one a line) and its standard input, byte for byte,
// in the folder KELMORA_STANDIN_OUT names, then ends; with KELMORA_STANDIN_LINGER=N it first waits N seconds and
// leaves a mark when done, so that a test can see it outlive its launcher's wait. Asked for --version, it says one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <io.h>

int main(int argc, char **argv) {
    // As the viewer answers kelmora-check; with KELMORA_STANDIN_LINGER=N it then takes N seconds to end.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "remote-viewer version 11.0-256 (stand-in)" << std::endl;
        if (const char *linger = std::getenv("KELMORA_STANDIN_LINGER"))
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(linger)));
        return 0;
    }
    const char *out = std::getenv("KELMORA_STANDIN_OUT");
    if (!out)
        return 2;
    const std::string folder = out;
    {
        std::ofstream args(folder + "\\args", std::ios::binary);
        for (int i = 1; i < argc; ++i)
            args << argv[i] << '\n';
    }
    _setmode(_fileno(stdin), _O_BINARY);
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::ofstream(folder + "\\stdin", std::ios::binary) << input;
    std::cout << "stand-in viewer read " << input.size() << " bytes" << std::endl;
    if (const char *linger = std::getenv("KELMORA_STANDIN_LINGER")) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(linger)));
        std::ofstream(folder + "\\lingered") << "done\n";
    }
    return 0;
}
