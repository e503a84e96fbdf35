/*
 * Passes control to runmain, on Windows through runwithutf8arguments, with main's own arguments
 * ignored there.
 */
#include "app/driver.h"

#ifdef _WIN32
#include "platform/winlib.h"

int main(int, char **) { return kelmora::runwithutf8arguments(kelmora::runmain); }
#else
int main(int argc, char **argv) { return kelmora::runmain(argc, argv); }
#endif
