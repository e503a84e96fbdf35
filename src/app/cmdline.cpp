/*
 * Turns a command line into typed options, or into the texts and status with which the program
 * should end. Parsing takes two passes over the arguments: the first classifies each one against
 * the table's names plus the built-in help, the second acts on them from left to right, pairing
 * options with values. The result holds values by option name and the place each value came from,
 * which parseoptions then maps onto the program's own options. Nothing is printed and no state
 * outlives a call; errors travel back as returned results.
 */
#include "app/cmdline.h"

#include <cctype>

namespace kelmora {
namespace {

constexpr int helpindex = -1; // the built-in -h/--help

// How one argument reads before any option acts.
struct Token {
    enum Kind { Argument, Option, Unknown, EndOfOptions } kind = Argument;
    int option = 0;                           // index into the table of options, or helpindex
    std::string written;                      // the option string as matched, for messages
    std::optional<std::string> explicitvalue; // the part after "=" (or after "-h")
};

// Pairs a name with its index in the table, so both spellings of help can share helpindex.
struct Known {
    std::string name;
    int option;
};

std::vector<Known> knownoptions(const CommandLineDef &table) {
    std::vector<Known> known{{"-h", helpindex}, {"--help", helpindex}};
    for (std::size_t i = 0; i < table.options.size(); ++i)
        known.push_back({table.options[i].name, static_cast<int>(i)});
    return known;
}

// The pointer returned points into `known`, so it is valid only while that vector lives unchanged.
const Known *findexact(const std::vector<Known> &known, const std::string &name) {
    for (const auto &k : known)
        if (k.name == name)
            return &k;
    return nullptr;
}

// "-1", "-2.5", "-.5": a value, not an option.
bool isnegativenumber(const std::string &s) {
    // The smallest accepted form is a dash and one digit. "-5." is refused because a point needs a
    // digit after it, and so is "-1e5".
    if (s.size() < 2 || s[0] != '-')
        return false;
    std::size_t i = 1, digitsbefore = 0, digitsafter = 0;
    // The cast is needed because isdigit is undefined for negative char values, which bytes of
    // UTF-8 text can be.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i, ++digitsbefore;
    if (i == s.size())
        return digitsbefore > 0;
    if (s[i] != '.')
        return false;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i, ++digitsafter;
    return i == s.size() && digitsafter > 0;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Classifies one argument; an ambiguous prefix is an error at once, whatever comes later.
std::optional<std::string> classify(const std::vector<Known> &known, const std::string &arg, Token &tok) {
    tok = Token{};
    if (arg.empty() || arg[0] != '-')
        return std::nullopt;
    // An exact name wins before prefixes are tried; otherwise an option whose name begins another
    // option's name could never be given without being ambiguous.
    if (const Known *k = findexact(known, arg)) {
        tok.kind = Token::Option, tok.option = k->option, tok.written = k->name;
        return std::nullopt;
    }
    if (arg.size() == 1)
        return std::nullopt; // a lone "-" is a value
    // Only the first "=" separates name from value, so "--config_location=a=b" gives the value
    // "a=b".
    auto eq = arg.find('=');
    if (eq != std::string::npos) {
        if (const Known *k = findexact(known, arg.substr(0, eq))) {
            tok.kind = Token::Option, tok.option = k->option, tok.written = k->name;
            tok.explicitvalue = arg.substr(eq + 1);
            return std::nullopt;
        }
    }
    std::vector<std::pair<const Known *, std::optional<std::string>>> matches;
    if (arg[1] == '-') {
        // Without an "=", eq is npos and the prefix is the whole argument. "--config_l=x" becomes
        // prefix "--config_l" and value "x", which matches only --config_location.
        std::string prefix = arg.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        for (const auto &k : known)
            if (k.name.compare(0, prefix.size(), prefix) == 0)
                matches.emplace_back(&k, value);
    } else {
        // "-hx": the short option "-h" followed by more short options
        std::string shortname = arg.substr(0, 2);
        for (const auto &k : known) {
            if (k.name == shortname)
                matches.emplace_back(&k, arg.substr(2));
            else if (k.name.compare(0, arg.size(), arg) == 0)
                matches.emplace_back(&k, std::nullopt);
        }
    }
    // "--config_" fits four options of Kelmora's table and ends here, with the candidates listed
    // in table order.
    if (matches.size() > 1) {
        std::string names;
        for (const auto &m : matches)
            names += (names.empty() ? "" : ", ") + m.first->name;
        return "ambiguous option: " + arg + " could match " + names;
    }
    if (matches.size() == 1) {
        tok.kind = Token::Option, tok.option = matches[0].first->option, tok.written = matches[0].first->name;
        tok.explicitvalue = matches[0].second;
        return std::nullopt;
    }
    // Dashed text that matches no option still counts as a value when it is a negative number or
    // contains a space, so "-5" can follow an option that takes a value.
    if (isnegativenumber(arg) || arg.find(' ') != std::string::npos)
        return std::nullopt;
    tok.kind = Token::Unknown;
    return std::nullopt;
}

// The value's placeholder in usage and help: nothing for a flag, "{file,http}" for choices,
// otherwise the name in capitals without its leading dashes. The name must hold a character other
// than a dash, or substr throws.
std::string metavar(const OptionDef &o) {
    if (o.flag)
        return "";
    if (!o.choices.empty()) {
        std::string s = "{";
        for (std::size_t i = 0; i < o.choices.size(); ++i)
            s += (i ? "," : "") + o.choices[i];
        return s + "}";
    }
    std::string s;
    for (char c : o.name.substr(o.name.find_first_not_of('-')))
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string invocation(const OptionDef &o) {
    std::string m = metavar(o);
    return m.empty() ? o.name : o.name + " " + m;
}

// Every parse error ends here, with the usage before the message and no values in the result.
ParseResult fail(const CommandLineDef &table, const std::string &message) {
    ParseResult r;
    r.ended = true;
    r.status = 2;
    r.err = usagetext(table) + table.prog + ": error: " + message + "\n";
    return r;
}

// helpindex is -1 and must be tested before the table is indexed.
std::string optionlabel(const CommandLineDef &table, int option) {
    return option == helpindex ? "-h/--help" : table.options[option].name;
}

} // namespace

std::string usagetext(const CommandLineDef &table) {
    const std::string lead = "usage: " + table.prog + " ";
    std::vector<std::string> parts{"[-h]"};
    for (const auto &o : table.options)
        parts.push_back("[" + invocation(o) + "]");
    // `text` gathers the whole output while `line` mirrors only the current line, so that its
    // length can be measured.
    std::string text = lead, line = lead;
    bool first = true;
    for (const auto &p : parts) {
        // The limit is 79 columns, counting the joining space. `first` keeps a part too long for
        // any line from causing a break before it, which would leave an empty line.
        if (!first && line.size() + 1 + p.size() > 79) {
            text += "\n" + std::string(lead.size(), ' ');
            line = std::string(lead.size(), ' ');
            first = true;
        }
        text += (first ? "" : " ") + p;
        line += (first ? "" : " ") + p;
        first = false;
    }
    return text + "\n";
}

std::string helptext(const CommandLineDef &table) {
    constexpr std::size_t column = 24;
    auto row = [&](const std::string &label, const std::string &help) {
        std::string s = "  " + label;
        // At least two spaces must separate label and help. "  --list_themes" is 15 characters and
        // gets 9 of padding; "  --config_type {file,http}" is 27, so its help moves to the next
        // line.
        if (s.size() + 2 > column)
            return s + "\n" + std::string(column, ' ') + help + "\n";
        return s + std::string(column - s.size(), ' ') + help + "\n";
    };
    std::string text = usagetext(table) + "\n" + table.description + "\n\noptions:\n";
    text += row("-h, --help", "show this help message and exit");
    for (const auto &o : table.options)
        text += row(invocation(o), o.help);
    return text;
}

ParseResult parsecommandline(const CommandLineDef &table, const std::vector<std::string> &args) {
    const auto known = knownoptions(table);
    // Classifying everything first lets an ambiguous prefix fail even after --help, and lets an
    // option see whether the argument after it can be its value.
    std::vector<Token> tokens(args.size());
    bool endofoptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (endofoptions)
            continue; // stays an argument
        if (args[i] == "--") {
            tokens[i].kind = Token::EndOfOptions;
            endofoptions = true;
            continue;
        }
        if (auto error = classify(known, args[i], tokens[i]))
            return fail(table, *error);
    }

    ParseResult result;
    std::vector<std::string> unrecognised;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Token &tok = tokens[i];
        if (tok.kind == Token::EndOfOptions)
            continue;
        // Stray arguments are only collected here, so a later --help still shows the help and a
        // later bad option reports its own error first.
        if (tok.kind != Token::Option) {
            unrecognised.push_back(args[i]);
            continue;
        }
        const std::string label = "argument " + optionlabel(table, tok.option) + ": ";
        if (tok.option == helpindex) {
            // "-hh" is help twice; any other letter after "-h" is an option that does not exist
            if (tok.explicitvalue && (tok.written != "-h" || tok.explicitvalue->empty() ||
                                      tok.explicitvalue->find_first_not_of('h') != std::string::npos))
                return fail(table, label + "ignored explicit argument " + quoted(*tok.explicitvalue));
            result.ended = true;
            result.status = 0;
            result.out = helptext(table);
            return result;
        }
        const OptionDef &o = table.options[tok.option];
        if (o.flag) {
            if (tok.explicitvalue)
                return fail(table, label + "ignored explicit argument " + quoted(*tok.explicitvalue));
            result.values[o.name] = "";
            continue;
        }
        std::string value;
        ValueSpot spot;
        spot.option = o.name;
        if (tok.explicitvalue) {
            value = *tok.explicitvalue;
            spot.arg = i;
            // The value is the tail of its argument, so its start is the difference in length:
            // "--config_password=abc" has 21 characters, the value 3, and the offset is 18.
            spot.offset = args[i].size() - value.size();
        } else {
            // The next argument must have been classified as plain, so an option, an unknown
            // option or "--" is never swallowed as a value.
            if (i + 1 >= args.size() || tokens[i + 1].kind != Token::Argument)
                return fail(table, label + "expected one argument");
            // Advancing i here consumes the value; otherwise the loop would meet it again and
            // report it as unrecognised.
            value = args[++i];
            spot.arg = i;
        }
        if (!o.choices.empty()) {
            bool allowed = false;
            std::string list;
            for (const auto &c : o.choices) {
                allowed = allowed || c == value;
                list += (list.empty() ? "" : ", ") + quoted(c);
            }
            if (!allowed)
                return fail(table, label + "invalid choice: " + quoted(value) + " (choose from " + list + ")");
        }
        // A repeated option overwrites its earlier value, but each occurrence keeps its own spot.
        result.values[o.name] = value;
        result.spots.push_back(spot);
    }
    if (!unrecognised.empty()) {
        std::string list;
        for (const auto &u : unrecognised)
            list += (list.empty() ? "" : " ") + u;
        return fail(table, "unrecognized arguments: " + list);
    }
    return result;
}

// The order here is the order of the help. parseoptions looks values up by these same strings, so
// a renamed option must change in both places.
CommandLineDef kelmoraoptions(const std::string &prog) {
    CommandLineDef table;
    table.prog = prog;
    table.description = "Kelmora";
    auto add = [&](const std::string &name, bool flag, std::vector<std::string> choices, const std::string &help) {
        OptionDef o;
        o.name = name;
        o.flag = flag;
        o.choices = std::move(choices);
        o.help = help;
        table.options.push_back(std::move(o));
    };
    add("--list_themes", true, {}, "List all available themes");
    add("--config_type", false, {"file", "http"}, "Select config type (default: file)");
    add("--config_location", false, {}, "Specify the config location (default: search for config file)");
    add("--config_username", false, {}, "HTTP basic authentication username (default: None)");
    add("--config_password", false, {}, "HTTP basic authentication password (default: None)");
    add("--ignore_ssl", true, {}, "HTTPS ignore SSL certificate errors (default: False)");
    return table;
}

ParsedOptions parseoptions(const std::vector<std::string> &args, const std::string &prog) {
    ParseResult r = parsecommandline(kelmoraoptions(prog), args);
    ParsedOptions parsed;
    if (r.ended) {
        parsed.status = r.status;
        parsed.out = std::move(r.out);
        parsed.err = std::move(r.err);
        return parsed;
    }
    // Tells an option not given (nullopt) from one given with an empty value, as in
    // "--config_username=".
    auto text = [&](const char *name) -> std::optional<std::string> {
        auto it = r.values.find(name);
        if (it == r.values.end())
            return std::nullopt;
        return it->second;
    };
    Options o;
    o.list_themes = r.values.count("--list_themes") > 0;
    o.config_type = text("--config_type").value_or("file");
    o.config_location = text("--config_location");
    o.config_username = text("--config_username");
    o.config_password = text("--config_password");
    o.ignore_ssl = r.values.count("--ignore_ssl") > 0;
    parsed.options = o;
    // A password given twice yields two spots, so the overridden one is reported as well.
    for (const auto &spot : r.spots)
        if (spot.option == "--config_password")
            parsed.secrets.push_back(spot);
    return parsed;
}

} // namespace kelmora
