// Configuration files: a named file, the fixed places in their order, unreadable and undecodable files;
// and the decoding rules shared with downloads.
#include "config/sources.h"

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "base/settings.h"
#include "config/loadconfig.h"
#include "testsupport.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// Heads the messages about a location that does not exist or yields no configuration. A file whose
// bytes are read but fail to decode or parse is told under another heading, "Unable to read
// configuration file:".
const std::string unreadable = "Unable to read supplied configuration:\n";
// What empty input is told as. At a fixed place a directory, a FIFO or a file without read
// permission reads as empty, so it ends in this message too.
const std::string nogeneral = unreadable + "No `General` section defined!";

// Gives a configuration that loads: the title tells a test which file was read, and the single
// host shows that G.hosts was filled.
std::string minimal(const std::string &title) {
    return "[General]\ntitle = " + title + "\n[Authentication]\n[Hosts]\nh = 8006\n";
}

// Keeps the fixed places inside a temporary tree, so that a configuration on the building machine
// can neither help nor spoil a test.
class FileSource : public test::Fresh {
  protected:
    QTemporaryDir tmp;
    std::string root;
    std::vector<std::string> places;
    // Holds what the latest load() told. A test that calls loadintog() itself has to clear it
    // first.
    std::vector<std::string> messages;

    void SetUp() override {
        test::Fresh::SetUp();
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        places = posixplaces(root + "/home");
        // The rfind() call is a prefix test. With a root of /tmp/x, the home place already starts
        // with /tmp/x and stays, while /etc/kelmora/kelmora.ini becomes
        // /tmp/x/etc/kelmora/kelmora.ini.
        for (auto &p : places)
            if (p[0] == '/' && p.rfind(root, 0) != 0)
                p = root + p; // /etc/... and /usr/local/... inside the temporary tree
        // The lambda holds a pointer to this fixture, so it must not be called once the fixture is
        // gone; TearDown() resets the hooks before that.
        loaderhooks().places = [this] { return places; };
    }
    void TearDown() override {
        resetloaderhooks();
        test::Fresh::TearDown();
    }
    // Replaces earlier content at the path. Binary mode matters to the cases that depend on exact
    // bytes, such as lone CRs or a byte-order mark.
    void write(const std::string &path, const std::string &bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    bool load(const std::optional<std::string> &location) {
        messages.clear();
        return test::loadintog(test::filerequest(location), messages);
    }
};

TEST_F(FileSource, PosixPlacesInOrder) {
    EXPECT_EQ(posixplaces("/home/u"),
              (std::vector<std::string>{"/home/u/.config/Kelmora/kelmora.ini", "/etc/kelmora/kelmora.ini",
                                        "/usr/local/etc/kelmora/kelmora.ini"}));
    EXPECT_EQ(places[1], root + "/etc/kelmora/kelmora.ini");
}

// The file at place 1 is a decoy: were it read, the title would be "from place 1". The symbolic
// link shows that links to a file are followed.
TEST_F(FileSource, NamedFileIsReadAndPlacesAreNot) {
    write(places[0], minimal("from place 1"));
    write(root + "/named.ini", minimal("named"));
    fs::create_symlink(root + "/named.ini", root + "/link.ini");
    for (const char *name : {"/named.ini", "/link.ini"}) {
        SCOPED_TRACE(name);
        // Without this the title left by the first name would satisfy the check for the second.
        resetsettings();
        ASSERT_TRUE(load(root + name));
        EXPECT_EQ(G.title, "named");
        EXPECT_TRUE(messages.empty());
    }
}

// A directory given by name counts as missing, whereas one found at a fixed place is taken and
// reads as empty.
TEST_F(FileSource, NamedLocationThatIsNoFile) {
    fs::create_directories(root + "/adir");
    for (const std::string &name : {root + "/adir", root + "/missing.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(load(name));
        EXPECT_EQ(messages, (std::vector<std::string>{unreadable + name + " does not exist!"}));
    }
}

// Existence alone picks the place. Once one is picked, bad content there ends the load, and later
// places are not tried.
TEST_F(FileSource, FixedPlacesFirstExistingWins) {
    // Position 18 in the UTF-8 case is a byte offset from zero: "[General]" and its line break
    // take 10 bytes and "title = " takes 8, so 0xFF comes next. The oversized file has 4194304
    // filler bytes on top of a valid configuration, which puts it just over the limit.
    struct {
        const char *what;
        std::function<void()> prepare;
        bool ok;
        std::string result; // G.title, or the message
    } cases[] = {
        {"nothing anywhere", [] {}, false, "Unable to read supplied configuration from any location!"},
        {"places 1 and 3: only 1 is read",
         [&] {
             write(places[0], minimal("one"));
             write(places[2], minimal("three"));
         },
         true, "one"},
        {"place 3 alone", [&] { write(places[2], minimal("three")); }, true, "three"},
        {"a directory at place 1 hides a file at place 2",
         [&] {
             // This makes the .ini path itself a directory, not merely its parent.
             fs::create_directories(places[0]);
             write(places[1], minimal("two"));
         },
         false, nogeneral},
        {"an empty file", [&] { write(places[1], ""); }, false, nogeneral},
        // Nobody writes the FIFO: reading it as a file would hold the start for ever.
        {"a FIFO at place 1 reads as empty and hides place 2",
         [&] {
             // mkfifo() creates no parent directories, so they have to be there first.
             fs::create_directories(fs::path(places[0]).parent_path());
             ASSERT_EQ(::mkfifo(places[0].c_str(), 0600), 0);
             write(places[1], minimal("two"));
         },
         false, nogeneral},
        {"a file over 4 MiB", [&] { write(places[0], minimal("big") + std::string(4u << 20, '#')); }, false,
         "Unable to read configuration file:\nOSError: the file is larger than 4194304 bytes (4 MiB)"},
        {"a byte-order mark", [&] { write(places[0], "\xEF\xBB\xBF" + minimal("bom")); }, false,
         "Unable to read configuration file:\nMissingSectionHeaderError: line 1: text before the first section "
         "header"},
        {"bytes that are no UTF-8", [&] { write(places[0], "[General]\ntitle = \xFF\n"); }, false,
         "Unable to read configuration file:\nUnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in "
         "position 18"},
        {"a lone CR ends lines", [&] { write(places[0], "[General]\rtitle = cr\r[Authentication]\r[Hosts]\r"); }, true,
         "cr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A file, directory or FIFO left by the previous case could win over the one prepared
        // next, so all three trees are cleared.
        fs::remove_all(root + "/home");
        fs::remove_all(root + "/etc");
        fs::remove_all(root + "/usr");
        resetsettings();
        c.prepare();
        // No location and an empty one both mean the fixed places, so each case is loaded both
        // ways.
        for (const std::optional<std::string> &location :
             {std::optional<std::string>(), std::optional<std::string>("")}) {
            EXPECT_EQ(load(location), c.ok);
            if (c.ok) {
                EXPECT_TRUE(messages.empty());
                EXPECT_EQ(G.title, c.result);
            } else {
                EXPECT_EQ(messages, std::vector<std::string>{c.result});
            }
        }
    }
}

// The file exists, so place 1 is picked, and the refused read is told as a missing section, not as
// a permission error.
TEST_F(FileSource, UnreadableFileReadsAsEmpty) {
    write(places[0], minimal("secret"));
    fs::permissions(places[0], fs::perms::none);
    // Root reads every file: act as an ordinary user for the load, with the tree open to it.
    const bool root = geteuid() == 0;
    // Here root is the local flag, which hides the fixture's path of the same name. The loop
    // climbs from the file to "/", where a path is its own parent, and adds search permission on
    // the way. Without it the other user might not reach the file at all, which is a different
    // case from a file that refuses reading.
    if (root) {
        for (fs::path p = places[0]; p.has_parent_path() && p.parent_path() != p; p = p.parent_path())
            fs::permissions(p.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
        ASSERT_EQ(seteuid(65534), 0);
    }
    // The result is kept and checked only after the switch back, so that the checks and the
    // clean-up run with the original rights.
    const bool ok = load(std::nullopt);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(messages, std::vector<std::string>{nogeneral});
}

// A load is all or nothing: the valid title stands before the bad kiosk value, yet it does not
// reach G.
TEST_F(FileSource, FailedLoadLeavesSettingsAlone) {
    G.vvcmd = "remote-viewer";
    write(places[0], "[General]\ntitle = changed\nkiosk = sometimes\n[Authentication]\n[Hosts]\n");
    EXPECT_FALSE(load(std::nullopt));
    EXPECT_EQ(G.title, "VDI Login");
    EXPECT_TRUE(G.hosts.empty());
    write(places[0], minimal("changed"));
    // Settings are not reset in between, so this also shows that a load leaves alone what the file
    // does not mention.
    ASSERT_TRUE(load(std::nullopt));
    EXPECT_EQ(G.title, "changed");
    EXPECT_EQ(G.vvcmd, "remote-viewer"); // set before loading, kept
    EXPECT_EQ(G.hosts.size(), 1u);
}

// The request is built by hand because its type is "http". An empty location is refused just like
// an absent one.
TEST_F(FileSource, HttpWithoutUrl) {
    for (const std::optional<std::string> &location : {std::optional<std::string>(), std::optional<std::string>("")}) {
        messages.clear();
        ConfigRequest r;
        r.location = location;
        r.type = "http";
        EXPECT_FALSE(test::loadintog(r, messages));
        EXPECT_EQ(messages, std::vector<std::string>{
                                "--config_type http defined, yet no URL provided in --config_location parameter!"});
    }
}

TEST(Decoding, BodiesByContentType) {
    // ASCII in UTF-16LE; a large body is decoded in pieces of 64 KiB, and a surrogate pair may straddle two.
    auto utf16le = [](const std::string &ascii) {
        // Little-endian order puts the low byte first, so an ASCII character is followed by a zero
        // byte.
        std::string out;
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    // The surrogates are D83D and DE00, low byte first. The length is given because the third byte
    // is zero and would end a C string.
    const std::string emoji16le("\x3D\xD8\x00\xDE", 4); // U+1F600
    // For the straddling case, 32767 characters take 65534 bytes; the high surrogate fills the
    // last two bytes of the first 64 KiB and the low one opens the next piece. Literals such as
    // "\xC3\x9C" "ber" are split because "be" would be read as more hex digits.
    struct {
        const char *contenttype;
        std::string body, text;
    } cases[] = {
        {"text/plain; charset=utf-8",
         "\xC3\x9C"
         "ber",
         "\u00dcber"},
        {"text/plain; charset=\"UTF-8\"", "\xC3\x9C", "\u00dc"},
        {"text/plain;charset=ISO-8859-1", "\xDC", "\u00dc"},
        {"text/plain",
         "\xDC"
         "ber",
         "\u00dcber"}, // a text type without charset is ISO-8859-1
        {"TEXT/HTML", "\xE9", "\u00e9"},
        {"application/octet-stream", "\xC3\xA9\xFF", "\u00e9\ufffd"},
        {"", "\xC3\xA9", "\u00e9"}, // no Content-Type: UTF-8
        {"text/plain; charset=no-such-charset", "\xC3\xA9", "\u00e9"},
        {"text/plain; charset=us-ascii", "a\xE9", "a\ufffd"},
        {"text/plain; charset=utf-16le", std::string("[\0G\0]\0", 6), "[G]"},
        {"text/plain; charset=utf-16le", utf16le(std::string(32767, 'x')) + emoji16le + utf16le("y"),
         std::string(32767, 'x') + "\U0001F600y"},
        {"text/plain; charset=utf-16le", utf16le(std::string(70000, 'x')) + emoji16le,
         std::string(70000, 'x') + "\U0001F600"},
        {"text/plain; charset=utf-8", "\xEF\xBB\xBF[G]", "\ufeff[G]"}, // a BOM stays and is rejected later
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contenttype);
        EXPECT_EQ(decodebody(c.body, c.contenttype), c.text);
    }
}

TEST(Decoding, Utf8ReplacementAndLatin1) {
    // E2 82 is a valid beginning that breaks off, hence one replacement. In the surrogate,
    // overlong and out-of-range cases the second byte may not follow the first, so the bytes are
    // replaced singly.
    struct {
        std::string bytes, lossy;
    } cases[] = {
        {"a\xE2\x82x", "a\ufffdx"},             // a cut sequence is one replacement
        {"\xED\xA0\x80", "\ufffd\ufffd\ufffd"}, // an encoded surrogate: each byte
        {"\xC0\xAF", "\ufffd\ufffd"},           // overlong
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\xF4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"}, // beyond U+10FFFF
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeutf8lossy(c.bytes), c.lossy);
        // Strict decoding must succeed exactly where lossy decoding changes nothing, so one table
        // serves both.
        EXPECT_EQ(bool(decodeutf8strict(c.bytes)), c.bytes == c.lossy);
    }
    EXPECT_EQ(utf8tolatin1("j\u00fcrgen \u00ff"), "j\xFCrgen \xFF");
    // Latin-1 ends at U+00FF, so the euro sign has no byte there. The next check fails for another
    // reason: its input is not UTF-8.
    EXPECT_FALSE(utf8tolatin1("\u20ac"));
    EXPECT_FALSE(utf8tolatin1("\xFF"));
}

} // namespace
} // namespace kelmora
