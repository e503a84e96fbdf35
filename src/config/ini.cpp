#include "config/ini.h"

#include <charconv>

#include <QString>

#include "base/text.h"

namespace kelmora {

namespace {

constexpr int maxdepth = 10;
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Already in the form foldkey gives: no capital and nothing beyond ASCII, so the key's own bytes can be kept.
bool isfolded(std::string_view key) {
    for (const char c : key)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'))
            return false;
    return true;
}

std::optional<std::string_view> lookup(const IniConfig &config, const IniSection *sec, std::string_view key) {
    if (sec)
        if (const auto v = sec->find(key))
            return v;
    return config.defaults.find(key);
}

bool expand(const IniConfig &config, const IniSection *sec, std::string_view key, std::string_view rest,
            std::string &out, int depth, Failure &failure) {
    // Built only for a failure: this runs for every value read.
    auto where = [&] { return " (key " + quoted(key) + (sec ? " in section " + quoted(sec->name) : "") + ")"; };
    if (depth > maxdepth) {
        failure = configfailure("ExpansionDepthError", "references nested deeper than 10 levels" + where());
        return false;
    }
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::size_t p = rest.find('%', i);
        if (p == std::string_view::npos) {
            out.append(rest.substr(i));
            break;
        }
        out.append(rest.substr(i, p - i));
        const char c = p + 1 < rest.size() ? rest[p + 1] : '\0';
        if (c == '%') {
            out += '%';
            i = p + 2;
        } else if (c == '(') {
            const std::size_t close = rest.find(')', p + 2);
            if (close == std::string_view::npos || close == p + 2 || close + 1 >= rest.size() ||
                rest[close + 1] != 's') {
                failure = configfailure("ExpansionSyntaxError", "bad reference " + quoted(rest.substr(p, 40)) + where());
                return false;
            }
            // Empty values can be referred to without end: the references, not only the bytes, are bounded.
            if (++config.references > maxreferences) {
                failure = configfailure("ExpansionSizeError",
                           "more than " + std::to_string(maxreferences) + " references inserted in all" + where());
                return false;
            }
            const std::string name = foldkey(std::string(rest.substr(p + 2, close - p - 2)));
            const auto v = lookup(config, sec, name);
            if (!v) {
                failure = configfailure("ExpansionMissingKeyError", "no key " + quoted(name) + " to insert" + where());
                return false;
            }
            if (v->find('%') != std::string_view::npos) {
                if (!expand(config, sec, key, *v, out, depth + 1, failure))
                    return false;
            } else {
                out += *v;
            }
            i = close + 2;
        } else {
            failure = configfailure("ExpansionSyntaxError",
                       "\"%\" must be followed by \"%\" or \"(\", found " + quoted(rest.substr(p, 40)) + where());
            return false;
        }
        if (out.size() > maxexpanded) {
            failure = configfailure("ExpansionSizeError", "the expanded value grows beyond 4 MiB" + where());
            return false;
        }
    }
    return true;
}

// Lines that hold a "=" from the start of `rest` up to the next section header: the section being read can have no
// more keys than that. Each large section counts only its own lines, so the count stays one pass over the text.
std::size_t keylinesofsection(std::string_view rest) {
    std::size_t n = 0;
    bool eq = false, linestart = true;
    for (const char c : rest) {
        if (linestart && c == '[')
            break;
        linestart = c == '\n' || c == '\r';
        if (c == '=')
            eq = true;
        else if (linestart) {
            n += eq;
            eq = false;
        }
    }
    return n + eq;
}

// A section that grows past this many keys gets room at once for all its key lines still to come.
constexpr std::size_t largesection = 1024;

} // namespace

const IniSection *IniConfig::section(const std::string &name) const {
    const std::size_t at = index.find(name, [this](std::size_t i) -> const std::string & { return sections[i].name; });
    return at == KeyIndex::npos ? nullptr : &sections[at];
}

std::string foldkey(const std::string &key) {
    std::string out = key;
    bool ascii = true;
    for (char &c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii)
        return out;
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toLower().toStdString();
}

Result<IniConfig> parseini(std::string text, LineEnds ends) {
    return parseini(std::make_shared<const std::string>(std::move(text)), ends);
}

Result<IniConfig> parseini(std::shared_ptr<const std::string> source, LineEnds ends) {
    return parseini(std::move(source), ends, nullptr);
}

