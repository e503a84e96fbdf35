// The interface in each shipped language: real windows and message boxes built with the compiled catalogue, set
// against the same windows in English.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/settings.h"
#include "base/tr.h"
#include "cluster/simcluster.h"
#include "config/schema.h"
#include "desktops/actions.h"
#include "desktops/viewer.h"
#include "platform/clock.h"
#include "screens/actions.h"
#include "screens/common.h"
#include "screens/loginwindow.h"
#include "screens/vmwindow.h"
#include "testsupport.h"
#include "ui/popups.h"
#include "ui/translations.h"
#include "uidriver.h"

namespace kelmora {
namespace {

// Runs the same window or message code twice, first without a catalogue and then with one loaded,
// and compares the two results. The catalogue and the settings in G are shared by the whole
// process, so the fixtures clear the catalogue around each test, and the English side must be
// collected before load() is called. Translated holds the comparison of whole windows;
// TranslatedFlow adds a simulated cluster with an open session for popups, message boxes and the
// login. The tests at the end need no fixture: they check with tables how a language is picked
// from the environment and matched to a catalogue.
const std::vector<std::string> qmdirs{KELMORA_QM_DIR};

// What a window shows, in the order of its widgets: (is a button, text); a drop-down's entries count as texts.
std::vector<std::pair<bool, std::string>> shown(Window &w) {
    // The same layout gives its widgets in the same order each time, which lets comparewindows
    // pair two results by index. Labels without text are skipped, so a label that is empty in one
    // language only shows up as a different count.
    std::vector<std::pair<bool, std::string>> out;
    for (QWidget *child : w.widget()->findChildren<QWidget *>()) {
        if (auto *l = qobject_cast<QLabel *>(child); l && !l->text().isEmpty())
            out.emplace_back(false, l->text().toStdString());
        else if (auto *b = qobject_cast<QPushButton *>(child))
            out.emplace_back(true, b->text().toStdString());
        else if (auto *c = qobject_cast<QComboBox *>(child))
            for (int i = 0; i < c->count(); ++i)
                out.emplace_back(false, c->itemText(i).toStdString());
    }
    return out;
}

// Adds a line break after each label, empty ones included; a box with a single label therefore
// gives its text plus one "\n", which the message box test compares exactly.
std::string labeltext(Window &w) {
    std::string all;
    for (QLabel *l : w.widget()->findChildren<QLabel *>())
        all += l->text().toStdString() + "\n";
    return all;
}

// Texts that are the same word in the language.
bool sameword(const std::string &language, const std::string &english) {
    // "OK" is decided here for every language: Spanish has "Aceptar", the others keep "OK". The
    // password rule below is then reached only by other texts, so "Password" may stay in "it" but
    // must change in "de".
    if (english == "OK")
        return language != "es";
    return language == "it" && english == "Password";
}

// Without a lock the record has no "lock" key at all, because a lock that is present but empty
// counts as a lock of its own.
Json guest(int vmid, const std::string &name, const std::string &status, std::optional<std::string> lock = {}) {
    Json g{{"vmid", vmid}, {"name", name}, {"node", "pve1"}, {"type", "qemu"}, {"status", status}};
    if (lock)
        g["lock"] = *lock;
    return g;
}

// The parameter is a catalogue name such as "de" or "pt_BR"; it is also what sameword() takes as
// the language.
class Translated : public test::Fresh, public ::testing::WithParamInterface<std::string> {
  protected:
    // The catalogue is dropped after the base set-up, so that the first pass of each test sees the
    // texts as written in the source.
    void SetUp() override {
        test::Fresh::SetUp();
        unloadtranslations();
    }
    // Undone in the reverse order of SetUp, so that no language reaches the next test in this
    // process.
    void TearDown() override {
        unloadtranslations();
        test::Fresh::TearDown();
    }
    // Asks for "pt_BR.UTF-8", say, and must get "pt_BR" back: the codeset is ignored and the
    // catalogue was really found. Void, as ASSERT_EQ requires of the function it stands in.
    void load() { ASSERT_EQ(loadtranslations({GetParam() + ".UTF-8"}, qmdirs), GetParam()); }

