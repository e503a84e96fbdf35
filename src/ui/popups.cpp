// Placeholder until the message popups land.
#include "ui/popups.h"

#include <cstdio>

#include "ui/window.h"

namespace kelmora {

std::unique_ptr<Window> win_popup(const std::string &message) {
    return std::make_unique<Window>(Layout{{textelem(message, 0, 0, std::nullopt, "-TXT-")}}, WindowOptions{});
}

void win_popup_button(const std::string &message, const std::string &) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace kelmora
