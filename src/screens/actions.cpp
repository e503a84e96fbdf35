#include "screens/actions.h"

#include <memory>

#include "base/settings.h"
#include "base/tr.h"
#include "platform/clock.h"
#include "ui/iniwin.h"
#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {

std::optional<std::string> actionmessage(const Failure &f, const std::string &vmid, const std::string &vvcmd) {
    switch (f.step) {
    case Step::Stop:
    case Step::Start: {
        const bool stop = f.step == Step::Stop;
        if (f.kind == FailureKind::TaskTimeout)
            return std::nullopt; // a task that never reports ends its action without a word
        if (f.kind == FailureKind::TaskFailed)
            return stop ? translate("Actions",
                                    "Unable to stop VM, please contact your system administrator for assistance")
                        : translate("Actions",
                                    "Unable to start VM, please contact your system administrator for assistance");
        //: {error_full} is the failure's kind and text, shown as they are.
        return fill(stop ? translate("Actions", "Unable to stop VM, please provide your system administrator with the "
                                                "following error:\n {error_full}")
                         : translate("Actions", "Unable to start VM, please provide your system administrator with the "
                                                "following error:\n {error_full}"),
                    {{"error_full", error_full(f)}});
    }
    case Step::Ticket:
    case Step::Display: {
        // Only a refusal points at the guest's display; a network failure is reported as it is.
        if (f.kind == FailureKind::Resource)
            return fill(
                translate("Actions",
                          "Unable to connect to VM {vmid}:\n{error_full}\nIs SPICE display configured for your VM?"),
                {{"vmid", vmid}, {"error_full", error_full(f)}});
        return fill(translate("Actions", "Unable to connect to VM {vmid}:\n{error_full}"),
                    {{"vmid", vmid}, {"error_full", error_full(f)}});
    }
    case Step::Viewer:
        //: {viewer} is the viewer's command, {error} why it could not start.
        return fill(translate("Actions", "Unable to start the viewer {viewer}:\n{error}"),
                    {{"viewer", vvcmd}, {"error", f.text}});
    case Step::Status:
    case Step::None:
        break;
    }
    return fill(translate("Actions", "Unable to read the status of VM {vmid}:\n{error}"),
                {{"vmid", vmid}, {"error", f.kind == FailureKind::Invalid ? f.text : error_full(f)}});
}

ActionWindows actionwindows() {
    ActionWindows w;
    w.status = [](const std::string &text) {
        std::shared_ptr<Window> popup = win_popup(text);
        return std::function<void()>([popup] { popup->close(); });
    };
    w.debugwindow = [](const std::string &text) { iniwin(text); };
    return w;
}

bool runvmaction(const std::string &vmnode, const std::string &vmid, const std::string &vmtype, Action action) {
    const ViewerSetup setup = viewersetup(G);
    auto done = vmaction(G.proxmox.get(), vmnode, vmid, vmtype, action, setup, actionwindows());
    if (done)
        return true;
    if (auto message = actionmessage(done.failure, vmid, setup.vvcmd))
        win_popup_button(*message, "OK");
    // The pause after every poll of a start comes after its message box when the task failed.
    if (done.failure.step == Step::Start && done.failure.kind == FailureKind::TaskFailed)
        sleepfor(pollpause);
    return false;
}

} // namespace kelmora