    // Every text of the window made by `make`, in English and then in the language: each text of ours is
    // translated, and a label showing one of `outside` (the configured title, a desktop's name) is not.
    void comparewindows(const std::function<std::unique_ptr<Window>()> &make, const std::set<std::string> &outside,
                        const std::vector<std::string> &kept = {}) {
        std::vector<std::pair<bool, std::string>> english, translated;
        std::string title;
        {
            // The English window lives only in this block, so it is gone before the catalogue is
            // loaded and the second window is built from nothing.
            auto w = make();
            english = shown(*w);
            title = w->widget()->windowTitle().toStdString();
        }
        load();
        auto w = make();
        translated = shown(*w);
        EXPECT_EQ(w->widget()->windowTitle().toStdString(), title) << "the configured title is never translated";
        // Has to stop the comparison here: the loop below indexes both lists by the English size.
        ASSERT_EQ(english.size(), translated.size());
        for (std::size_t i = 0; i < english.size(); ++i) {
            const auto &[button, text] = english[i];
            const std::string &now = translated[i].second;
            // Only labels and drop-down entries can be outside texts. With a desktop named
            // "Connect", the label must stay "Connect" while the button of the same text must
            // change.
            if (!button && outside.contains(text)) {
                EXPECT_EQ(now, text) << "a text from outside was translated";
            } else if (!sameword(GetParam(), text)) {
                EXPECT_NE(now, text) << "left in English";
            }
            // An empty translation differs from the English and would pass the check above, so it
            // is caught separately.
            EXPECT_FALSE(now.empty()) << text;
        }
        // The values in kept are looked for in the joined text because they may stand inside a
        // translated sentence, as a lock's name does after the word for the state.
        const std::string all = [&] {
            std::string s;
            for (const auto &[b, t] : translated)
                s += t + "\n";
            return s;
        }();
        for (const std::string &value : kept)
            EXPECT_NE(all.find(value), std::string::npos) << value << " is not shown in:\n" << all;
    }
};

TEST_P(Translated, LoginWindowEveryTextButTheTitleAndTheGroupNames) {
    G.title = "Log In"; // a configured title that happens to be a text of ours stays as written
    G.hosts.set("office", HostGroup{});
    HostGroup lab;
    lab.totp = true;
    lab.pwresetcmd = "passwd-reset";
    G.hosts.set("lab", lab);
    G.current_hostset = "lab";
    // The names are given twice for a reason: the first set only says that they must not change if
    // they appear, the second list demands that they do appear. "Log In" as the title label stays,
    // as the button it must change.
    comparewindows([] { return std::make_unique<Window>(setmainlayout(), mainwindowoptions()); },
                   {"Log In", "office", "lab"}, {"office", "lab"});
}

TEST_P(Translated, DesktopListEveryTextButTitleNamesAndLocks) {
    G.title = "Desktops";
    G.show_reset = true;
    // A desktop named like a button, and the states of every kind; a lock's name comes from the cluster.
    const Json records =
        Json::array({guest(4711, "Connect", "running"), guest(4712, "desk-b", "stopped"),
                     guest(4713, "desk-c", "running", "backup"), guest(4714, "desk-d", "running", "suspended"),
                     guest(4715, "desk-e", "running", "suspending")});
    // The five records give the states running, stopped, backup, starting (from "suspended") and
    // suspending. "backup" is not among the outside texts, since its label also holds the word for
    // the state, which must change.
    comparewindows([&] { return std::make_unique<Window>(setvmlayout(records), mainwindowoptions()); },
                   {"Desktops", "Connect", "desk-b", "desk-c", "desk-d", "desk-e"}, {"backup"});
}

// Message texts with the values they carry: translated, every value still there, the same line breaks.
TEST_P(Translated, MessagesKeepTheirValuesAndLineBreaks) {
    // The two kinds differ in the prefix the message gives them: "ResourceException: " for this
    // one, "ConnectionError: " for the next. Each case adds the step that failed with during().
    const Failure refused = Failure(FailureKind::Resource, "no spice port on pve-node7.example", 500);
    const Failure unreachable(FailureKind::Connection, "Failed to connect to pve-node7.example port 8006");
    // make is a function and not a finished string, because each message is composed once before
    // the catalogue is loaded and once after.
    struct Case {
        const char *name;
        std::function<std::string()> make;
        std::vector<std::string> values;
    } cases[] = {
        {"stop task",
         [] { return *actionmessage(Failure(FailureKind::TaskFailed, "x").during(Step::Stop), "4711", "rv"); },
         {}},
        {"start task",
         [] { return *actionmessage(Failure(FailureKind::TaskFailed, "x").during(Step::Start), "4711", "rv"); },
         {}},
        {"start request",
         [&] { return *actionmessage(unreachable.during(Step::Start), "4711", "rv"); },
         {"ConnectionError: Failed to connect to pve-node7.example port 8006"}},
        {"stop request",
         [&] { return *actionmessage(refused.during(Step::Stop), "4711", "rv"); },
         {"ResourceException: no spice port on pve-node7.example"}},
        {"ticket refused",
         [&] { return *actionmessage(refused.during(Step::Ticket), "4711", "rv"); },
         {"4711", "ResourceException: no spice port on pve-node7.example", "SPICE"}},
        {"proxy unreachable",
         [&] { return *actionmessage(unreachable.during(Step::Display), "4711", "rv"); },
         {"4711", "pve-node7.example port 8006"}},
        {"viewer",
         [] {
             // The braces belong to the viewer's command. They must come out as "{x}" and not be
             // taken for a placeholder of the message.
             return *actionmessage(Failure(FailureKind::Program, "No such file").during(Step::Viewer), "4711",
                                   "/opt/rv {x}");
         },
         {"/opt/rv {x}", "No such file"}},
        {"status",
         [&] { return *actionmessage(unreachable.during(Step::Status), "4711", "rv"); },
         {"4711", "pve-node7.example"}},
        {"viewer missing", [] { return missingviewermessage(); }, {"apt install virt-viewer"}},
        {"bad value",
         [] { return malformedmessage("Hosts.lab", "hostpool", "{name}", configfailure("ValueError", "bad")); },
         {"{name}", "`hostpool`", "`Hosts.lab`", "ValueError: bad"}},
        {"hidden value",
         [] { return malformedmessage("Hosts.lab", "token_value", "s3cret", configfailure("ValueError", "bad")); },
         {"`token_value`", "`Hosts.lab`", "ValueError"}},
        {"countdown", [] { return countdowntext(2.5); }, {"3"}},
        {"state", [] { return statetext("running"); }, {}},
        {"lock", [] { return statetext("migrate"); }, {"migrate"}},
        {"missing file",
         [] {
             // Loads the settings again on each call and takes the last message reported. With
             // none it returns an empty string, which would be equal in both passes and fail the
             // comparison.
             std::vector<std::string> messages;
             EXPECT_FALSE(test::loadintog(test::filerequest("/nonexistent/pve-node7/kelmora.ini"), messages));
             return messages.empty() ? std::string() : messages.back();
         },
         {"/nonexistent/pve-node7/kelmora.ini"}},
    };
    // All English messages are made before load(), and are matched to their cases by index
    // afterwards.
    std::vector<std::string> english;
    for (const auto &c : cases)
        english.push_back(c.make());
    load();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string now = cases[i].make();
        EXPECT_NE(now, english[i]);
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), std::count(english[i].begin(), english[i].end(), '\n'))
            << now;
        // Values must survive in the form the message gives them: a countdown of 2.5 has to show
        // "3" in each language.
        for (const std::string &v : cases[i].values)
            EXPECT_NE(now.find(v), std::string::npos) << v << " lost in: " << now;
        // A message without a brace in English must have none in translation. Where the English
        // has one, it comes from a value such as "{name}", and the expected side becomes the same
        // search, so the check holds by itself.
        EXPECT_EQ(now.find("{"), english[i].find("{") == std::string::npos ? std::string::npos : now.find("{"))
            << "a placeholder was left unfilled: " << now;
    }
}

