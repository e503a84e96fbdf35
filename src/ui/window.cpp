// Placeholder until the window layer lands.
#include "ui/window.h"

namespace kelmora {

struct Window::Impl {
    WindowOptions options;
};

Element textelem(std::string text, int width, int height, std::optional<Font> font, std::string key, bool centred) {
    Element e;
    e.text = std::move(text), e.width = width, e.height = height, e.font = font, e.key = std::move(key);
    e.centred = centred;
    return e;
}
Element inputelem(std::string key, std::string text, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Input;
    e.key = std::move(key), e.text = std::move(text), e.font = font;
    return e;
}
Element comboelem(std::string key, std::vector<std::string> values, std::string current, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Combo;
    e.key = std::move(key), e.values = std::move(values), e.text = std::move(current), e.font = font;
    return e;
}
Element buttonelem(std::string text, std::string key, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Button;
    e.text = std::move(text), e.key = std::move(key), e.font = font;
    return e;
}
Element imageelem(std::string path) {
    Element e;
    e.type = ElementType::Image;
    e.text = std::move(path);
    return e;
}
Element multilineelem(std::string text, int width, int height, std::string key) {
    Element e;
    e.type = ElementType::Multiline;
    e.text = std::move(text), e.width = width, e.height = height, e.key = std::move(key);
    return e;
}
Element columnelem(std::vector<Row> rows) {
    Element e;
    e.type = ElementType::Column;
    e.rows = std::move(rows);
    return e;
}
Element separatorelem() {
    Element e;
    e.type = ElementType::Separator;
    return e;
}

Window::Window(const Layout &, const WindowOptions &options) : d(new Impl{options}) {}
Window::~Window() = default;
Event Window::read(std::optional<int>) { return {EV_CLOSED, {}}; }
void Window::update(const std::string &, const std::string &) {}
void Window::setenabled(const std::string &, bool) {}
void Window::bringtofront() {}
void Window::close() {}
bool Window::isclosed() const { return true; }
QWidget *Window::widget() const { return nullptr; }
QWidget *Window::element(const std::string &) const { return nullptr; }
const WindowOptions &Window::options() const { return d->options; }
std::vector<Window *> openwindows() { return {}; }

} // namespace kelmora
