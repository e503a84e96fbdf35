#pragma once

#include <optional>
#include <string>

#include "ui/window.h"

namespace kelmora {

// The title row shared by the login window and the desktop list window: the logo (when set) beside the title.
Row titlerow();

// The note under the title while the configuration is the kept copy of a download whose server could not be
// reached; none otherwise. Its text is made only here.
std::optional<Row> keptconfigrow();

// The window options both main windows use.
WindowOptions mainwindowoptions();

inline Font helvetica(int size) { return Font{"Helvetica", size}; }


// A desktop's row state, "State: {state}", in the user's language. The states Kelmora names are translated; a
// lock's name comes from the cluster and stays as it is.
std::string statetext(const std::string &state);

// One line of centred text, `width` characters wide.
Element centredtext(std::string text, int width, Font font);

} // namespace kelmora