class TranslatedFlow : public Translated {
  protected:
    void SetUp() override {
        Translated::SetUp();
        auto sc = test::smallcluster();
        // A connect to a stopped guest starts it first, which is what gives the popup test its two
        // texts, one for starting and one for connecting.
        sc.guests[1].status = "stopped";
        cluster = std::make_unique<test::SimHost>(sc);
        auto s = opensession("127.0.0.1", cluster->port, "kiosk@pve", anycertificate(),
                             test::token("desk", test::tokensecret));
        // Must come before the session is taken out of the result on the next line.
        ASSERT_TRUE(s) << s.failure.text;
        G.proxmox = *s;
        G.title = "Desktops";
        // Waits return at once, so waiting for the cluster costs the tests no time.
        clock().sleep = [](double) {};
    }
    // The session goes first, while the simulated host is still there; the host itself is
    // destroyed with the fixture, after TearDown.
    void TearDown() override {
        G.proxmox.reset();
        Translated::TearDown();
    }
    std::unique_ptr<test::SimHost> cluster;
};

// The status popups of a connect name the desktop in the language; the action still reaches the viewer.
TEST_P(TranslatedFlow, StatusPopupsOfAConnect) {
    load();
    std::vector<std::string> popups;
    ActionWindows windows;
    // Stands in for the popup window: it records the text and returns the function that would
    // close the popup, here one that does nothing.
    windows.status = [&](const std::string &text) {
        popups.push_back(text);
        return std::function<void()>([] {});
    };
    windows.debugwindow = [](const std::string &) {};
    ViewerSetup setup;
    // The command "true" reads nothing and ends at once with success, so the connect can run to
    // its end without a real viewer.
    setup.vvcmd = "true";
    auto done = vmaction(&*G.proxmox, "pve2", "101", "lxc", Action::Connect, setup, windows);
    ASSERT_TRUE(done) << done.failure.text;
    ASSERT_EQ(popups.size(), 2u);
    unloadtranslations();
    const std::vector<std::string> english{"Starting desk101...", "Connecting to desk101..."};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(popups[i], english[i]);
        EXPECT_NE(popups[i].find("desk101"), std::string::npos) << popups[i];
    }
}

