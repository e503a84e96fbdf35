// Opens a status popup on a real display, says when its opener has returned, then blocks as the popup's
// callers do (no event loop) until its standard input ends.
#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstdio>

#include "ui/popups.h"
#include "ui/window.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    // Colours that the screen otherwise never shows, so the driver can tell the drawn popup by its pixels.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 0));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    QApplication::setPalette(palette);

    std::printf("OPENING\n");
    std::fflush(stdout);
    auto popup = kelmora::win_popup("Please wait, authenticating...");
    QSize size = popup->widget()->size();
    std::printf("OPENED %d %d\n", size.width(), size.height());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    popup->close();
    return 0;
}
