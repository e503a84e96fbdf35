// Placeholder until viewer discovery and launch land.
#include "desktops/viewer.h"

#include "app/settings.h"

namespace kelmora {

void setcmd() { G.vvcmd = "remote-viewer"; }

bool launchviewer(const std::string &, const std::string &, const std::string &, const std::string &) { return false; }

} // namespace kelmora
