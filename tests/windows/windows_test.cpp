// What only Windows does: the configuration places from the environment, files by wide paths, the ANSI code page,
// the viewer found through the command interpreter's file-type association and started with pipes. Run under
// Wine by scripts/package --windows (label "windows").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "app/check.h"
#include "base/settings.h"
#include "config/sources.h"
#include "desktops/viewer.h"
#include "platform/curlapi.h"
#include "platform/localfile.h"
#include "platform/process.h"
#include "platform/winlib.h"
#include "testsupport.h"

namespace kelmora {
namespace {

std::string native(const QString &path) { return QDir::toNativeSeparators(path).toStdString(); }

std::string readall(const std::string &path) {
    std::ifstream in(std::filesystem::path(QString::fromStdString(path).toStdWString()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeall(const QString &path, const std::string &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Sets or unsets the variables for one test, through the wide environment (the narrow one is in the ANSI code
// page), and puts back what was there.
class Environment {
  public:
    void set(const char *name, const std::optional<std::string> &value) {
        const std::wstring wname = QString::fromUtf8(name).toStdWString();
        const wchar_t *old = _wgetenv(wname.c_str());
        saved_.push_back({wname, old ? std::optional<std::wstring>(old) : std::nullopt});
        put(wname, value ? std::optional(QString::fromStdString(*value).toStdWString()) : std::nullopt);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            put(it->first, it->second);
    }

  private:
    // The C runtime cannot hold an empty value: it removes the variable. Windows itself can.
    static void put(const std::wstring &name, const std::optional<std::wstring> &value) {
        _wputenv_s(name.c_str(), value && !value->empty() ? value->c_str() : L"");
        SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST(WindowsPlaces, FromTheEnvironmentInOrder) {
    using V = std::optional<std::string>;
    struct Case {
        const char *name;
        V appdata, programfiles, programfilesx86;
        std::vector<std::string> places;
    } cases[] = {
        {"all set", "C:\\Users\\ann\\AppData\\Roaming", "C:\\Program Files", "C:\\Program Files (x86)",
         {"C:\\Users\\ann\\AppData\\Roaming\\Kelmora\\kelmora.ini", "C:\\Program Files\\Kelmora\\kelmora.ini",
          "C:\\Program Files (x86)\\Kelmora\\kelmora.ini", "C:\\Program Files\\Kelmora\\kelmora.ini"}},
        {"none set", std::nullopt, std::nullopt, std::nullopt, {"C:\\Program Files\\Kelmora\\kelmora.ini"}},
        {"only PROGRAMFILES(x86)", std::nullopt, std::nullopt, "D:\\Apps 32",
         {"D:\\Apps 32\\Kelmora\\kelmora.ini", "C:\\Program Files\\Kelmora\\kelmora.ini"}},
        // An empty value would name \Kelmora on the current drive, where any user may make a folder.
        {"APPDATA empty", "", "E:\\Programs", std::nullopt,
         {"E:\\Programs\\Kelmora\\kelmora.ini", "C:\\Program Files\\Kelmora\\kelmora.ini"}},
        {"a user name beyond the code page", "C:\\Users\\J\xC3\xBCrgen \xE5\xB1\xB1\\AppData\\Roaming", std::nullopt,
         std::nullopt,
         {"C:\\Users\\J\xC3\xBCrgen \xE5\xB1\xB1\\AppData\\Roaming\\Kelmora\\kelmora.ini",
          "C:\\Program Files\\Kelmora\\kelmora.ini"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.set("APPDATA", c.appdata);
        env.set("PROGRAMFILES", c.programfiles);
        env.set("PROGRAMFILES(x86)", c.programfilesx86);
        EXPECT_EQ(fixedplaces(), c.places);
    }
}

class WindowsConfig : public test::Fresh {};

// The whole way from the environment to the settings: a folder with blanks and a letter beyond ASCII, a file in
// the ANSI code page with CR LF line ends.
TEST_F(WindowsConfig, ReadFromAppdataInTheAnsiCodePage) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page here is " << GetACP() << ", the text below is for 1252";
    QTemporaryDir dir;
    const QString appdata = dir.filePath(QString::fromUtf8("App Data J\xC3\xBCrgen"));
    writeall(appdata + "/Kelmora/kelmora.ini",
             "[General]\r\ntitle = Gr\xFC\xDF"
             "e 50%%\r\n[Authentication]\r\n[Hosts]\r\nh = 8006\r\n");
    Environment env;
    env.set("APPDATA", native(appdata));
    std::vector<std::string> messages;
    ASSERT_TRUE(test::loadintog(test::filerequest(std::nullopt), messages)) << ::testing::PrintToString(messages);
    EXPECT_EQ(G.title, "Gr\xC3\xBC\xC3\x9F"
                       "e 50%");
}

TEST(WindowsCodePage, DecodesOrRefuses) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page here is " << GetACP();
    EXPECT_EQ(*decodesystem("a\xE4\x80"), "a\xC3\xA4\xE2\x82\xAC"); // ä and the euro sign
    EXPECT_EQ(*decodesystem(""), "");
}

TEST(WindowsFiles, WidePathsAndWhatIsNoFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QString::fromUtf8("with blanks \xC3\xA9\xE5\xB1\xB1"));
    writeall(folder + "/kelmora.ini", "bytes\r\n");
    const LocalFile file = readlocalfile(native(folder + "/kelmora.ini"), 100);
    EXPECT_TRUE(file) << file.why;
    EXPECT_EQ(file.bytes, "bytes\r\n");
    EXPECT_EQ(readlocalfile(native(folder + "/kelmora.ini"), 3).problem, LocalFile::Problem::TooLarge);
    EXPECT_EQ(readlocalfile(native(folder + "/none.ini"), 100).problem, LocalFile::Problem::Missing);
    EXPECT_EQ(readlocalfile(native(folder), 100).problem, LocalFile::Problem::Unreadable);
    // A device where a file is expected (CON would wait for typing for ever) is not read.
    EXPECT_EQ(readlocalfile("NUL", 100).problem, LocalFile::Problem::NotRegular);
}

// The libraries load from the program's own folder, by their full path, at the first use.
TEST(WindowsLibraries, LoadedBesideTheProgram) {
    ASSERT_TRUE(curlready());
    const std::string file = curlfile();
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(file)).toLower(),
              QDir::cleanPath(QString::fromStdString(programfolder()) + "/libcurl-4.dll").toLower());
    EXPECT_NE(std::string(curl_version()).find("OpenSSL/3"), std::string::npos) << curl_version();
}

// The stand-in viewer, copied to a folder whose name has blanks, as the real one is installed.
class WindowsViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        viewer_ = dir_.filePath("VirtViewer v11.0-256/bin/remote-viewer.exe");
        QDir().mkpath(QFileInfo(viewer_).absolutePath());
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(KELMORA_STANDIN_VIEWER), viewer_));
        out_ = dir_.filePath("out");
        QDir().mkpath(out_);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"VirtViewer.vvfile");
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"VirtViewer.vvfile"); }

