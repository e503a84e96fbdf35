#include "platform/curlapi.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

std::vector<std::string> mappedlibcurls() {
    std::ifstream in("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find('/'); at != std::string::npos && line.find("/libcurl", at) != std::string::npos)
            if (found.empty() || found.back() != line.substr(at))
                found.push_back(line.substr(at));
    return found;
}

std::string realpathof(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// libcurl comes at the first transfer, not at start-up, and it is the distribution's: the one the loader's own
// search finds by soname, so apt's security updates reach it.
TEST(CurlLoad, TheDistributionsLibcurlIsLoadedAtTheFirstTransfer) {
    EXPECT_TRUE(mappedlibcurls().empty()) << mappedlibcurls().front();
    ASSERT_TRUE(curlready());
    const auto mapped = mappedlibcurls();
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(realpathof(mapped[0]), realpathof(curlfile()));
    EXPECT_EQ(curlfile().rfind(KELMORA_BINARY_DIR, 0), std::string::npos) << curlfile();
    // The library the system's loader cache names for the soname, as any other program on the machine gets it.
    QProcess ldconfig;
    ldconfig.start("/sbin/ldconfig", {"-p"});
    ASSERT_TRUE(ldconfig.waitForFinished(30000));
    const std::string cache = ldconfig.readAllStandardOutput().toStdString();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cache, m, std::regex(R"(\tlibcurl\.so\.4 \([^)]*\) => (\S+))"))) << cache;
    EXPECT_EQ(realpathof(curlfile()), realpathof(m[1])) << cache;
    const std::string version = curl_version();
    EXPECT_EQ(version.rfind("libcurl/", 0), 0u) << version;
}

// Nothing derived from the program's own path is searched for libraries: a libcurl planted beside a copy of the
// program (in its folder, in ../lib/<multiarch>/kelmora/, in the folder it is started from) is never loaded.
TEST(CurlLoad, ALibraryPlantedBesideACopiedProgramIsNeverLoaded) {
    ASSERT_TRUE(curlready());
    const std::string system = realpathof(curlfile());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    namespace fs = std::filesystem;
    const fs::path root = dir.path().toStdString();
    const fs::path bin = root / "bin";
    std::string multiarch = KELMORA_MULTIARCH;
    const std::vector<fs::path> planted = {bin, bin / "lib" / multiarch / "kelmora", root / "lib" / multiarch / "kelmora",
                                           root / "lib" / "kelmora", root / "lib" / multiarch, root / "lib"};
    for (const auto &at : planted) {
        fs::create_directories(at);
        fs::copy_file(system, at / "libcurl.so.4");
        ::chmod((at / "libcurl.so.4").c_str(), 0755);
    }
    fs::copy_file(KELMORA_BINARY_DIR "/kelmora-check", bin / "kelmora-check");
    ::chmod((bin / "kelmora-check").c_str(), 0755);
    std::ofstream(root / "dead.ini") << "[General]\ntitle = T\n\n[Authentication]\nauth_backend = pve\nuser = a\n\n"
                                        "[Hosts]\n127.0.0.1 = 1\n";

    QProcess check;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_LIBRARY_PATH");
    env.insert("LD_DEBUG", "libs");
    check.setProcessEnvironment(env);
    check.setWorkingDirectory(QString::fromStdString(bin.string()));
    check.start(QString::fromStdString((bin / "kelmora-check").string()),
                {"--config_location", QString::fromStdString((root / "dead.ini").string())});
    ASSERT_TRUE(check.waitForFinished(60000));
    const std::string err = check.readAllStandardError().toStdString();
    std::vector<std::string> loaded;
    const std::regex init(R"(calling init: (\S*libcurl\S*))");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), init); it != std::sregex_iterator(); ++it)
        loaded.push_back(realpathof((*it)[1]));
    EXPECT_EQ(loaded, std::vector<std::string>{system});
    // The planted copies are not even looked at.
    EXPECT_EQ(err.find(root.string() + "/lib"), std::string::npos);
    EXPECT_EQ(err.find("trying file=" + bin.string()), std::string::npos);
}

} // namespace
} // namespace kelmora
