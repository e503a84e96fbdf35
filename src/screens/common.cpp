#include "screens/common.h"

#include "base/settings.h"

namespace kelmora {

Row titlerow() {
    if (G.imagefile && !G.imagefile->empty())
        return {imageelem(*G.imagefile), textelem(G.title, 18, 1, helvetica(18), {}, true)};
    return {textelem(G.title, 30, 1, helvetica(18), {}, true)};
}

WindowOptions mainwindowoptions() {
    WindowOptions o;
    o.title = G.title;
    o.keyevents = true;
    o.resizable = false;
    o.titlebar = !G.kiosk;
    if (G.icon && !G.icon->empty())
        o.icon = *G.icon;
    return o;
}

} // namespace kelmora
