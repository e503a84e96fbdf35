#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/secretargs.h"

namespace kelmora {

// One long option of a command line. `-h`/`--help` is always there and needs no entry.
struct OptionDef {
    std::string name;                 // with its dashes: "--config_type"
    bool flag = false;                // takes no value
    std::vector<std::string> choices; // allowed values, exact case; empty: any value
    std::string help;
};

struct CommandLineDef {
    std::string prog;
    std::string description;
    std::vector<OptionDef> options; // in the order of the help
};

// What a parse gives: the values by option name (flags given map to ""), or the end of the program
// with its status and the texts for standard output and standard error.
struct ParseResult {
    bool ended = false;
    int status = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> values;
    std::vector<ValueSpot> spots; // where each value given came from, in order
};

// Long options with unique-prefix abbreviation, `--opt value` and `--opt=value`, the later value winning,
// help with status 0 and every error with status 2. Pure: prints nothing, ends nothing.
ParseResult parsecommandline(const CommandLineDef &table, const std::vector<std::string> &args);

std::string usagetext(const CommandLineDef &table);
std::string helptext(const CommandLineDef &table);

// The program's own options.
struct Options {
    bool list_themes = false;
    std::string config_type = "file";
    std::optional<std::string> config_location;
    std::optional<std::string> config_username;
    std::optional<std::string> config_password;
    bool ignore_ssl = false; // --ignore_ssl: the configuration server's certificate is not checked
};

CommandLineDef kelmoraoptions(const std::string &prog = "kelmora");

struct ParsedOptions {
    std::optional<Options> options; // none: the program ends with status, out and err
    int status = 0;
    std::string out;
    std::string err;
    std::vector<ValueSpot> secrets; // where the password sits in the arguments
};

ParsedOptions parseoptions(const std::vector<std::string> &args, const std::string &prog = "kelmora");

} // namespace kelmora
