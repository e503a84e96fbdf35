/*
 * Hands the program's arguments to runcheckmain, whose result becomes the exit status.
 */
#include "app/check.h"

#ifdef _WIN32
#include "platform/winlib.h"

int main(int, char **) { return kelmora::runwithutf8arguments(kelmora::runcheckmain); }
#else
int main(int argc, char **argv) { return kelmora::runcheckmain(argc, argv); }
#endif