// A real box: its text and its button in the language; the button still closes it under its English name.
TEST_P(TranslatedFlow, MessageBoxAndTheLineOnStandardOutput) {
    load();
    // No guest has this type, so the list comes out empty and showvms() shows the message box
    // instead of a window.
    G.guest_type = "none-such";
    std::string text, button;
    // Set up before showvms(), which returns only once the box is closed. The title is looked up
    // after load(), so it is the translated one; the button is still found by its English key
    // "OK".
    auto box = test::whenwindow(test::titled(translate("Message", "Message")), [&](Window &b) {
        text = labeltext(b);
        button = test::textof(b, "OK");
        test::click(b, "OK");
    });
    showvms();
    EXPECT_TRUE(box.matched());
    EXPECT_EQ(text,
              translate("DesktopList", "No desktop instances found, please consult with your system administrator") +
                  "\n");
    // The comparison above uses translate() on both sides and would also hold if the text had
    // stayed in English; this line rules that out.
    EXPECT_EQ(text.find("No desktop"), std::string::npos) << text;
    EXPECT_EQ(button, GetParam() == "es" ? "Aceptar" : "OK");

    // Standard output stays English for the administrators who search for it.
    cluster->sim.stop();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(offeredvms(false).has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the start of the line is fixed, up to the reason that follows the last colon; position
    // 0 means that nothing was printed before it.
    EXPECT_EQ(out.rfind("Encountered error when querying proxmox: ConnectionError: ", 0), 0u) << out;
}

// The login window in the language: a failed login's box names the host, and the buttons report their English
// names (Cancel ends the window as Left).
TEST_P(TranslatedFlow, LoginFailureBoxNamesTheHostAndCancelStillLeaves) {
    // The port is noted while the host runs; after the stop it leads to a refused connection,
    // which is the failure this test needs.
    const int port = cluster->port;
    cluster->sim.stop(); // nothing listens there any more
    HostGroup g;
    g.hostpool.push_back(HostPoolEntry{"127.0.0.1", port});
    g.verify_ssl = false;
    G.hosts.set("DEFAULT", g);
    G.current_hostset = "DEFAULT";
    load();
    std::string boxtext;
    // Declared outside the handler that fills it, so that the watch outlives that handler and can
    // be asked after loginwindow() has returned.
    std::optional<test::Watch> box;
    // The watch for the box is set inside this handler before "Log In" is clicked, as the click is
    // what leads to the box.
    auto login = test::whenwindow(test::having("-username-"), [&](Window &w) {
        test::typetext(w, "-username-", "alice");
        test::typetext(w, "-password-", "pw");
        // The box, not the status popup before it: both carry the popups' title.
        box = test::whenwindow(test::having("OK"), [&, win = &w](Window &b) {
            EXPECT_EQ(b.widget()->windowTitle().toStdString(), translate("Message", "Message"));
            boxtext = labeltext(b);
            test::click(b, "OK");
            // Cancel is pressed a little later, when this handler has returned and the box has had
            // time to close. The window is held by pointer, because the outer handler's parameter
            // no longer exists by then.
            QTimer::singleShot(50, [win] { test::click(*win, "Cancel"); });
        });
        test::click(w, "Log In");
    });
    EXPECT_EQ(loginwindow(), LoginOutcome::Left);
    ASSERT_TRUE(box && box->matched());
    EXPECT_EQ(boxtext.find("Unable to connect"), std::string::npos) << boxtext;
    EXPECT_NE(boxtext.find("127.0.0.1"), std::string::npos) << boxtext;
}

// The language becomes the end of the test name, where only letters, digits and underscores are
// allowed; "pt_BR" fits. A new language has to be added both here and in the list below.
INSTANTIATE_TEST_SUITE_P(Languages, Translated, ::testing::Values("de", "fr", "es", "it", "nl", "pl", "pt_BR"),
                         [](const auto &info) { return info.param; });
// A derived fixture is a test suite of its own and does not take over the languages given to
// Translated.
INSTANTIATE_TEST_SUITE_P(Languages, TranslatedFlow, ::testing::Values("de", "fr", "es", "it", "nl", "pl", "pt_BR"),
                         [](const auto &info) { return info.param; });

// Which languages the environment asks for, as gettext reads them.
TEST(UserLanguages, FromTheEnvironment) {
    // LC_ALL goes before LC_MESSAGES, and that before LANG; "C" or "POSIX" as the result gives no
    // language. In the last row the LANGUAGE list comes first, in its order, followed by the
    // locale without its "@euro": "pt_BR", "de", "fr_FR".
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> languages;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}}, // LANGUAGE counts only with a locale set
        {{{"LANG", "POSIX"}}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, {}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "pl_PL.UTF-8"}}, {"pl_PL"}},
        {{{"LANG", "fr_FR@euro"}, {"LANGUAGE", "pt_BR:de"}}, {"pt_BR", "de", "fr_FR"}},
    };
    for (const auto &c : cases) {
        // Answers like getenv, with null for a variable that is not set. The returned pointer
        // belongs to the map in the case, which outlives the call.
        auto env = [&](const char *name) -> const char * {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(userlanguages(env), c.languages) << testing::PrintToString(c.env);
    }
}

