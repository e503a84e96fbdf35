#include "screens/common.h"

#include "base/settings.h"
#include "base/tr.h"
#include "config/keptconfig.h"

namespace kelmora {

Element centredtext(std::string text, int width, Font font) {
    Element e = textelem(std::move(text), width, 1, std::move(font));
    e.centred = true;
    return e;
}

Row titlerow() {
    // Beside a logo the title gives up the logo's room.
    if (G.imagefile && !G.imagefile->empty())
        return {imageelem(*G.imagefile), centredtext(G.title, 18, helvetica(18))};
    return {centredtext(G.title, 30, helvetica(18))};
}

std::optional<Row> keptconfigrow() {
    if (!G.config_kept_from)
        return std::nullopt;
    //: {time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.
    const std::string note = fill(translate("Notes", "Configuration from {time}: the server could not be reached"),
                                  {{"time", localminute(*G.config_kept_from)}});
    return Row{centredtext(note, 40, helvetica(9))};
}

WindowOptions mainwindowoptions() {
    WindowOptions o;
    o.title = G.title;
    o.keyevents = true;
    o.resizable = false;
    o.titlebar = !G.kiosk;
    // A kiosk compositor (cage) shows the one application over the whole screen and its popups in the middle.
    o.fillscreen = G.kiosk;
    if (G.icon && !G.icon->empty())
        o.icon = *G.icon;
    return o;
}

std::string statetext(const std::string &state) {
    std::string shown = state;
    if (state == "stopped")
        shown = translate("DesktopList", "stopped");
    else if (state == "running")
        shown = translate("DesktopList", "running");
    else if (state == "suspending")
        shown = translate("DesktopList", "suspending");
    else if (state == "starting")
        shown = translate("DesktopList", "starting");
    return fill(translate("DesktopList", "State: {state}"), {{"state", shown}});
}

} // namespace kelmora
