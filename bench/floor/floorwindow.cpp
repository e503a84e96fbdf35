// The floor of the start-up and memory figures: the least a Qt Widgets program does to map one window with one
// label. Built a second time as kelmora_floorwindow_tls, which then loads libcurl (and with it OpenSSL) through
// Kelmora's own lazy path, as Kelmora has by the time it shows the desktop list: the memory figures then show
// Kelmora's own cost, not what the distribution's libcurl brings.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#ifdef KELMORA_FLOOR_TLS
#include "platform/curlapi.h"
#endif

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLabel label("Kelmora");
    label.show();
#ifdef KELMORA_FLOOR_TLS
    QTimer::singleShot(0, [] { kelmora::curlready(); });
#endif
    return app.exec();
}
