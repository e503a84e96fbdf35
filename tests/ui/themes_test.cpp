/*
 * Applies themes to the whole application and judges them by the colours that arrive in palettes:
 * the application's own, those of windows built afterwards and those of the samples in the
 * preview. Warnings are checked by capturing standard error around applytheme(). Palette and style
 * are shared by the whole process, so the fixture saves both before a test body runs and restores
 * them afterwards.
 */
#include "ui/themes.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include <set>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "ui/window.h"
#include "uidriver.h"

namespace kelmora {
namespace {

// Themes change the application's look: every test leaves it as it found it.
class ThemeTest : public test::Fresh {
  protected:
    // GoogleTest builds a new fixture object for each test, so these initialisers read the look
    // before the test body can apply a theme.
    QPalette palette = QApplication::palette();
    QString style = QApplication::style()->name();
    void TearDown() override {
        // The style goes first because setting a style can replace the palette; the saved palette
        // must have the last word.
        QApplication::setStyle(style);
        QApplication::setPalette(palette);
        test::Fresh::TearDown();
    }
};

// Lightness runs from 0 to 255, and the absolute difference serves light text on dark as well as
// dark on light: black on white gives 255.
int contrast(const QPalette &p, QPalette::ColorRole fg, QPalette::ColorRole bg) {
    return std::abs(p.color(fg).lightness() - p.color(bg).lightness());
}

TEST_F(ThemeTest, CatalogueHoldsDistinctReadableLightAndDarkThemes) {
    auto names = themenames();
    ASSERT_GE(names.size(), 14u);
    EXPECT_EQ(names.front(), "LightBlue");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // A theme counts as light when its window background has a lightness above 127, otherwise as
    // dark, so each name is counted once.
    int light = 0, dark = 0;
    std::set<unsigned> backgrounds;
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        applytheme(name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a known theme warns about nothing";
        QPalette p = QApplication::palette();
        (p.color(QPalette::Window).lightness() > 127 ? light : dark)++;
        backgrounds.insert(p.color(QPalette::Window).rgb());
        EXPECT_GE(contrast(p, QPalette::WindowText, QPalette::Window), 100);
        EXPECT_GE(contrast(p, QPalette::Text, QPalette::Base), 100);
        EXPECT_GE(contrast(p, QPalette::ButtonText, QPalette::Button), 100);
        // A disabled button must be recognisable by its text colour in each theme.
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::ButtonText), p.color(QPalette::Active, QPalette::ButtonText));
    }
    EXPECT_GE(light, 3);
    EXPECT_GE(dark, 3);
    EXPECT_EQ(backgrounds.size(), names.size());
}

TEST_F(ThemeTest, ThemeColoursLaterWindows) {
    Window before({{buttonelem("OK")}}, {});
    // Read before applytheme(), so it is the colour without DarkGrey.
    QColor plain = before.widget()->palette().color(QPalette::Window);
    applytheme("DarkGrey");
    Window dark({{inputelem("-in-"), buttonelem("OK")}}, {});
    EXPECT_NE(dark.widget()->palette().color(QPalette::Window), plain);
    EXPECT_LT(dark.widget()->palette().color(QPalette::Window).lightness(), 100);
    EXPECT_EQ(dark.element("-in-")->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    applytheme("LightBlue");
    Window lightw({{buttonelem("OK")}}, {});
    EXPECT_GT(lightw.widget()->palette().color(QPalette::Window).lightness(), 180);
    // More blue than red shows a bluish background, which a merely bright grey would not pass.
    EXPECT_GT(lightw.widget()->palette().color(QPalette::Window).blue(),
              lightw.widget()->palette().color(QPalette::Window).red());
}

TEST_F(ThemeTest, UnknownNameFallsBackToLightBlueWithOneWarningLine) {
    applytheme("LightBlue");
    QPalette lightblue = QApplication::palette();
    // Switching to DarkRed first proves that the fallback really applies LightBlue; otherwise a
    // call that changed nothing would pass too.
    applytheme("DarkRed");
    testing::internal::CaptureStderr();
    // The line break inside the name must not split the warning: one '\n' is expected in all, and
    // it stands at the end.
    applytheme("NoSuchTheme\n2nd line");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_NE(err.find("LightBlue"), std::string::npos);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightblue.color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), lightblue.color(QPalette::Button));

    testing::internal::CaptureStderr();
    // Silence alone could hide a fallback, so the lightness below 100 shows that the dark theme
    // was applied.
    applytheme("darkred");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "names match whatever their case";
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
}

TEST_F(ThemeTest, PreviewShowsEveryThemeInItsOwnColoursAndReturnsWhenClosed) {
    std::set<unsigned> buttons;
    size_t inputs = 0;
    auto watch = test::whenwindow(test::having("-INPUT|LightBlue-"), [&](Window &w) {
        for (const auto &name : themenames()) {
            if (QWidget *b = w.element("-BUTTON|" + name + "-"))
                buttons.insert(b->palette().color(QPalette::Button).rgb());
            // qobject_cast gives null for a missing element too, so a theme without an input field
            // lowers the count.
            inputs += qobject_cast<QLineEdit *>(w.element("-INPUT|" + name + "-")) ? 1 : 0;
        }
        test::closebytitlebar(w);
    });
    showthemepreview();
    EXPECT_TRUE(watch.matched());
    EXPECT_EQ(inputs, themenames().size());
    // Two themes may share a button colour with others, hence the tolerance of 2.
    EXPECT_GE(buttons.size(), themenames().size() - 2) << "each sample is drawn in its own theme";
    EXPECT_TRUE(openwindows().empty());
}

} // namespace
} // namespace kelmora