    void associate(const std::wstring &command) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"VirtViewer.vvfile\\shell\\open\\command", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    QTemporaryDir dir_;
    QString viewer_, out_;
};

TEST_F(WindowsViewer, FoundThroughTheAssociationOrMissing) {
    EXPECT_EQ(findviewer(), std::nullopt);
    EXPECT_EQ(missingviewermessage(),
              "Installation of virt-viewer missing, please install from https://virt-manager.org/download");
    associate(L"\"" + QDir::toNativeSeparators(viewer_).toStdWString() + L"\" \"%1\"");
    EXPECT_EQ(findviewer(), native(viewer_));
    // Installed for one user whose name has letters beyond the console's code page: the path comes back whole.
    const QString theirs =
        dir_.filePath(QString::fromUtf8("J\u00fcrgen \u0394\u03b7\u03bc/VirtViewer/remote-viewer.exe"));
    QDir().mkpath(QFileInfo(theirs).absolutePath());
    ASSERT_TRUE(QFile::copy(viewer_, theirs));
    associate(L"\"" + QDir::toNativeSeparators(theirs).toStdWString() + L"\" \"%1\"");
    EXPECT_EQ(findviewer(), native(theirs));
}

TEST_F(WindowsViewer, GetsItsArgumentsAndTheFileOnItsInput) {
    const std::string file = "[virt-viewer]\ntype = spice\ntitle = VM 100 \"x\" 50%\nproxy = http://gw:3128\n\n";
    const std::vector<std::vector<std::string>> argsets = {
        {"--kiosk", "--kiosk-quit", "on-disconnect", "-"},
        // Quoting for the Windows command line: blanks, quotes, backslashes before a quote and at the end.
        {"a b", "say \"hi\"", "C:\\dir with blank\\", "back\\\\\"slash", "", "-"},
    };
    for (const auto &args : argsets) {
        SCOPED_TRACE(::testing::PrintToString(args));
        QFile::remove(out_ + "/args");
        std::vector<std::string> argv{native(viewer_)};
        argv.insert(argv.end(), args.begin(), args.end());
        const SpawnResult run = spawnwithinput(argv, file, 30.0, {{"KELMORA_STANDIN_OUT", native(out_)}});
        ASSERT_TRUE(run.started) << run.error;
        EXPECT_TRUE(run.exited);
        EXPECT_TRUE(run.inputwritten);
        EXPECT_EQ(run.exitstatus, 0);
        EXPECT_NE(run.output.find("read " + std::to_string(file.size()) + " bytes"), std::string::npos) << run.output;
        std::string expected;
        for (const std::string &a : args)
            expected += a + "\n";
        EXPECT_EQ(readall(native(out_ + "/args")), expected);
        EXPECT_EQ(readall(native(out_ + "/stdin")), file);
    }
}

