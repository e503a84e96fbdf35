// Placeholder until the login window lands.
#include "ui/loginwindow.h"

namespace kelmora {

std::pair<bool, bool> loginwindow() { return {false, false}; }

} // namespace kelmora
