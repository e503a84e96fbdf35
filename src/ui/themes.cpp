// The catalogue of named colour themes and their preview.
#include "ui/themes.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <array>
#include <cstdio>

#include "base/tr.h"
#include "ui/window.h"

namespace kelmora {

namespace {

// The catalogue fills these fields by position, so a new or moved field means reordering all its
// rows. Colours are "#rrggbb" text that QColor parses only when a palette is built.
struct Theme {
    const char *name;
    const char *background; // window
    const char *text;
    const char *input; // input and list background
    const char *inputtext;
    const char *button;
    const char *buttontext;
    const char *highlight;
};

// The default comes first.
constexpr std::array<Theme, 16> catalogue{{
    {"LightBlue", "#e3f2fd", "#0d2a4a", "#ffffff", "#0d2a4a", "#1e64b4", "#ffffff", "#5a9fe0"},
    {"LightGreen", "#e8f5e9", "#1b3d1f", "#ffffff", "#1b3d1f", "#2e7d32", "#ffffff", "#66bb6a"},
    {"LightGrey", "#eeeeee", "#212121", "#ffffff", "#212121", "#616161", "#ffffff", "#9e9e9e"},
    {"LightPurple", "#f3e5f5", "#3a1242", "#ffffff", "#3a1242", "#7b1fa2", "#ffffff", "#ba68c8"},
    {"LightTeal", "#e0f2f1", "#0f3b37", "#ffffff", "#0f3b37", "#00796b", "#ffffff", "#4db6ac"},
    {"LightBrown", "#efebe9", "#3e2723", "#fffaf5", "#3e2723", "#6d4c41", "#ffffff", "#a1887f"},
    {"LightYellow", "#fffde7", "#3a3000", "#ffffff", "#3a3000", "#f9a825", "#1a1400", "#fdd835"},
    {"LightRose", "#fce4ec", "#4a0f24", "#ffffff", "#4a0f24", "#c2185b", "#ffffff", "#f06292"},
    {"DarkBlue", "#0d1b2a", "#e0e8f0", "#1b2d44", "#e0e8f0", "#2f6fb0", "#ffffff", "#4f8fd0"},
    {"DarkGrey", "#2b2b2b", "#e6e6e6", "#3c3c3c", "#f0f0f0", "#555555", "#ffffff", "#7a7a7a"},
    {"DarkGreen", "#102418", "#dcefe2", "#1d3a28", "#e6f5ea", "#2e7d4f", "#ffffff", "#4caf7a"},
    {"DarkPurple", "#1e1029", "#eadcf2", "#2f1c3e", "#f1e6f7", "#6a3d9a", "#ffffff", "#9c6ad0"},
    {"DarkTeal", "#0b2626", "#d8f0ee", "#153c3c", "#e4f7f5", "#00897b", "#ffffff", "#26a69a"},
    {"DarkRed", "#2a0f0f", "#f5dede", "#421a1a", "#fae8e8", "#b23a3a", "#ffffff", "#d95c5c"},
    {"DarkAmber", "#2c2410", "#fbecc8", "#3e3318", "#fff3d6", "#f0b840", "#1a1200", "#e0a526"},
    {"HighContrast", "#000000", "#ffffff", "#000000", "#ffff00", "#ffffff", "#000000", "#00ffff"},
}};

// setColor without a colour group writes the active, inactive and disabled groups alike. The
// disabled shades must therefore be set last, or these calls would overwrite them.
QPalette paletteof(const Theme &t) {
    QPalette p;
    const QColor bg(t.background), fg(t.text), base(t.input), basefg(t.inputtext), btn(t.button), btnfg(t.buttontext),
        hl(t.highlight);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Base, base);
    // A factor of 105 divides the brightness by 1.05: white (255) becomes about 243, while a black
    // input background stays black.
    p.setColor(QPalette::AlternateBase, base.darker(105));
    p.setColor(QPalette::Text, basefg);
    // A factor of 150 multiplies the brightness by 1.5, so LightBlue's input text with a top
    // channel of 74 gives a hint of about 111.
    p.setColor(QPalette::PlaceholderText, basefg.lighter(150));
    p.setColor(QPalette::Button, btn);
    p.setColor(QPalette::ButtonText, btnfg);
    p.setColor(QPalette::Highlight, hl);
    // Lightness is the mean of the largest and smallest channel. LightBlue's highlight has (224 +
    // 90) / 2 = 157 and gets black text; DarkGrey's has 122 and gets white.
    p.setColor(QPalette::HighlightedText, QColor(hl.lightness() > 140 ? "#000000" : "#ffffff"));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, basefg);
    p.setColor(QPalette::Link, hl);
    p.setColor(QPalette::BrightText, QColor("#ff0000"));
    // Disabled elements (a "Connect" that cannot be used now) must look disabled in every theme.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // The hue is kept and only the opacity drops, to 110 of 255 (about 43%), so the background
        // shows through on light and dark themes alike.
        QColor c = p.color(QPalette::Active, role);
        c.setAlpha(110);
        p.setColor(QPalette::Disabled, role, c);
    }
    return p;
}

