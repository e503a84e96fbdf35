#include "platform/curlapi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// The build's own libcurl is the one loaded, found from the program's own file, and with it none of the libraries
// the distribution's libcurl4 brings for protocols Kelmora never speaks. A library not found where the program
// looks would load the system's libcurl without a word, and the memory they cost would be back.
TEST(CurlLoad, TransfersGoThroughKelmorasOwnLibcurl) {
#ifndef KELMORA_CURL_LIBDIR
    GTEST_SKIP() << "built with the system's libcurl (KELMORA_CURL=system)";
#else
    ASSERT_TRUE(curlready());
    std::ifstream in("/proc/self/maps");
    std::string maps, line;
    while (std::getline(in, line))
        if (line.find(".so") != std::string::npos)
            maps += line.substr(line.find('/') == std::string::npos ? line.size() : line.find('/')) + "\n";
    EXPECT_NE(maps.find(KELMORA_BINARY_DIR "/" KELMORA_CURL_LIBDIR "/libcurl.so.4\n"), std::string::npos) << maps;
    EXPECT_EQ(curlfile(), KELMORA_BINARY_DIR "/tests/../" KELMORA_CURL_LIBDIR "/libcurl.so.4");
    // (brotli and zstd are not among them: Qt and FreeType load those themselves.)
    for (const char *unwanted : {"/libgnutls.so", "/libldap", "/libkrb5.so", "/libgssapi_krb5.so", "/librtmp.so",
                                 "/libssh2.so", "/libssh.so", "/libnghttp2.so", "/libpsl.so", "/libsasl2.so",
                                 "/libp11-kit.so"})
        EXPECT_EQ(maps.find(unwanted), std::string::npos) << unwanted << " is loaded:\n" << maps;
    const std::string version = curl_version();
    EXPECT_EQ(version.rfind("libcurl/7.88.1 OpenSSL/3", 0), 0u) << version;
#endif
}

// Where Kelmora looks for its libcurl beside a program copied into a shared folder, anyone could put a file: only
// a regular file that no one but root or this user can change is loaded, and nothing that could hold the load.
TEST(CurlLoad, OnlyAFileNoOneElseCanChangeIsLoaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string at = dir.path().toStdString() + "/";
    for (const char *name : {"mine", "groupwritable", "worldwritable", "others"})
        std::ofstream(at + name) << "x";
    ASSERT_EQ(::chmod((at + "mine").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((at + "groupwritable").c_str(), 0664), 0);
    ASSERT_EQ(::chmod((at + "worldwritable").c_str(), 0646), 0);
    ASSERT_EQ(::chmod((at + "others").c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) { // only root can give a file away
        ASSERT_EQ(::chown((at + "others").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::mkfifo((at + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((at + "mine").c_str(), (at + "link").c_str()), 0);
    ASSERT_EQ(::mkdir((at + "folder").c_str(), 0755), 0);
    const struct {
        const char *name;
        bool loaded;
    } cases[] = {{"mine", true},  {"groupwritable", false}, {"worldwritable", false}, {"others", !root},
                 {"fifo", false}, {"link", false},          {"folder", false},        {"missing", false}};
    for (const auto &c : cases)
        EXPECT_EQ(trustedlibrary(at + c.name), c.loaded) << c.name;
}

} // namespace
} // namespace kelmora
