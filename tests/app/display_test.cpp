/*
 * Checks choosedisplay, which receives its two sources of information as callbacks: one looks up
 * an environment variable, the other says whether the plug-in is there. The tests answer both
 * themselves, so the results do not depend on the session or the Qt installation of the machine
 * running them. The first test compares platform, fatal flag and message for a table of
 * environments. Both tests also count how often the plug-in question is asked.
 */
#include "app/display.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// What Kelmora does about Qt's platform before Qt starts, for each environment and whether Qt's Wayland plug-in
// is installed: nothing (Qt decides), X11 through Xwayland with a note, or a plain message and the end.
TEST(DisplayChoice, WaylandWithoutItsPluginFallsBackToXwaylandOrSaysWhatToInstall) {
    enum Outcome { Nothing, Xwayland, Fatal };
    struct Case {
        const char *name;
        // A name missing from the map reads as an unset variable, while an entry with "" is set
        // but empty. The rows with an empty DISPLAY or WAYLAND_DISPLAY expect the empty value to
        // count as no display.
        std::map<std::string, std::string> env;
        bool plugin;
        Outcome outcome;
    };
    const Case cases[] = {
        {"X11 session", {{"DISPLAY", ":0"}}, false, Nothing},
        {"Wayland with the plug-in", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, Nothing},
        {"Wayland display, Xwayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false, Xwayland},
        {"Wayland session type only", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, false, Xwayland},
        {"Wayland named, Xwayland", {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false, Xwayland},
        {"wayland-egl named", {{"QT_QPA_PLATFORM", "wayland-egl"}}, false, Fatal},
        {"Wayland, no X display", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, Fatal},
        {"empty DISPLAY is none", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, false, Fatal},
        {"xcb named in a Wayland session", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false, Nothing},
        {"offscreen named", {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "w"}}, false, Nothing},
        {"a list is Qt's own fallback", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, false, Nothing},
        {"X11 session type", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, Nothing},
        {"empty WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, false, Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        const DisplayChoice d = choosedisplay(
            [&](const char *name) {
                auto it = c.env.find(name);
                // The pointer refers to the string held in the table, which outlives the call, so
                // it stays valid after this lambda returns.
                return it == c.env.end() ? nullptr : it->second.c_str();
            },
            [&] {
                ++asked;
                return c.plugin;
            });
        switch (c.outcome) {
        case Nothing:
            EXPECT_FALSE(d.platform);
            EXPECT_FALSE(d.fatal);
            EXPECT_EQ(d.message, "");
            break;
        case Xwayland:
            // A platform together with fatal being false means the program goes on; the message is
            // then only a note.
            EXPECT_EQ(d.platform, "xcb");
            EXPECT_FALSE(d.fatal);
            EXPECT_NE(d.message.find("qt6-wayland"), std::string::npos) << d.message;
            break;
        case Fatal:
            EXPECT_FALSE(d.platform);
            EXPECT_TRUE(d.fatal);
            EXPECT_NE(d.message.find("Install the package qt6-wayland"), std::string::npos) << d.message;
            break;
        }
        // Zero is allowed, since some environments settle the choice without the plug-in, but
        // asking twice would repeat the lookup.
        EXPECT_LE(asked, 1);
    }
}

// Outside Wayland the plug-in folders are not even looked at (start-up time).
TEST(DisplayChoice, PluginLookedForOnlyWhenWaylandWouldBeTried) {
    int asked = 0;
    // Only DISPLAY is set here, so nothing points to Wayland.
    choosedisplay([](const char *name) { return std::string(name) == "DISPLAY" ? ":0" : nullptr; },
                  [&] {
                      ++asked;
                      return false;
                  });
    // Stricter than the limit of one in the table test: here the question must not be asked at
    // all.
    EXPECT_EQ(asked, 0);
}

} // namespace
} // namespace kelmora
