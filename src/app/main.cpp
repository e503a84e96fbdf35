#include "app/driver.h"

int main(int argc, char **argv) { return kelmora::runmain(argc, argv); }
