/*
 * Lays out a temporary directory with regular files, links, a pipe and a folder, then passes these
 * paths, a missing one and a device to readlocalfile with a limit of 100 bytes. A table pairs each
 * path with the problem and the bytes it must give, and the same checks run on every row.
 */
#include "platform/localfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// Whatever stands at the path, the read ends at once: only a regular file within the limit is read.
TEST(LocalFile, OnlyARegularFileWithinTheLimitIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string at = dir.path().toStdString() + "/";
    std::ofstream(at + "small") << "[General]\n";
    // The limit is inclusive: 100 bytes come back whole, while 101 give TooLarge and no bytes at
    // all rather than a shortened text.
    std::ofstream(at + "exact") << std::string(100, 'x');
    std::ofstream(at + "large") << std::string(101, 'x');
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo((at + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((at + "fifo").c_str(), (at + "fifolink").c_str()), 0);
    ASSERT_EQ(::symlink((at + "small").c_str(), (at + "smalllink").c_str()), 0);
    ASSERT_EQ(::mkdir((at + "folder").c_str(), 0700), 0);
    struct Case {
        std::string path;
        LocalFile::Problem problem;
        std::string bytes;
    } cases[] = {
        {at + "small", LocalFile::Problem::None, "[General]\n"},
        {at + "smalllink", LocalFile::Problem::None, "[General]\n"},
        {at + "exact", LocalFile::Problem::None, std::string(100, 'x')},
        {at + "large", LocalFile::Problem::TooLarge, ""},
        {at + "missing", LocalFile::Problem::Missing, ""},
        {at + "fifo", LocalFile::Problem::NotRegular, ""},
        {at + "fifolink", LocalFile::Problem::NotRegular, ""},
        {at + "folder", LocalFile::Problem::NotRegular, ""},
        {"/dev/zero", LocalFile::Problem::NotRegular, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        const LocalFile f = readlocalfile(c.path, 100);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(f.problem, c.problem) << f.why;
        EXPECT_EQ(f.bytes, c.bytes);
        EXPECT_EQ(static_cast<bool>(f), c.problem == LocalFile::Problem::None);
        EXPECT_EQ(f.why.empty(), c.problem == LocalFile::Problem::None) << f.why;
    }
    // This comes after the loop because the rows for small and smalllink need the file to be
    // readable.
    if (::geteuid() != 0) { // root reads whatever the mode says
        ::chmod((at + "small").c_str(), 0);
        EXPECT_EQ(readlocalfile(at + "small", 100).problem, LocalFile::Problem::Unreadable);
    }
}

} // namespace
} // namespace kelmora