TEST_F(WindowsViewer, RunsOnAfterTheWait) {
    const SpawnResult run = spawnwithinput({native(viewer_), "-"}, "[virt-viewer]\n\n", 0.5,
                                           {{"KELMORA_STANDIN_OUT", native(out_)}, {"KELMORA_STANDIN_LINGER", "3"}});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.exited);
    // Nothing ends it: it finishes its work on its own.
    for (int i = 0; i < 200 && !QFile::exists(out_ + "/lingered"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(QFile::exists(out_ + "/lingered"));
}

// The first address the system's resolver gives for a name, as text.
std::optional<std::string> resolvedhere(const char *name) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return std::nullopt;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::optional<std::string> address;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            address = text;
    }
    if (found)
        freeaddrinfo(found);
    WSACleanup();
    return address;
}

// kelmora-check's rows that look at this machine: the viewer found through the association and asked for its
// version within a bound, and a host's name resolved (or not) by the system's resolver.
TEST_F(WindowsViewer, CheckedByKelmoraCheck) {
    const QString ini = dir_.filePath("check.ini");
    {
        std::ofstream(std::filesystem::path(ini.toStdWString())) << "[General]\n[Authentication]\nuser = kiosk\ntoken_name = desk\n"
                                             "token_value = x\n[Hosts]\nlocalhost = 9\nno-such-host.invalid = 9\n";
    }
    ConfigRequest request;
    request.location = native(ini);
    CheckLimits limits;
    limits.resolve_ms = 3000, limits.connect_ms = 500, limits.answer_ms = 1000;
    auto row = [](const std::vector<CheckRow> &rows, const std::string &what) {
        for (const CheckRow &r : rows)
            if (r.what == what)
                return r;
        ADD_FAILURE() << "no row " << what;
        return CheckRow{};
    };
    struct {
        const char *name;
        bool associated;
        const char *linger;
        Verdict verdict;
        std::string detail, advice;
    } cases[] = {
        {"no viewer", false, nullptr, Verdict::Fail, "no program is associated with VirtViewer.vvfile",
         "https://virt-manager.org/download"},
        {"the viewer", true, nullptr, Verdict::Ok, native(viewer_) + " (remote-viewer version 11.0-256 (stand-in))",
         ""},
        {"a viewer that does not end", true, "30", Verdict::Fail, "`--version` did not end within 5 s, and it was ended",
         "does not behave as the viewer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"VirtViewer.vvfile");
        if (c.associated)
            associate(L"\"" + QDir::toNativeSeparators(viewer_).toStdWString() + L"\" \"%1\"");
        if (c.linger)
            qputenv("KELMORA_STANDIN_LINGER", c.linger);
        else
            qunsetenv("KELMORA_STANDIN_LINGER");
        const std::vector<CheckRow> rows = runchecks(request, limits);
        const CheckRow viewer = row(rows, "viewer");
        EXPECT_EQ(viewer.verdict, c.verdict);
        EXPECT_NE(viewer.detail.find(c.detail), std::string::npos) << viewer.detail;
        EXPECT_NE(viewer.advice.find(c.advice), std::string::npos) << viewer.advice;
        if (std::string(c.name) == "the viewer") {
            // The report says which system this is, and never from "\etc\os-release" of the current drive (under
            // Wine that is the Linux host's own file).
            const std::string report = checkreport(request, rows, ConfigSource{});
            const auto os = report.find("operating system: Windows");
            EXPECT_NE(os, std::string::npos) << report.substr(0, 600);
            EXPECT_EQ(report.find("GNU/Linux"), std::string::npos) << report.substr(0, 600);
            EXPECT_NE(report.find("session: windows (SESSIONNAME="), std::string::npos) << report.substr(0, 600);
            EXPECT_NE(report.find("viewer: " + native(viewer_) + " (remote-viewer version"), std::string::npos);
            // What the system's resolver says of the name, whatever that is here (a Debian root made by
            // debootstrap has no hosts file, and then not even localhost resolves): never "is an address".
            const CheckRow local = row(rows, "[DEFAULT] localhost:9 name");
            if (const std::optional<std::string> address = resolvedhere("localhost")) {
                EXPECT_EQ(local.verdict, Verdict::Ok);
                EXPECT_EQ(local.detail, "resolves to " + *address);
            } else {
                EXPECT_EQ(local.verdict, Verdict::Fail);
                EXPECT_NE(local.detail.find("does not resolve"), std::string::npos) << local.detail;
            }
            const CheckRow nowhere = row(rows, "[DEFAULT] no-such-host.invalid:9 name");
            EXPECT_EQ(nowhere.verdict, Verdict::Fail);
            EXPECT_NE(nowhere.detail.find("does not resolve"), std::string::npos) << nowhere.detail;
            EXPECT_NE(nowhere.advice.find("C:\\Windows\\System32\\drivers\\etc\\hosts"), std::string::npos)
                << nowhere.advice;
        }
    }
    qunsetenv("KELMORA_STANDIN_LINGER");
}

// The check's report replaces a file whole, by its wide name; a folder named as the report is refused.
TEST(WindowsReport, WrittenWholeOrNotAtAll) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = native(dir.filePath(QString::fromUtf8("R\u00fcckmeldung \u0394.txt")));
    for (const std::string &text : {std::string(100000, 'x'), std::string("second report\n")}) {
        ReportFile file = openreport(path);
        ASSERT_TRUE(file.problem.empty()) << file.problem;
        EXPECT_TRUE(writereport(file, text));
        EXPECT_EQ(readall(path), text);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file was left";
    QDir().mkpath(dir.filePath("folder"));
    ReportFile folder = openreport(native(dir.filePath("folder")));
    EXPECT_FALSE(folder.problem.empty() && writereport(folder, "x"));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}

TEST(WindowsViewerStart, AProgramThatIsNotThere) {
    const SpawnResult run = spawnwithinput({"C:\\no such folder\\remote-viewer.exe", "-"}, "x", 5.0);
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.error.empty());
}

} // namespace
} // namespace kelmora