Result<IniConfig> parseini(std::shared_ptr<const std::string> source, LineEnds ends,
                           const std::function<void(const IniLine &)> &observe) {
    if (!source)
        source = std::make_shared<const std::string>();
    const std::string_view text = *source;
    IniConfig cfg;
    cfg.defaults = IniSection{"DEFAULT", TextMap(source)};
    // -1: before the first header; -2: the defaults; else an index into cfg.sections.
    long cur = -1;
    long curitem = -1; // the value that continuation lines extend; -1: none
    // Blank lines met inside curitem's value: they count only once a continuation line follows, as a value's
    // blank tail is dropped.
    std::size_t blanks = 0;
    std::size_t indentlevel = 0;
    std::optional<Failure> firstbad; // a malformed line is reported only once the whole text has been read
    auto section = [&]() -> IniSection & { return cur == -2 ? cfg.defaults : cfg.sections[cur]; };
    auto at = [](std::size_t n) { return "line " + std::to_string(n) + ": "; };

    // Lines are read in place: a copy of each would cost more than the text itself.
    std::size_t next = 0;
    for (std::size_t n = 1; next < text.size(); ++n) {
        std::size_t end = next;
        while (end < text.size() && text[end] != '\n' && (text[end] != '\r' || ends != LineEnds::Universal))
            ++end;
        const std::string_view line = text.substr(next, end - next);
        next = end + 1;
        if (end < text.size() && text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        std::size_t indent = 0;
        const std::string_view t = trimunicode(line, &indent);
        auto tell = [&](IniLine::Kind kind, std::string_view key = {}) {
            if (observe)
                observe(IniLine{kind, line, key, cur == -1 ? std::string_view() : std::string_view(section().name)});
        };
        if (!t.empty() && (t[0] == '#' || t[0] == ';')) {
            tell(IniLine::Kind::Comment);
            continue;
        }
        if (t.empty()) {
            if (cur != -1 && curitem >= 0)
                ++blanks;
            tell(IniLine::Kind::Blank);
            continue;
        }
        if (cur != -1 && curitem >= 0 && indent > indentlevel) {
            TextMap &items = section().items;
            tell(IniLine::Kind::Continuation, items.keyat(static_cast<std::size_t>(curitem)));
            // The blank lines before this one, then this one's own line break.
            items.append(static_cast<std::size_t>(curitem), std::string(blanks + 1, '\n'));
            items.append(static_cast<std::size_t>(curitem), t);
            blanks = 0;
            continue;
        }
        indentlevel = indent;
        const std::size_t lastclose = t.rfind(']');
        if (t[0] == '[' && lastclose != std::string_view::npos && lastclose >= 2) {
            const std::string name(t.substr(1, lastclose - 1));
            curitem = -1;
            if (name == "DEFAULT") {
                cur = -2;
                tell(IniLine::Kind::Section);
                continue;
            }
            if (cfg.section(name))
                return Result<IniConfig>::fail(configfailure("DuplicateSectionError",
                                                     at(n) + "section " + quoted(name) + " already exists"));
            cfg.sections.push_back(IniSection{name, TextMap(source)});
            cfg.index.add(name, cfg.sections.size() - 1,
                          [&cfg](std::size_t i) -> const std::string & { return cfg.sections[i].name; });
            cur = static_cast<long>(cfg.sections.size()) - 1;
            tell(IniLine::Kind::Section);
            continue;
        }
        if (cur == -1)
            return Result<IniConfig>::fail(configfailure("MissingSectionHeaderError",
                                                 at(n) + "text before the first section header"));
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            tell(IniLine::Kind::Other);
            if (!firstbad)
                firstbad = configfailure("ParsingError", at(n) + "no \"=\" in a line that is no section header");
            continue;
        }
        // Keys and values are slices of the text; a key is copied only when folding changes it.
        const std::string_view rawkey = trimrightunicode(t.substr(0, eq));
        const bool asis = isfolded(rawkey);
        const std::string foldedkey = asis ? std::string() : foldkey(std::string(rawkey));
        const std::string_view key = asis ? rawkey : std::string_view(foldedkey);
        const std::string_view value = trimleftunicode(t.substr(eq + 1));
        tell(IniLine::Kind::Key, key);
        IniSection &sec = section();
        if (key.empty() && !firstbad)
            firstbad = configfailure("ParsingError", at(n) + "no key before \"=\"");
        // An empty key is stored only so that a second one is a duplicate; it never starts a value.
        const long item = key.empty() ? -1 : static_cast<long>(sec.items.size());
        if (!sec.items.add(key, value))
            return Result<IniConfig>::fail(configfailure(
                "DuplicateKeyError", at(n) + "key " + quoted(key) + " occurs twice in section " + quoted(sec.name)));
        curitem = item;
        blanks = 0;
        // A large section would otherwise double its storage again and again, holding old and new each time.
        if (sec.items.size() == largesection)
            sec.items.reserve(sec.items.size() + keylinesofsection(text.substr(std::min(next, text.size()))));
    }
    if (firstbad)
        return Result<IniConfig>::fail(*firstbad);
    return Result<IniConfig>::ok(std::move(cfg));
}

