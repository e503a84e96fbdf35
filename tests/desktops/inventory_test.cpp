/*
 * Checks which guests offeredguests keeps from a cluster's node and guest lists, and in what form
 * it returns them. The shared NODES and GUESTS are constant; the template and id tests build small
 * lists of their own. The helper ids reduces a result to its vmids, so one comparison covers both
 * choice and order. The last argument of offeredguests switches from whole records to summaries.
 */
#include "desktops/inventory.h"

#include "testsupport.h"

namespace kelmora {
namespace {

const Json NODES = Json::parse(R"([
  {"id":"node/pve1","node":"pve1","type":"node","status":"online"},
  {"id":"node/pve2","node":"pve2","type":"node","status":"offline"},
  {"id":"node/pve3","node":"pve3","type":"node","status":"online"}])");

// Of these, 101 falls out because pve2 is offline, though the guest itself is running, and 102
// because it is a template. Placing 1000 ahead of 103 would expose a sort by id.
const Json GUESTS = Json::parse(R"([
  {"vmid":100,"name":"a","node":"pve1","type":"qemu","status":"running","template":0},
  {"vmid":1000,"name":"b","node":"pve3","type":"lxc","status":"stopped","template":0,"lock":"backup"},
  {"vmid":101,"name":"c","node":"pve2","type":"qemu","status":"running","template":0},
  {"vmid":102,"name":"tpl","node":"pve1","type":"qemu","status":"stopped","template":1},
  {"vmid":103,"node":"pve1","type":"qemu","status":"unknown"},
  {"vmid":104,"name":"d","node":"pve1","type":"qemu","status":"paused","template":0}])");

std::vector<int> ids(const Json &list) {
    std::vector<int> out;
    for (const auto &g : list)
        out.push_back(g["vmid"].get<int>());
    return out;
}

TEST(Inventory, FiltersByNodeTemplateAndKindInClusterOrder) {
    struct Case {
        std::string guest_type;
        std::vector<int> expected;
    } cases[] = {
        {"both", {100, 1000, 103, 104}}, {"qemu", {100, 103, 104}}, {"lxc", {1000}}, {"QEMU", {}}, {"vm", {}},
    };
    // The kind is matched exactly: QEMU in capitals gives an empty list, not a fallback to both.
    // The summary flag must not affect the choice, hence the same expected ids twice.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.guest_type);
        EXPECT_EQ(ids(offeredguests(NODES, GUESTS, c.guest_type, false)), c.expected);
        EXPECT_EQ(ids(offeredguests(NODES, GUESTS, c.guest_type, true)), c.expected);
    }
}

TEST(Inventory, WholeRecordsPassThroughAndSummariesHoldThreeFields) {
    Json whole = offeredguests(NODES, GUESTS, "both", false);
    EXPECT_EQ(whole[1], GUESTS[1]); // lock and every other field untouched
    Json summary = offeredguests(NODES, GUESTS, "both", true);
    EXPECT_EQ(summary[0], (Json{{"vmid", 100}, {"name", "a"}, {"node", "pve1"}}));
    EXPECT_TRUE(summary[0]["vmid"].is_number());
    EXPECT_EQ(summary[0].size(), 3u);
    EXPECT_TRUE(summary[2]["name"].is_null()); // a guest without status data has no name yet
}

TEST(Inventory, NoOnlineNodeGivesAnEmptyList) {
    Json offline = Json::parse(R"([{"node":"pve1","status":"offline"},{"node":"pve3","status":"Online"}])");
    EXPECT_TRUE(offeredguests(offline, GUESTS, "both", false).empty());
    // A null Json also reports empty, so the type is checked as well.
    EXPECT_TRUE(offeredguests(offline, GUESTS, "both", true).is_array());
}

TEST(Inventory, TemplateFieldCountsOnlyWhenSet) {
    Json nodes = Json::parse(R"([{"node":"n","status":"online"}])");
    Json guests = Json::parse(R"([{"vmid":1,"node":"n","type":"qemu","template":0},
        {"vmid":2,"node":"n","type":"qemu"}, {"vmid":3,"node":"n","type":"qemu","template":1},
        {"vmid":4,"node":"n","type":"qemu","template":""}, {"vmid":5,"node":"n","type":"qemu","template":"1"},
        {"vmid":6,"node":"n","type":"qemu","template":true}])");
    // Zero, an absent field and empty text count as unset; 1, "1" and true mark a template, which
    // drops 3, 5 and 6.
    EXPECT_EQ(ids(offeredguests(nodes, guests, "both", false)), (std::vector<int>{1, 2, 4}));
}

// An id that is no whole number in range would be rounded or cut on its way into a key or a path.
TEST(Inventory, OnlyGuestsWithAWholeVmidInRangeAreOffered) {
    const Json nodes = Json::parse(R"([{"node":"n","status":"online"}])");
    // 999999999 is the largest id accepted, 1000000000 is already refused. 100.0 is refused
    // although its value is whole, since JSON parsing stores it as floating point.
    struct Case {
        const char *vmid; // JSON text
        bool offered;
    } cases[] = {
        {"100", true},
        {"0", true},
        {"999999999", true},
        {"1e300", false},
        {"-1e300", false},
        {"100.5", false},
        {"100.0", false},
        {"-1", false},
        {"1000000000", false},
        {"18446744073709551615", false},
        {"-9223372036854775808", false},
        {"\"100\"", false},
        {"\"17|5\"", false},
        {"null", false},
        {"true", false},
        {"[100]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vmid);
        // The text is inserted as it stands, so 100 becomes a number while "100" with its quotes
        // becomes a string.
        const Json guests = Json::parse(std::string(R"([{"node":"n","type":"qemu","vmid":)") + c.vmid + "}]");
        EXPECT_EQ(offeredguests(nodes, guests, "both", false).size(), c.offered ? 1u : 0u);
        EXPECT_EQ(offeredguests(nodes, guests, "both", true).size(), c.offered ? 1u : 0u);
        // guestvmid has to agree with the filter: no value here means the guest is not offered.
        EXPECT_EQ(guestvmid(guests[0]).has_value(), c.offered);
    }
    const Json noid = Json::parse(R"([{"node":"n","type":"qemu","name":"no id"}])");
    EXPECT_TRUE(offeredguests(nodes, noid, "both", false).empty());
}

} // namespace
} // namespace kelmora
