#pragma once

namespace kelmora {

// Runs the desktop list window until logout or close; always false.
bool showvms();

} // namespace kelmora