// The first shipped language wins; English, C or a language not shipped leave every text as written.
TEST(LoadTranslations, FirstShippedLanguageOrEnglish) {
    // An empty loaded means English. "de_AT" falls back to "de", but "pt_PT" does not fall back to
    // "pt_BR"; "en_GB" ahead of "de_DE" ends the search, while the unknown "xx_YY" is passed over.
    struct Case {
        std::vector<std::string> wanted;
        std::string loaded;
    } cases[] = {
        {{}, ""},
        {{"C"}, ""},
        {{"en_US"}, ""},
        {{"en_GB", "de_DE"}, ""},
        {{"xx_YY", "de_AT"}, "de"},
        {{"pt_BR"}, "pt_BR"},
        {{"pt_PT"}, ""},
        {{"fr_CA"}, "fr"},
        {{"tlh"}, ""},
    };
    // Nothing is unloaded between the rows, so their order matters: after "pt_BR" has been loaded,
    // the "pt_PT" row must bring the English text back.
    for (const auto &c : cases) {
        EXPECT_EQ(loadtranslations(c.wanted, qmdirs), c.loaded) << testing::PrintToString(c.wanted);
        if (c.loaded.empty()) {
            EXPECT_EQ(translate("Login", "Log In"), "Log In");
        } else {
            EXPECT_NE(translate("Login", "Log In"), "Log In");
        }
    }
    unloadtranslations();
    EXPECT_EQ(translate("Login", "Log In"), "Log In");
    // A shipped language gives nothing when the directory holds no catalogue.
    EXPECT_EQ(loadtranslations({"de_DE"}, {"/nonexistent"}), "");
}

} // namespace
} // namespace kelmora
