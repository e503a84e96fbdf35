#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "config/sources.h"

namespace kelmora {

// kelmora-check: what a help desk runs on a client that cannot reach its desktop. It reads the configuration as
// Kelmora does (same places, same options) and checks, one line each, everything a connection needs outside
// Kelmora: the viewer, and for every host of every group the name, the port, the TLS handshake and certificate
// under the group's own trust settings, the API, a token login, and the SPICE proxy of the group's nodes. It never
// asks for a SPICE ticket (a credential that would start nothing useful), and every check has a time bound.

// Warn: works, but not as the configuration means it (a viewer key that is ignored); it does not fail the check.
enum class Verdict { Ok, Fail, Skip, Warn };

struct CheckRow {
    Verdict verdict = Verdict::Ok;
    std::string what;   // "pve1.example.com:8006 TLS"
    std::string detail; // what was found
    std::string advice; // what to do, when it failed
};

// The time bounds of each check; tests shorten them.
struct CheckLimits {
    long resolve_ms = 3000; // one name lookup
    long connect_ms = 3000; // TCP connect, and TLS handshake
    long answer_ms = 8000;  // an API answer (a real node delays every 401 by 3 s)
};

// Runs every check in order; `progress` (when given) gets each row as it is made.
// `source` (when given) gets the configuration text that was loaded, for the report.
std::vector<CheckRow> runchecks(const ConfigRequest &request, const CheckLimits &limits,
                                const std::function<void(const CheckRow &)> &progress = nullptr,
                                ConfigSource *source = nullptr);

// The table a person reads: one line per check ("ok", "FAIL", "skip" or "warn", what, detail) and under a failed
// or warned one its advice.
std::string checkline(const CheckRow &row);
std::string checktable(const std::vector<CheckRow> &rows);

// The text of --report: the versions of Kelmora, Qt, libcurl, OpenSSL and the viewer, the operating system, the
// session type, the table, and the configuration with every secret replaced.
std::string checkreport(const ConfigRequest &request, const std::vector<CheckRow> &rows, const ConfigSource &source);

// A configuration text as the reader reads it (lines ending as `ends` says), with the value of every secret key
// (token_value, any key naming a password or a secret) replaced by "(hidden)", continuation lines included, and
// such a value hidden wherever else it stands. Control characters are written out; lines after one the reader
// rejected are not shown.
std::string hidesecretsinconfig(const std::string &text, LineEnds ends);

// Where --report writes: a new file made private (0600) and exclusive, or a new file that replaces the user's own
// earlier report. A link, a FIFO, a device, a folder or another user's file is refused, with the reason in
// `problem`.
struct ReportFile {
    std::string path, problem;
    int fd = -1;
    std::string temporary; // set when an earlier report is replaced
};
ReportFile openreport(const std::string &path);
// Writes the text and closes the file; false when it could not be written whole.
bool writereport(ReportFile &file, const std::string &text);

// The command line: Kelmora's configuration options, and --report FILE.
CommandLineDef checkoptions(const std::string &prog = "kelmora-check");

// The whole program; returns the exit status (0: every check passed, 1: one failed, 2: command line refused).
int runcheckmain(int argc, char **argv);

} // namespace kelmora
