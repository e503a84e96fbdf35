// Opens a status popup on a real display, says when its opener has returned, then blocks as the popup's
// callers do (no event loop) until its standard input ends.
#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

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

    // With "owner", a main window is open first: the popup belongs to it.
    std::unique_ptr<kelmora::Window> owner;
    if (argc > 1 && std::string(argv[1]) == "owner") {
        kelmora::WindowOptions o;
        o.title = "Owner";
        o.size = std::make_pair(600, 400);
        owner = std::make_unique<kelmora::Window>(kelmora::Layout{{kelmora::textelem("main")}}, o);
        owner->read(300);
    }
    std::printf("OPENING\n");
    std::fflush(stdout);
    auto popup = kelmora::win_popup("Please wait, authenticating...");
    QSize size = popup->widget()->size();
    std::printf("OPENED %d %d %llu %llu\n", size.width(), size.height(),
                static_cast<unsigned long long>(popup->widget()->winId()),
                static_cast<unsigned long long>(owner ? owner->widget()->winId() : 0));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    popup->close();
    return 0;
}
