/*
 * Locates the running program, loads DLLs from its folder and passes Windows' UTF-16 text on as
 * UTF-8. Paths stay wide while they are worked on and are converted only when returned to callers.
 * The handle from loadbeside is what librarysymbol and libraryfile take.
 */
#ifdef _WIN32

#include "platform/winlib.h"

#include <windows.h>

#include <shellapi.h>

namespace kelmora {

namespace {

std::string utf8(const wchar_t *text, int length) {
    // The first call only measures and the second fills. An empty text makes the measuring call
    // return 0, which gives an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring modulefile(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the path was cut: one of 300 characters returns
        // 260 at first, then 300 once the buffer has grown to 520.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2); // a long path was cut
    }
}

std::wstring folderof(const std::wstring &file) {
    const auto slash = file.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
}

} // namespace

void *loadbeside(const char *name) {
    const std::wstring folder = folderof(modulefile(nullptr));
    if (folder.empty())
        return nullptr;
    std::wstring path = folder + L"\\";
    for (const char *c = name; *c; ++c)
        path += static_cast<wchar_t>(static_cast<unsigned char>(*c)); // our DLL names are ASCII
    // The DLL's own dependencies are looked for in its folder and System32 only, not in the
    // working folder or on PATH. The first flag requires a full path.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void *librarysymbol(void *library, const char *name) {
    if (!library)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string libraryfile(void *library) {
    if (!library)
        return {};
    const std::wstring file = modulefile(static_cast<HMODULE>(library));
    return utf8(file.data(), static_cast<int>(file.size()));
}

std::vector<std::string> commandlinearguments() {
    std::vector<std::string> out;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return out;
    for (int i = 0; i < argc; ++i)
        out.push_back(utf8(argv[i], static_cast<int>(wcslen(argv[i]))));
    // The pointers and their strings share one block, so a single call frees them all.
    LocalFree(argv);
    return out;
}

int runwithutf8arguments(int (*run)(int argc, char **argv)) {
    std::vector<std::string> args = commandlinearguments();
    std::vector<char *> argv;
    // argv points into args, which therefore has to stay alive and unresized until run returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(args.size()), argv.data());
}

std::string programfolder() {
    const std::wstring folder = folderof(modulefile(nullptr));
    return utf8(folder.data(), static_cast<int>(folder.size()));
}

} // namespace kelmora

#endif
