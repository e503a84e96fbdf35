#include "screens/vmwindow.h"

#include <cstdio>
#include <memory>

#include "base/json.h"
#include "base/settings.h"
#include "base/tr.h"
#include "desktops/inventory.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "screens/actions.h"
#include "screens/common.h"
#include "ui/popups.h"

namespace kelmora {

namespace {

constexpr double refreshseconds = 5.0;
constexpr int waitms = 1000;

bool isunknown(const Json &rec) { return fieldtext(rec, "status") == "unknown"; }

WindowOptions vmwindowoptions() {
    WindowOptions o = mainwindowoptions();
    // Only both together fix the size; with one of them the window keeps its natural size.
    if (G.width && G.height)
        o.size = std::make_pair(static_cast<int>(*G.width), static_cast<int>(*G.height));
    return o;
}

} // namespace

std::optional<Json> offeredvms(bool listonly) {
    if (!G.proxmox)
        return std::nullopt;
    Result<Json> vms = getvms(*G.proxmox, G.guest_type, listonly);
    if (vms)
        return std::move(*vms);
    const Failure &f = vms.failure;
    // An unreachable cluster (or one that stops answering) is told on standard output, so that a window
    // refreshing every few seconds does not pile up message boxes; a refusal gets a box.
    if (isconnectionkind(f.kind) || f.kind == FailureKind::ReadTimeout) {
        std::printf("Encountered error when querying proxmox: %s\n", error_full(f).c_str());
        std::fflush(stdout);
    } else {
        win_popup_button(fill(translate("DesktopList", "Unable to display list of VMs:\n {error_full}"),
                              {{"error_full", error_full(f)}}),
                         "OK");
    }
    return std::nullopt;
}

std::string vmidtext(const Json &rec) {
    const auto id = guestvmid(rec);
    return id ? std::to_string(*id) : std::string();
}

ShownState shownstate(const Json &rec) {
    if (fieldtext(rec, "status") != "running")
        return {"stopped", true, true};
    auto lock = rec.find("lock");
    if (lock == rec.end())
        return {"running", true, true};
    const std::string value = lock->is_string() ? lock->get<std::string>() : lock->dump();
    if (value == "suspending")
        return {"suspending", false, true};
    if (value == "suspended")
        return {"starting", false, true};
    return {value, true, false};
}

// The text between the first "|" and the closing "-"; a key holding a second "|" names no one desktop.
std::string idfromkey(const std::string &key) {
    auto bar = key.find('|');
    if (bar == std::string::npos || key.find('|', bar + 1) != std::string::npos)
        return {};
    std::string part = key.substr(bar + 1);
    if (!part.empty())
        part.pop_back();
    return part;
}

bool samesummary(const std::optional<Json> &a, const std::optional<Json> &b) {
    if (!a || !b || !a->is_array() || !b->is_array() || a->size() != b->size())
        return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const Json &x = (*a)[i], &y = (*b)[i];
        for (const char *f : {"vmid", "name", "node"}) {
            auto fx = x.find(f), fy = y.find(f);
            const bool hx = fx != x.end(), hy = fy != y.end();
            if (hx != hy || (hx && *fx != *fy))
                return false;
        }
    }
    return true;
}

Layout setvmlayout(const Json &vms) {
    Layout layout;
    layout.push_back(titlerow());
    if (auto note = keptconfigrow())
        layout.push_back(*note);
    layout.push_back(
        {centredtext(translate("DesktopList", "Please select a desktop instance to connect to"), 40, helvetica(10))});

    std::vector<Row> rows;
    for (const auto &rec : vms) {
        const std::string id = vmidtext(rec);
        if (isunknown(rec) || id.empty())
            continue;
        const ShownState s = shownstate(rec);
        Row row{textelem(fieldtext(rec, "name"), 22, 1, helvetica(14)),
                textelem(statetext(s.state), 22, 1, helvetica(0), "-VM|" + id + "-")};
        // However long a name or a lock is, the row keeps its width and its buttons stay in view.
        row[0].maxwidth = row[1].maxwidth = 60;
        Element connect = buttonelem(translate("DesktopList", "Connect"), "-CONN|" + id + "-", helvetica(14));
        connect.disabled = !s.connect;
        row.push_back(connect);
        if (G.show_reset)
            row.push_back(buttonelem(translate("DesktopList", "Reset"), "-RESET|" + id + "-", helvetica(14)));
        rows.push_back(std::move(row));
        rows.push_back({separatorelem()});
    }
    // Counted over every record passed in, also those left out above.
    if (vms.size() > 5)
        layout.push_back({columnelem(std::move(rows))});
    else
        layout.insert(layout.end(), rows.begin(), rows.end());
    layout.push_back({namedbutton("Logout", translate("DesktopList", "Logout"), helvetica(14))});
    return layout;
}

void updaterows(Window &window, const Json &vms) {
    for (const auto &rec : vms) {
        const std::string id = vmidtext(rec);
        const std::string statekey = "-VM|" + id + "-";
        if (id.empty() || !window.element(statekey))
            continue; // no row: left out as "unknown" when built, or joined while a rebuild fetch failed
        const ShownState s = shownstate(rec);
        if (s.updatesbutton)
            window.setenabled("-CONN|" + id + "-", s.connect);
        window.update(statekey, statetext(s.state));
    }
}

void showvms() {
    // Both fetches come first, so a cluster refusing both is reported twice.
    std::optional<Json> vms = offeredvms(false);
    std::optional<Json> vmlist = offeredvms(true);
    if (!vms)
        return;
    if (vms->empty()) {
        win_popup_button(
            translate("DesktopList", "No desktop instances found, please consult with your system administrator"),
            "OK");
        return;
    }

    auto window = std::make_unique<Window>(setvmlayout(*vms), vmwindowoptions());
    double refreshed = now();
    for (;;) {
        if (now() - refreshed > refreshseconds) {
            refreshed = now();
            reapended(); // viewers started from this window that have ended since
            std::optional<Json> fresh = offeredvms(true);
            if (fresh && !fresh->empty()) {
                if (!samesummary(fresh, vmlist)) {
                    vmlist = std::move(fresh);
                    std::optional<Json> full = offeredvms(false);
                    if (full && !full->empty()) {
                        vms = std::move(full);
                        window->close();
                        window = std::make_unique<Window>(setvmlayout(*vms), vmwindowoptions());
                    } else if (full) {
                        vms = Json::array(); // nothing offered any more: clicks now say so
                    }
                    // A failed fetch keeps the old records, so the rows still shown stay usable.
                    window->bringtofront();
                } else {
                    std::optional<Json> full = offeredvms(false);
                    if (full && !full->empty())
                        updaterows(*window, *full);
                }
            }
        }

        Event ev = window->read(waitms);
        if (ev.name == "Logout" || ev.name == EV_CLOSED) {
            window->close();
            return;
        }
        const bool connect = ev.name.rfind("-CONN", 0) == 0;
        const bool reset = ev.name.rfind("-RESET", 0) == 0;
        if (!connect && !reset)
            continue;
        const std::string id = idfromkey(ev.name);
        bool found = false;
        for (const auto &rec : *vms) {
            if (id.empty() || vmidtext(rec) != id)
                continue;
            found = true;
            runvmaction(fieldtext(rec, "node"), id, fieldtext(rec, "type"), connect ? Action::Connect : Action::Reload);
        }
        // "availble" is how this message has always been spelt; administrators search for it as it stands.
        if (!found)
            win_popup_button(
                fill(translate("DesktopList", "VM {vmid} no longer availble, please contact your system administrator"),
                     {{"vmid", id}}),
                "OK");
    }
}

} // namespace kelmora