// Case is ignored but the whole name must match: "darkblue" finds DarkBlue, "dark" finds nothing.
// The pointer leads into the static catalogue, so it stays valid and must not be freed.
const Theme *findtheme(const std::string &name) {
    for (const Theme &t : catalogue)
        if (QString::fromStdString(name).compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

// Native styles on some systems ignore the palette; Fusion draws with it everywhere.
void usepalettestyle() {
    // The name check avoids replacing the style on every theme change. If Fusion cannot be
    // created, the current style stays.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
        if (QStyle *s = QStyleFactory::create("Fusion"))
            QApplication::setStyle(s);
}

// Works on bytes: a name with a line break prints as "a?b" and cannot split the warning, while
// UTF-8 bytes from 0x80 up pass through. The unsigned type matters, since a signed char would make
// those bytes negative and turn them into "?".
std::string printable(const std::string &s) {
    std::string out;
    for (unsigned char c : s)
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

} // namespace

std::vector<std::string> themenames() {
    std::vector<std::string> names;
    for (const Theme &t : catalogue)
        names.emplace_back(t.name);
    return names;
}

// An unknown or empty name is no error for the caller: it is reported on standard error and the
// first catalogue entry is used.
void applytheme(const std::string &name) {
    const Theme *t = findtheme(name);
    if (!t) {
        std::fprintf(stderr, "Warning: unknown colour theme \"%s\", using \"%s\" instead\n", printable(name).c_str(),
                     catalogue[0].name);
        std::fflush(stderr);
        t = &catalogue[0];
    }
    usepalettestyle();
    QApplication::setPalette(paletteof(*t));
}

// Shows each theme on its own row without touching the application's palette, and returns once the
// window is closed.
void showthemepreview() {
    std::vector<Row> rows;
    for (const Theme &t : catalogue) {
        std::string n = t.name;
        // The keys join a kind and the theme's name, as in "-NAME|DarkRed-". The colouring loop
        // below rebuilds them, and a key that differs there would leave its element uncoloured
        // without any message.
        rows.push_back({textelem(n, 14, 1, std::nullopt, "-NAME|" + n + "-"),
                        textelem(translate("Themes", "Sample text"), 12, 1, std::nullopt, "-TEXT|" + n + "-"),
                        inputelem("-INPUT|" + n + "-", translate("Themes", "Input")),
                        buttonelem(translate("Themes", "Button"), "-BUTTON|" + n + "-")});
    }
    WindowOptions o;
    o.title = translate("Themes", "Colour themes");
    // Reports "Close" in every language.
    const std::string close = translate("Themes", "Close");
    // The button needs a key of its own only when its translated text differs from "Close", the
    // name the loop below waits for.
    Window w(Layout{{columnelem(rows)}, {buttonelem(close, close == "Close" ? std::string() : "Close")}}, o);
    for (const Theme &t : catalogue) {
        std::string n = t.name;
        QPalette p = paletteof(t);
        for (const char *kind : {"-NAME|", "-TEXT|", "-INPUT|", "-BUTTON|"}) {
            if (QWidget *e = w.element(kind + n + "-")) {
                e->setPalette(p);
                // A plain label does not paint its own background, so without this the theme's
                // window colour would not show behind the text.
                e->setAutoFillBackground(true);
            }
        }
    }
    for (;;) {
        // Presses of the sample buttons and edits in the sample inputs arrive here too and are
        // ignored.
        std::string ev = w.read().name;
        if (ev == EV_CLOSED || ev == "Close")
            break;
    }
    w.close();
}

} // namespace kelmora
