#include "platform/curlapi.h"

#include <fstream>
#include <string>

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

} // namespace
} // namespace kelmora
