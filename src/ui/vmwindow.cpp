// Placeholder until the desktop list window lands.
#include "ui/vmwindow.h"

namespace kelmora {

bool showvms() { return false; }

} // namespace kelmora
