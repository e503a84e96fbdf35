// The note under the title while the configuration is the kept copy of a download that failed: in the login
// window and the desktop list, and nowhere without it.
#include <ctime>

#include "base/json.h"
#include "base/settings.h"
#include "config/keptconfig.h"
#include "screens/loginwindow.h"
#include "screens/vmwindow.h"
#include "testsupport.h"

namespace kelmora {
namespace {

using KeptNote = test::Fresh;

TEST_F(KeptNote, ShowsUnderTheTitleOfBothWindowsOnlyForAKeptCopy) {
    HostGroup g;
    G.hosts.set("DEFAULT", g);
    const Json vms =
        Json::array({Json{{"vmid", 100}, {"name", "desk"}, {"node", "pve1"}, {"status", "running"}, {"type", "qemu"}}});
    const std::string note = "Configuration from " + localminute(1'765'699'380) + ": the server could not be reached";
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept copy" : "downloaded");
        G.config_kept_from = kept ? std::optional<long long>(1'765'699'380) : std::nullopt;
        for (const Layout &l : {setmainlayout(), setvmlayout(vms)}) {
            ASSERT_GE(l.size(), 3u);
            EXPECT_EQ(l[0][0].text, "VDI Login");
            EXPECT_EQ(l[1][0].text == note, kept) << l[1][0].text;
        }
    }
    EXPECT_EQ(note.substr(0, 21), "Configuration from 20");
}

} // namespace
} // namespace kelmora