bool hassection(const IniConfig &config, const std::string &section) { return config.section(section) != nullptr; }

std::vector<std::string> sectionnames(const IniConfig &config) {
    std::vector<std::string> names;
    names.reserve(config.sections.size());
    for (const auto &s : config.sections)
        names.push_back(s.name);
    return names;
}

bool haskey(const IniConfig &config, const std::string &section, const std::string &key) {
    const IniSection *sec = config.section(section);
    return sec && lookup(config, sec, foldkey(key));
}

bool eachitem(const IniConfig &config, const std::string &section,
              const std::function<bool(std::string_view key, std::string_view raw)> &fn) {
    const IniSection *sec = config.section(section);
    if (!sec)
        return true;
    for (const auto &[key, raw] : sec->items)
        if (!fn(key, raw))
            return false;
    for (const auto &[key, raw] : config.defaults.items)
        if (!sec->items.contains(key) && !fn(key, raw))
            return false;
    return true;
}

std::vector<std::string> keysof(const IniConfig &config, const std::string &section) {
    std::vector<std::string> keys;
    eachitem(config, section, [&keys](std::string_view key, std::string_view) {
        keys.emplace_back(key);
        return true;
    });
    return keys;
}

std::optional<std::string> rawvalue(const IniConfig &config, const std::string &section, const std::string &key) {
    const IniSection *sec = config.section(section);
    if (!sec)
        return std::nullopt;
    if (const auto v = lookup(config, sec, foldkey(key)))
        return std::string(*v);
    return std::nullopt;
}

Result<std::string> getvalue(const IniConfig &config, const std::string &section, const std::string &key) {
    const IniSection *sec = config.section(section);
    const std::string folded = foldkey(key);
    const auto raw = sec ? lookup(config, sec, folded) : std::nullopt;
    if (!raw)
        return Result<std::string>::fail(configfailure("NoKeyError",
                                               "no key " + quoted(folded) + " in section " + quoted(section)));
    return expandvalue(config, section, folded, *raw);
}

Result<std::string> expandvalue(const IniConfig &config, const std::string &section, std::string_view key,
                                std::string_view raw) {
    std::string out;
    Failure failure;
    if (raw.find('%') == std::string_view::npos)
        out = raw;
    else if (!expand(config, config.section(section), key, raw, out, 1, failure))
        return Result<std::string>::fail(std::move(failure));
    // A default key reaches every section, so one large value read once per section could multiply a small
    // text into gigabytes; all values read together stay within a bound.
    config.readbytes += out.size();
    if (config.readbytes > maxreadtotal)
        return Result<std::string>::fail(configfailure(
            "ExpansionSizeError", "the values read from this configuration come to more than 32 MiB in all (key " +
                                      quoted(key) + " in section " + quoted(section) + ")"));
    return Result<std::string>::ok(std::move(out));
}

Result<bool> toboolean(const std::string &value) {
    std::string v = value;
    for (char &c : v)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return Result<bool>::ok(true);
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return Result<bool>::ok(false);
    return Result<bool>::fail(configfailure("ValueError", "not a boolean (1, yes, true, on, 0, no, false or off)"));
}

Result<long long> tointeger(const std::string &value) {
    const char *b = value.data();
    const char *e = b + value.size();
    const char *digits = b < e && (*b == '+' || *b == '-') ? b + 1 : b;
    bool ok = digits < e;
    for (const char *p = digits; ok && p < e; ++p)
        ok = *p >= '0' && *p <= '9';
    if (!ok)
        return Result<long long>::fail(configfailure("ValueError", "not a whole number"));
    long long n = 0;
    // from_chars takes no "+", so the sign is applied by hand.
    const char *start = *b == '-' ? b : digits;
    const auto r = std::from_chars(start, e, n);
    if (r.ec != std::errc() || r.ptr != e)
        return Result<long long>::fail(configfailure("ValueError", "number out of range"));
    return Result<long long>::ok(n);
}

Result<bool> getboolean(const IniConfig &config, const std::string &section, const std::string &key) {
    auto v = getvalue(config, section, key);
    if (!v)
        return Result<bool>::fail(v.failure);
    return toboolean(*v);
}

Result<long long> getinteger(const IniConfig &config, const std::string &section, const std::string &key) {
    auto v = getvalue(config, section, key);
    if (!v)
        return Result<long long>::fail(v.failure);
    return tointeger(*v);
}

} // namespace kelmora
