#pragma once

namespace kelmora {

// The whole program: command line, start-up order, main loop; returns the exit status.
int runmain(int argc, char **argv);

} // namespace kelmora
