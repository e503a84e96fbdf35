#include "app/check.h"

int main(int argc, char **argv) { return kelmora::runcheckmain(argc, argv); }
