#include "screens/loginwindow.h"

#include <optional>
#include <string>

#include "base/settings.h"
#include "base/tr.h"
#include "cluster/auth.h"
#include "cluster/signin.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "screens/common.h"
#include "ui/browser.h"
#include "ui/popups.h"

namespace kelmora {

namespace {

bool filled(const std::optional<std::string> &s) { return s && !s->empty(); }

Row labelled(const std::string &label, Element input) {
    return {textelem(label, 12, 1, helvetica(12)), std::move(input)};
}

void connectfailed(const std::string &error) {
    //: {error} is the failure's own text (from the network or the cluster), shown as it is.
    win_popup_button(fill(translate("Login", "Unable to connect to any VDI server, are you connected to the "
                                             "Internet?\nError Info: {error}"),
                          {{"error", error}}),
                     "OK");
}

// Logs in behind the status popup; a session goes into G, a failure into a message box. True when logged in.
bool authenticate(const HostGroup &group, const std::string &user, const std::optional<std::string> &password,
                  const std::optional<std::string> &totp) {
    auto popup = win_popup(translate("Login", "Please wait, authenticating..."));
    Login login = pveauth(group, user, password, totp);
    popup->close();
    if (login.session) {
        G.proxmox = std::move(*login.session);
        return true;
    }
    if (login.session.failure.kind == FailureKind::AuthRejected)
        win_popup_button(translate("Login", "Invalid username and/or password, please try again!"), "OK");
    else
        connectfailed(login.session.failure.text);
    return false;
}

bool isloginevent(const std::string &name) { return name == "Log In" || isreturnevent(name); }

// Signs in through the group's realm in the browser; a session goes into G, anything else into a message box.
// True when signed in. Every way out closes the listener, so the address it served is dead afterwards.
bool signin(const HostGroup &group) {
    auto popup = win_popup(translate("Login", "Please wait, authenticating..."));
    auto start = beginsignin(group);
    popup->close();
    popup.reset();
    if (!start) {
        connectfailed(start.failure.text);
        return false;
    }
    SignIn &pending = **start;
    if (!openbrowser(pending.address)) {
        win_popup_button(translate("Login", "Unable to open the web browser for the sign-in."), "OK");
        return false;
    }
    BrowserReturn back;
    {
        auto popup = win_popup_cancellable(translate("Login", "Waiting for sign-in in the browser..."), "Cancel",
                                           translate("Login", "Cancel"));
        const double deadline = now() + signinwaitms() / 1000.0;
        for (;;) {
            const Event ev = popup->read(50);
            if (ev.name == "Cancel" || ev.name == EV_CLOSED) {
                popup->close();
                win_popup_button(translate("Login", "The sign-in was cancelled."), "OK");
                return false;
            }
            back = waitforbrowser(pending, 50);
            if (back.kind != BrowserReturn::Kind::Waiting)
                break;
            if (now() >= deadline) {
                popup->close();
                win_popup_button(translate("Login", "No sign-in came back from the browser in time. Please try "
                                                    "again."),
                                 "OK");
                return false;
            }
        }
        popup->close();
    }
    if (back.kind == BrowserReturn::Kind::Error) {
        //: {error} is the identity provider's reason, such as access_denied, shown as it is.
        win_popup_button(fill(translate("Login", "The sign-in was cancelled or refused in the browser.\nError "
                                                 "Info: {error}"),
                              {{"error", back.error}}),
                         "OK");
        return false;
    }
    Result<std::shared_ptr<ApiSession>> session = Result<std::shared_ptr<ApiSession>>::fail({});
    {
        auto popup = win_popup(translate("Login", "Please wait, authenticating..."));
        session = finishsignin(pending, back.code);
        popup->close();
    }
    if (session) {
        G.proxmox = std::move(*session);
        return true;
    }
    if (session.failure.kind == FailureKind::AuthRejected)
        //: {error} is the cluster's refusal with its likely causes, shown as it is.
        win_popup_button(fill(translate("Login", "The sign-in was not accepted, please try again.\nError Info: "
                                                 "{error}"),
                              {{"error", session.failure.text}}),
                         "OK");
    else
        connectfailed(session.failure.text);
    return false;
}

} // namespace

int &signinwaitms() {
    static int ms = 10 * 60 * 1000; // the cluster forgets a pending sign-in after 10 minutes
    return ms;
}

Layout setmainlayout() {
    const HostGroup *group = currentgroup();
    return setmainlayout(group ? group->backend : std::string());
}

Layout setmainlayout(const std::string &realm) {
    const HostGroup *group = currentgroup();
    static const HostGroup none;
    const HostGroup &g = group ? *group : none;
    const bool token = istokenlogin(g);

    Layout layout;
    layout.push_back(titlerow());
    if (auto note = keptconfigrow())
        layout.push_back(*note);
    if (G.hosts.size() > 1) {
        std::vector<std::string> names;
        for (const auto &[name, _] : G.hosts)
            names.push_back(name);
        layout.push_back(labelled(translate("Login", "Server Group:"),
                                  comboelem("-group-", names, G.current_hostset, helvetica(12))));
    }
    if (issignonlogin(g)) {
        // The browser asks for name, password and second factor; the window only starts it.
        Row buttons;
        //: {realm} is the name of the organisation's sign-in service, as the cluster describes it.
        Element signin =
            buttonelem(fill(translate("Login", "Sign in with {realm}"), {{"realm", realm}}), "-signin-", helvetica(14));
        signin.bindreturn = true;
        buttons.push_back(signin);
        if (!G.kiosk)
            buttons.push_back(namedbutton("Cancel", translate("Login", "Cancel"), helvetica(14)));
        layout.push_back(buttons);
        return layout;
    }
    Element user = inputelem("-username-", g.user, helvetica(12));
    user.readonly = token;
    layout.push_back(labelled(translate("Login", "Username"), user));
    Element password = inputelem("-password-", {}, helvetica(12));
    password.mask = '*';
    password.readonly = token;
    layout.push_back(labelled(translate("Login", "Password"), password));
    if (g.totp)
        layout.push_back(labelled(translate("Login", "OTP Key"), inputelem("-totp-", {}, helvetica(12))));

    Row buttons;
    Element login = namedbutton("Log In", translate("Login", "Log In"), helvetica(14));
    login.bindreturn = true;
    buttons.push_back(login);
    if (!G.kiosk)
        buttons.push_back(namedbutton("Cancel", translate("Login", "Cancel"), helvetica(14)));
    if (filled(g.pwresetcmd))
        buttons.push_back(namedbutton("Password Reset", translate("Login", "Password Reset"), helvetica(14)));
    layout.push_back(buttons);
    return layout;
}

LoginOutcome loginwindow() {
    const HostGroup *group = currentgroup();
    if (!group)
        return LoginOutcome::Left; // the driver ends the program on a configuration without groups first

    // A token needs no person. In an unattended run that holds among several groups too: a window waiting for
    // "Log In" (or for another group to be picked) would wait for ever, and after a refused token the run ends,
    // for kelmora-session to try again after its pause.
    if (istokenlogin(*group) && (G.hosts.size() == 1 || messageboxlimit()))
        return authenticate(*group, group->user, std::nullopt, std::nullopt) ? LoginOutcome::LoggedIn
                                                                             : LoginOutcome::Left;

    const bool hastotp = group->totp;
    const bool sso = issignonlogin(*group);
    Window window(sso ? setmainlayout(realmlabel(*group)) : setmainlayout(), mainwindowoptions());
    if (sso)
        window.focus("-signin-");
    // With the user name given, typing starts where the person has something to type.
    if (!sso && !group->user.empty())
        window.focus("-password-");
    for (;;) {
        Event ev = window.read();
        if (ev.name == "-group-") {
            const std::string &picked = ev.values["-group-"];
            if (picked != G.current_hostset && G.hosts.contains(picked)) {
                G.current_hostset = picked;
                window.close();
                return LoginOutcome::SwitchGroup;
            }
            continue;
        }
        if (ev.name == "Cancel" || ev.name == EV_CLOSED) {
            window.close();
            return LoginOutcome::Left;
        }
        if (ev.name == "Password Reset") {
            // The command comes from the configuration, which the administrator controls: running it
            // through the shell is the feature. Nothing the user typed goes into it.
            ShellResult r = runshell(*group->pwresetcmd);
            if (!r.ok())
                //: {error} says how the configured command failed, naming it; shown as it is.
                win_popup_button(
                    fill(translate("Login", "Unable to open password reset command.\n\nError Info:\n{error}"),
                         {{"error", shellfailuretext(*group->pwresetcmd, r)}}),
                    "OK");
            continue;
        }
        if (sso && (ev.name == "-signin-" || isreturnevent(ev.name))) {
            if (signin(*group)) {
                window.close();
                return LoginOutcome::LoggedIn;
            }
            continue;
        }
        if (!sso && isloginevent(ev.name)) {
            std::optional<std::string> totp;
            if (hastotp && !ev.values["-totp-"].empty())
                totp = ev.values["-totp-"];
            if (authenticate(*group, ev.values["-username-"], ev.values["-password-"], totp)) {
                window.close();
                return LoginOutcome::LoggedIn;
            }
        }
    }
}

} // namespace kelmora
