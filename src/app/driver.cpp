// Placeholder until the program driver lands.
#include "app/driver.h"

#include <QApplication>

namespace kelmora {

int runmain(int argc, char **argv) {
    QApplication app(argc, argv);
    return 0;
}

} // namespace kelmora
