// The floor of the start-up figures: the least a Qt Widgets program does to map one window with one label.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLabel label("Kelmora");
    label.show();
    return app.exec();
}
