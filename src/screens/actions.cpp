#include "screens/actions.h"

#include <memory>

#include "base/settings.h"
#include "platform/clock.h"
#include "ui/iniwin.h"
#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {

std::optional<std::string> actionmessage(const Failure &f, const std::string &vmid, const std::string &vvcmd) {
    switch (f.step) {
    case Step::Stop:
    case Step::Start: {
        const std::string verb = f.step == Step::Stop ? "stop" : "start";
        if (f.kind == FailureKind::TaskTimeout)
            return std::nullopt; // a task that never reports ends its action without a word
        if (f.kind == FailureKind::TaskFailed)
            return "Unable to " + verb + " VM, please contact your system administrator for assistance";
        return "Unable to " + verb + " VM, please provide your system administrator with the following error:\n " +
               error_full(f);
    }
    case Step::Ticket:
    case Step::Display: {
        // Only a refusal points at the guest's display; a network failure is reported as it is.
        std::string message = "Unable to connect to VM " + vmid + ":\n" + error_full(f);
        if (f.kind == FailureKind::Resource)
            message += "\nIs SPICE display configured for your VM?";
        return message;
    }
    case Step::Viewer:
        return "Unable to start the viewer " + vvcmd + ":\n" + f.text;
    case Step::Status:
    case Step::None:
        break;
    }
    return "Unable to read the status of VM " + vmid + ":\n" + (f.kind == FailureKind::Invalid ? f.text : error_full(f));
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

void runvmaction(const std::string &vmnode, const std::string &vmid, const std::string &vmtype, Action action) {
    const ViewerSetup setup = viewersetup(G);
    auto done = vmaction(G.proxmox.get(), vmnode, vmid, vmtype, action, setup, actionwindows());
    if (done)
        return;
    if (auto message = actionmessage(done.failure, vmid, setup.vvcmd))
        win_popup_button(*message, "OK");
    // The pause after every poll of a start comes after its message box when the task failed.
    if (done.failure.step == Step::Start && done.failure.kind == FailureKind::TaskFailed)
        sleepfor(pollpause);
}

} // namespace kelmora
