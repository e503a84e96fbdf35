/*
 * Checks findonpath against a table of expected answers and, where /usr/bin/which can be run,
 * against what that program prints for the same name and search path. The fixture builds a
 * directory tree and makes its root the working directory, so empty and relative path elements
 * have known results. Both the working directory and PATH belong to the whole process; SetUp saves
 * them before any test changes them, and TearDown puts them back.
 */
#include "platform/pathsearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/shell.h"

namespace kelmora {
namespace {

// A tree of search-path elements, each with a different kind of "remote-viewer", and one in the directory
// the search runs from.
class PathSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        for (const char *sub : {"dir", "plain", "exec", "link", "dangling", "linkdir", "with space"})
            ASSERT_EQ(::mkdir((root + "/" + sub).c_str(), 0755), 0) << sub;
        ASSERT_EQ(::mkdir((root + "/dir/remote-viewer").c_str(), 0755), 0);
        file(root + "/plain/remote-viewer", 0644);
        file(root + "/exec/remote-viewer", 0755);
        file(root + "/with space/remote-viewer", 0755);
        file(root + "/remote-viewer", 0755);
        // A relative link target is resolved from the directory that holds the link, not from the
        // working directory: "../exec/remote-viewer" inside link leads to exec/remote-viewer under
        // the root.
        ASSERT_EQ(::symlink("../exec/remote-viewer", (root + "/link/remote-viewer").c_str()), 0);
        ASSERT_EQ(::symlink("../nowhere", (root + "/dangling/remote-viewer").c_str()), 0);
        ASSERT_EQ(::symlink("../dir/remote-viewer", (root + "/linkdir/remote-viewer").c_str()), 0);
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        oldcwd = here;
        ASSERT_EQ(::chdir(root.c_str()), 0);
        // oldpath stays empty when PATH was not set, which lets TearDown tell an unset PATH from
        // an empty one.
        if (const char *p = std::getenv("PATH"))
            oldpath = p;
    }
    void TearDown() override {
        // The working directory has to move out of the tree before dir is destroyed, which removes
        // the tree after TearDown.
        EXPECT_EQ(::chdir(oldcwd.c_str()), 0);
        if (oldpath)
            ::setenv("PATH", oldpath->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    static void file(const std::string &path, mode_t mode) {
        std::ofstream(path) << "#!/bin/sh\n";
        // The mode given to chmod is not filtered by the umask, so the execute bits are exactly
        // those asked for.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    // What Debian's `which` answers for the same search path, run the way the launcher used to run it.
    static std::optional<std::string> which(const std::string &name, const std::optional<std::string> &path) {
        // The change to PATH stays in force after the return, so later code in a test sees it
        // until something sets PATH again.
        if (path)
            ::setenv("PATH", path->c_str(), 1);
        else
            ::unsetenv("PATH");
        // The single quotes keep a name with blanks as one word; the name itself must not contain
        // a single quote.
        ShellResult r = runshell("/usr/bin/which '" + name + "'");
        if (!r.ok())
            return std::nullopt;
        // The newline that ends the printed line is dropped, since findonpath returns the bare
        // path.
        if (!r.output.empty() && r.output.back() == '\n')
            r.output.pop_back();
        return r.output;
    }

    QTemporaryDir dir;
    std::string root, oldcwd;
    std::optional<std::string> oldpath;
};

TEST_F(PathSearch, AnswersAsWhichDoes) {
    struct Case {
        const char *what;
        std::string name;
        std::optional<std::string> path; // "@" stands for the tree's root; none: PATH is not set
        std::optional<std::string> found;
    };
    const std::optional<std::string> none;
    // Order decides between several matches. With "@/plain::@/exec" the file in plain lacks
    // execute permission, then the empty element finds the runnable file in the root, so the
    // answer is "./remote-viewer" and exec is not the source.
    const Case cases[] = {
        {"empty PATH has no elements, not even the working directory", "remote-viewer", "", none},
        {"a directory of that name", "remote-viewer", "@/dir", none},
        {"a file without execute permission", "remote-viewer", "@/plain", none},
        {"the first runnable file wins", "remote-viewer", "@/dir:@/plain:@/exec:@/link", "@/exec/remote-viewer"},
        {"a symbolic link to a runnable file", "remote-viewer", "@/link:@/exec", "@/link/remote-viewer"},
        {"a dangling link is passed over", "remote-viewer", "@/dangling:@/exec", "@/exec/remote-viewer"},
        {"a link to a directory is passed over", "remote-viewer", "@/linkdir:@/exec", "@/exec/remote-viewer"},
        {"a missing element is passed over", "remote-viewer", "@/missing:@/exec", "@/exec/remote-viewer"},
        {"a leading empty element is the working directory", "remote-viewer", ":@/exec", "./remote-viewer"},
        {"an empty element in the middle", "remote-viewer", "@/plain::@/exec", "./remote-viewer"},
        {"a trailing empty element", "remote-viewer", "@/plain:", "./remote-viewer"},
        {"two trailing empty elements", "remote-viewer", "@/dir::", "./remote-viewer"},
        {"a lone colon", "remote-viewer", ":", "./remote-viewer"},
        {"a relative element", "remote-viewer", "plain:exec", "exec/remote-viewer"},
        {"an element ending in a slash is spelled as given", "remote-viewer", "@/exec/", "@/exec//remote-viewer"},
        {"blanks belong to the element", "remote-viewer", "@/with space", "@/with space/remote-viewer"},
        {"patterns are not expanded", "remote-viewer", "@/exe[c]:@/e*", none},
        {"a name with a slash is checked as it is", "exec/remote-viewer", "", "exec/remote-viewer"},
        {"a name with a slash, not runnable", "plain/remote-viewer", "@/exec", none},
        {"a name with a slash, a directory", "./dir/remote-viewer", "@/exec", none},
        {"an empty name", "", "@/exec", none},
    };
    // With a root of /tmp/t, "@/dir:@/plain" becomes "/tmp/t/dir:/tmp/t/plain". An absent value
    // stays absent, so expected misses pass through unchanged.
    auto expand = [&](std::optional<std::string> s) {
        if (s)
            for (std::size_t at; (at = s->find('@')) != std::string::npos;)
                s->replace(at, 1, root);
        return s;
    };
    const bool havewhich = ::access("/usr/bin/which", X_OK) == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = expand(c.path);
        EXPECT_EQ(findonpath(c.name, path), expand(c.found));
        // The empty name is held against the table alone.
        if (havewhich && !c.name.empty()) {
            EXPECT_EQ(findonpath(c.name, path), which(c.name, path));
        }
    }
}

// The one-argument form reads PATH from the environment; without any PATH it searches where the shell would.
TEST_F(PathSearch, ReadsTheEnvironment) {
    ::setenv("PATH", (root + "/plain:" + root + "/link").c_str(), 1);
    // The file in plain is not executable, so the search goes on to the second element.
    EXPECT_EQ(findonpath("remote-viewer"), root + "/link/remote-viewer");
    ::setenv("PATH", "", 1);
    EXPECT_EQ(findonpath("remote-viewer"), std::nullopt);
    ::unsetenv("PATH");
    // An unset PATH falls back to this fixed list of directories, unlike the empty PATH above,
    // which finds nothing.
    EXPECT_EQ(findonpath("sh"), findonpath("sh", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    EXPECT_NE(findonpath("sh"), std::nullopt);
    if (::access("/usr/bin/which", X_OK) == 0) {
        // PATH is already unset here and which unsets it again, so the order in which the two
        // arguments are evaluated makes no difference.
        EXPECT_EQ(findonpath("sh"), which("sh", std::nullopt));
    }
}

} // namespace
} // namespace kelmora
