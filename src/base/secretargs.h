#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelmora {

// Where a value sits in the arguments: which argument (counted after the program name), from which byte to
// its end, and the option it belongs to.
struct ValueSpot {
    std::string option;
    std::size_t arg = 0;
    std::size_t offset = 0;
};

// Overwrites the spotted values in argv with '*', so that the process list no longer shows a password once it
// has been read. `first` is the index in argv of argument 0 (1: just after the program name); spots outside
// argv are skipped. Shared by kelmora and kelmora-session, which blanks its copy of kelmora's arguments.
void hidesecrets(int argc, char **argv, const std::vector<ValueSpot> &spots, std::size_t first = 1);

} // namespace kelmora
