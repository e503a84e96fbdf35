/*
 * Overwrites the tail of the chosen argv strings in place, so each keeps its length and its
 * terminator.
 */
#include "base/secretargs.h"

#include <cstring>

namespace kelmora {

void hidesecrets(int argc, char **argv, const std::vector<ValueSpot> &spots, std::size_t first) {
    for (const ValueSpot &spot : spots) {
        const std::size_t index = first + spot.arg;
        if (argc <= 0 || index >= static_cast<std::size_t>(argc) || !argv[index])
            continue;
        char *value = argv[index];
        const std::size_t length = std::strlen(value);
        // An offset past the end would make the unsigned count wrap.
        if (spot.offset < length)
            std::memset(value + spot.offset, '*', length - spot.offset);
    }
}

} // namespace kelmora
