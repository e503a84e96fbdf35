#pragma once

#include <string>

namespace kelmora {

// What became of one command line run through the system shell.
struct ShellResult {
    bool ran = false;    // false: the shell itself could not be started (see error)
    int exitstatus = -1; // the command's exit status; -1 when it is not known
    int signal = 0;      // the signal that ended the command, else 0
    std::string output;  // everything the command wrote to its standard output
    std::string error;   // why it could not be run, when ran is false
    bool ok() const { return ran && signal == 0 && exitstatus == 0; }
};

// Runs cmdline through /bin/sh -c (cmd.exe /c on Windows), captures its standard output and waits
// until the command ends. Its standard error stays ours. Output still held open by a background
// child of the command does not hold us once the command itself has ended.
ShellResult runshell(const std::string &cmdline);

#ifdef _WIN32
// Runs an internal command of cmd.exe (such as ftype) as runshell does, with its output in UTF-16 (cmd /u),
// given back as UTF-8. Otherwise cmd writes in the console's code page, which garbles every letter beyond it in
// a path (a viewer installed for one user, under a user name with an umlaut, say).
ShellResult runinternal(const std::string &cmdline);
#endif

// A sentence for a message box: why the command could not be run, or which status it ended with.
std::string shellfailuretext(const std::string &cmdline, const ShellResult &result);

} // namespace kelmora
