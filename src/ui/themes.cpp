// Placeholder until the theme catalogue lands.
#include "ui/themes.h"

namespace kelmora {

std::vector<std::string> themenames() { return {"LightBlue"}; }
void applytheme(const std::string &) {}
void showthemepreview() {}

} // namespace kelmora
