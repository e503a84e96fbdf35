/*
 * Exercises windows made of real Qt widgets. A test builds a Window from rows of elements and
 * options, acts on it through the driver's click, key, pick and tab helpers, and then checks the
 * widgets behind the keys or the events that read() returns. Events are queued, so many tests act
 * first and read afterwards with a limit of 0, where EV_TIMEOUT means that nothing is waiting.
 * Where read() has to block, a timer set beforehand acts during the call. Expected text sizes are
 * computed from font metrics, because pixel sizes differ between machines.
 */
#include "ui/window.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "uidriver.h"

namespace kelmora {
namespace {

using test::click;
using test::presskey;
using test::textof;

class WindowTest : public test::Fresh {
  protected:
    // The directory is deleted with the fixture after each test, so a path from png() is good for
    // one test.
    QTemporaryDir dir;
    // A small PNG on disk, for icons and images.
    std::string png(int w = 24, int h = 16) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::red);
        // The size is part of the name, so images of different sizes lie side by side, such as
        // img24x16.png and img40x20.png. The ending also tells save() which format to write.
        QString path = dir.filePath(QString("img%1x%2.png").arg(w).arg(h));
        img.save(path);
        return path.toStdString();
    }
    // Looks an element up and checks its widget class in one step: a missing key and a widget of
    // another class both give null and a failure naming the key.
    template <class T> T *el(Window &w, const std::string &key) {
        auto *p = qobject_cast<T *>(w.element(key));
        EXPECT_NE(p, nullptr) << key;
        return p;
    }
};

// A size of 0 keeps the default point size, as FontSizeZeroAndEmptyFamilyKeepTheDefaults checks
// for a font with no size set.
Font helv(int size) {
    Font f;
    f.family = "Helvetica";
    f.size = size;
    return f;
}

// ---- window options -------------------------------------------------------------------------------------

TEST_F(WindowTest, OptionsMapToWindowFlagsSizeAndIcon) {
    struct Case {
        const char *name;
        bool titlebar, ontop, resizable, icon;
        std::optional<std::pair<int, int>> size;
    };
    // The rows mix the options so that no flag simply follows another: the frameless windows
    // differ in staying on top, and a pixel size occurs with a fixed and with a resizable window.
    const Case cases[] = {
        {"defaults", true, false, true, false, std::nullopt},
        {"popup", false, true, true, false, std::nullopt},
        {"fixed natural", true, false, false, true, std::nullopt},
        {"fixed pixels", true, false, false, false, std::pair{400, 300}},
        {"resizable pixels", false, false, true, true, std::pair{420, 310}},
    };
    std::string icon = png();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowOptions o;
        o.title = c.name;
        o.titlebar = c.titlebar, o.ontop = c.ontop, o.resizable = c.resizable, o.size = c.size;
        if (c.icon)
            o.icon = icon;
        Window w({{textelem("Hello"), inputelem("-in-")}, {buttonelem("OK")}}, o);
        QWidget *win = w.widget();
        ASSERT_NE(win, nullptr);
        EXPECT_TRUE(win->isVisible()) << "shown at once";
        EXPECT_EQ(win->windowTitle().toStdString(), c.name);
        EXPECT_EQ(win->windowFlags().testFlag(Qt::FramelessWindowHint), !c.titlebar);
        EXPECT_EQ(win->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.ontop);
        EXPECT_EQ(!win->windowIcon().isNull(), c.icon);
        // Pending layout and resize events have to run before the sizes below mean anything.
        test::pump(0);
        // Qt has no flag for a fixed size; a window is fixed when its minimum and maximum are
        // equal.
        bool fixed = win->minimumSize() == win->maximumSize();
        EXPECT_EQ(fixed, !c.resizable);
        if (c.size) {
            EXPECT_EQ(win->size(), QSize(c.size->first, c.size->second));
        } else {
            // Natural size: the layout's own wish, never squeezed.
            EXPECT_GE(win->width(), win->layout()->minimumSize().width());
            EXPECT_GE(win->height(), win->layout()->minimumSize().height());
            if (!c.resizable) {
                // A fixed window without a given size must be locked at its natural size, not at
                // some smaller size it had while being built.
                EXPECT_EQ(win->size(), win->sizeHint());
            }
        }
    }
}

// ---- elements -------------------------------------------------------------------------------------------

TEST_F(WindowTest, TextSizeIsMeasuredInCharactersOfItsOwnFont) {
    // The first two texts have the same font and different widths, the second and third the same
    // width and different fonts. Each comparison below therefore has one cause.
    Window w({{textelem("Title", 30, 1, helv(18), "-wide-", true)},
              {textelem("Title", 18, 1, helv(18), "-narrow-")},
              {textelem("Title", 18, 1, helv(9), "-small-")},
              {textelem("two\nlines", 10, 3, std::nullopt, "-tall-")},
              {textelem("plain", 0, 0, std::nullopt, "-plain-")},
              {textelem("a text much longer than its ten characters", 10, 1, std::nullopt, "-long-")}},
             {});
    auto *wide = el<QLabel>(w, "-wide-");
    auto *narrow = el<QLabel>(w, "-narrow-");
    auto *small = el<QLabel>(w, "-small-");
    auto *tall = el<QLabel>(w, "-tall-");
    auto *plain = el<QLabel>(w, "-plain-");
    auto *longer = el<QLabel>(w, "-long-");
    QFontMetrics fm(wide->font());
    EXPECT_EQ(wide->font().family().toStdString(), "Helvetica");
    EXPECT_EQ(wide->font().pointSize(), 18);
    EXPECT_GE(wide->width(), 30 * fm.horizontalAdvance('0'));
    // The width may exceed 30 characters by less than one more character and 4 pixels. With digits
    // 10 pixels wide it has to lie from 300 to 313.
    EXPECT_LT(wide->width(), 31 * fm.horizontalAdvance('0') + 4);
    EXPECT_GT(wide->width(), narrow->width());
    EXPECT_GT(narrow->width(), small->width()) << "the same 18 characters are narrower in a smaller font";
    // The text has two lines but asks for three, so the height must come from the request and not
    // from the text.
    EXPECT_GE(tall->height(), 3 * QFontMetrics(tall->font()).lineSpacing());
    EXPECT_TRUE(wide->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_FALSE(narrow->alignment().testFlag(Qt::AlignHCenter));
    // No font given: the toolkit's default family and size.
    EXPECT_EQ(plain->font().family(), QApplication::font().family());
    EXPECT_EQ(plain->font().pointSize(), QApplication::font().pointSize());
    // Text that does not fit the width is not cut off.
    EXPECT_GE(longer->width(), QFontMetrics(longer->font()).horizontalAdvance(longer->text()));
}

TEST_F(WindowTest, FontSizeZeroAndEmptyFamilyKeepTheDefaults) {
    // Each of the two fonts sets one field and leaves the other as it was constructed, which must
    // mean "keep the default" for that field alone.
    Font sizeonly, familyonly;
    sizeonly.size = 15;
    familyonly.family = "Helvetica";
    Window w({{textelem("a", 0, 0, sizeonly, "-s-"), textelem("b", 0, 0, familyonly, "-f-"),
               buttonelem("Go", "-go-", helv(14)), inputelem("-in-", "", helv(12))}},
             {});
    EXPECT_EQ(el<QLabel>(w, "-s-")->font().pointSize(), 15);
    EXPECT_EQ(el<QLabel>(w, "-s-")->font().family(), QApplication::font().family());
    EXPECT_EQ(el<QLabel>(w, "-f-")->font().pointSize(), QApplication::font().pointSize());
    EXPECT_EQ(el<QLabel>(w, "-f-")->font().family().toStdString(), "Helvetica");
    EXPECT_EQ(el<QPushButton>(w, "-go-")->font().pointSize(), 14);
    EXPECT_EQ(el<QLineEdit>(w, "-in-")->font().pointSize(), 12);
}

TEST_F(WindowTest, OutsideTextIsNeverReadAsMarkup) {
    Window w({{textelem("<b>vm</b><img src=\"x.png\">", 0, 0, std::nullopt, "-t-")}}, {});
    auto *l = el<QLabel>(w, "-t-");
    // A QLabel left to itself guesses from the text whether it is markup. The format has to be set
    // explicitly, or a guest name with tags would be drawn as formatted text.
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(test::textof(w, "-t-"), "<b>vm</b><img src=\"x.png\">");
}

TEST_F(WindowTest, InputsShowDefaultMaskAndReadOnlyState) {
    // The mask changes what is displayed, not what is stored: text() still gives "abcd" while
    // displayText() gives four stars.
    Element masked = inputelem("-password-", "abcd");
    masked.mask = '*';
    Element locked = inputelem("-user-", "root@pam");
    locked.readonly = true;
    // A disabled field is a different state from a read-only one, which stays enabled and can
    // still show its text normally.
    Element off = inputelem("-off-", "x");
    off.disabled = true;
    Window w({{textelem("Password"), masked}, {textelem("Username"), locked}, {off}}, {});
    auto *pw = el<QLineEdit>(w, "-password-");
    EXPECT_EQ(pw->text().toStdString(), "abcd");
    EXPECT_EQ(pw->displayText().toStdString(), "****");
    auto *user = el<QLineEdit>(w, "-user-");
    EXPECT_TRUE(user->isReadOnly());
    EXPECT_EQ(user->displayText().toStdString(), "root@pam");
    EXPECT_FALSE(pw->isReadOnly());
    EXPECT_FALSE(w.element("-off-")->isEnabled());

    // Typing into a read-only field changes nothing; into the masked one it adds masked characters.
    test::typetext(w, "-user-", "zz");
    // The typed letters are added after the default text, so "abcd" becomes "abcdef" and the
    // display grows from four stars to six.
    test::typetext(w, "-password-", "ef");
    EXPECT_EQ(user->text().toStdString(), "root@pam");
    EXPECT_EQ(pw->text().toStdString(), "abcdef");
    EXPECT_EQ(pw->displayText().toStdString(), "******");
}

TEST_F(WindowTest, ImageMultilineColumnAndSeparatorAreBuilt) {
    std::string image = png(40, 20);
    Window w({{imageelem(image)},
              {multilineelem("[virt-viewer]\nhost = a\n", 100, 40, "-ml-")},
              {columnelem({{textelem("row 1", 0, 0, std::nullopt, "-r1-"), buttonelem("Connect", "-CONN|1-")},
                           {separatorelem()}})},
              {separatorelem()}},
             {});
    // The image element has no key, so it is found among the labels by the size of its pixmap.
    // Labels that show text have an empty pixmap and cannot match 40 by 20.
    auto labels = w.widget()->findChildren<QLabel *>();
    bool found = false;
    for (QLabel *l : labels)
        found = found || l->pixmap().size() == QSize(40, 20);
    EXPECT_TRUE(found) << "the image is shown at its own size";

    auto *ml = el<QPlainTextEdit>(w, "-ml-");
    EXPECT_EQ(ml->toPlainText().toStdString(), "[virt-viewer]\nhost = a\n");
    QFontMetrics fm(ml->font());
    // As with texts, the two numbers are characters and lines of the element's own font, not
    // pixels.
    EXPECT_GE(ml->sizeHint().width(), 100 * fm.horizontalAdvance('0'));
    EXPECT_GE(ml->sizeHint().height(), 40 * fm.lineSpacing());

    // Elements inside the column are reachable by key like any other; the column has no fixed size.
    QWidget *row1 = w.element("-r1-");
    ASSERT_NE(row1, nullptr);
    QScrollArea *area = nullptr;
    // The scroll area is some levels above the label, so the walk goes up through the parents
    // until it finds one or runs out at the top-level window.
    for (QWidget *p = row1->parentWidget(); p && !area; p = p->parentWidget())
        area = qobject_cast<QScrollArea *>(p);
    ASSERT_NE(area, nullptr) << "column rows live in a scroll area";
    EXPECT_NE(area->minimumSize(), area->maximumSize());
    auto frames = w.widget()->findChildren<QFrame *>();
    int lines = 0;
    // QLabel and other widgets are frames as well, so the shape picks out the lines. One is inside
    // the column and one is in the window itself, which makes two.
    for (QFrame *f : frames)
        lines += f->frameShape() == QFrame::HLine ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

TEST_F(WindowTest, ColumnOfManyRowsScrollsInsteadOfGrowing) {
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({textelem("desktop " + std::to_string(i), 22, 1),
                        buttonelem("Connect", "-CONN|" + std::to_string(i) + "-")});
    WindowOptions o;
    o.resizable = false;
    Window w({{columnelem(rows)}, {buttonelem("Logout")}}, o);
    test::pump(0);
    // Even at 10 pixels a row, 200 rows would need 2000 pixels; a height below 1000 shows that the
    // column scrolls.
    EXPECT_LT(w.widget()->height(), 1000);
    // Rows are not squeezed sideways: no horizontal scroll bar is needed.
    auto *area = w.widget()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    EXPECT_GE(area->viewport()->width(), area->widget()->sizeHint().width());
    // The last row is far out of view, yet its elements must still be reachable by key.
    EXPECT_NE(w.element("-CONN|199-"), nullptr);
}

// A column makes a row's widgets only once the row comes into view or an element of it is asked for; rows made
// late stand where a box of all rows would have put them, take texts and states set before they were made, and
// join the Tab order where they stand.
TEST_F(WindowTest, ColumnRowsAreMadeWhenNeededAndStandWhereABoxPutsThem) {
    // Each pass adds two column rows: desktop i stands in row 2 * i, and the row after it holds a
    // separator or a note. Sixty passes give 120 rows, so desktop 50 is row 100 and desktop 59 is
    // row 118. The numbers below use this.
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) {
        const std::string id = std::to_string(i);
        // A name longer than its 22 characters widens its text (up to 60), and the row with it.
        const std::string name = i == 38 ? "desktop 38, whose name is rather longer than most" : "desktop " + id;
        Row row{textelem(name, 22, 1, helv(14)), textelem("running", 22, 1, std::nullopt, "-S|" + id + "-"),
                buttonelem("Connect", "-CONN|" + id + "-", helv(14))};
        row[0].maxwidth = row[1].maxwidth = 60;
        // The remainder is 3 for desktops 3, 10, 17 and so on up to 59, so the last desktop has a
        // Reset button and so does desktop 38 with its long name.
        if (i % 7 == 3) // a second shape: a row with one more button
            row.push_back(buttonelem("Reset", "-RESET|" + id + "-", helv(14)));
        rows.push_back(row);
        // Notes after desktops 5, 16, 27, 38 and 49 are taller than separators. Row heights
        // therefore vary, and a position worked out as row number times one height would be wrong.
        rows.push_back({i % 11 == 5 ? textelem("a note in a large font " + id, 0, 0, helv(24)) : separatorelem()});
    }
    // The same rows straight in a window: a box lays them out.
    Window boxed(rows, {});
    Window w({{columnelem(rows)}, {buttonelem("Logout")}}, {});
    test::pump(0);
    ColumnRows *column = w.column();
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(column->count(), 120);
    int made = 0;
    // built() asks whether a row's widgets exist. element() would make them, so it must not be
    // used before this count.
    for (int r = 0; r < column->count(); ++r)
        made += column->built(r);
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 60) << "only the rows in view and near it are made";
    EXPECT_FALSE(column->built(100));

    // Shift+Tab from "Logout" goes to the last row, made for it, not to the last row that was in view.
    w.element("Logout")->setFocus();
    // The Tab step below starts from the focused widget, so the test cannot go on until the focus
    // has really arrived.
    ASSERT_TRUE(test::waituntil([&] { return w.widget()->focusWidget() == w.element("Logout"); }));
    // Row 118 must still be unmade here, or the step back would not show that the focus can cause
    // a row to be made.
    EXPECT_FALSE(column->built(118));
    test::tab(w, true);
    EXPECT_EQ(w.widget()->focusWidget(), w.element("-RESET|59-"));

    // Set before the row is made, shown once it is.
    EXPECT_TRUE(w.haskey("-S|50-"));
    EXPECT_FALSE(w.haskey("-S|500-"));
    w.update("-S|50-", "stopped");
    w.setenabled("-CONN|50-", false);
    // Updating and disabling must be remembered without making the row; the element() call below
    // is what makes it.
    EXPECT_FALSE(column->built(100));
    ASSERT_NE(w.element("-S|50-"), nullptr);
    EXPECT_TRUE(column->built(100));
    EXPECT_EQ(textof(w, "-S|50-"), "stopped");
    EXPECT_FALSE(w.element("-CONN|50-")->isEnabled());

    // Every row stands as the box put it, relative to the first.
    for (int i : {0, 1, 3, 5, 17, 38, 50, 59}) {
        for (const char *kind : {"-S|", "-CONN|"}) {
            const std::string key = kind + std::to_string(i) + "-";
            // Asking for these elements makes the missing rows out of order and with gaps between
            // them. Their places must be right although the rows in between have no widgets.
            QWidget *lazy = w.element(key), *box = boxed.element(key), *first = w.element(std::string(kind) + "0-");
            ASSERT_NE(lazy, nullptr) << key;
            // Row 0 is subtracted on both sides because the column and the plain window place
            // their contents at different offsets.
            EXPECT_EQ(lazy->y() - first->y(), box->y() - boxed.element(std::string(kind) + "0-")->y()) << key;
            EXPECT_EQ(lazy->x() - w.element("-S|0-")->x(), box->x() - boxed.element("-S|0-")->x()) << key;
            EXPECT_EQ(lazy->size(), box->size()) << key;
        }
    }

    // A longer state set on a made row and on one not made yet: each row makes room for it as a box would.
    for (Window *win : {&w, &boxed})
        for (const char *key : {"-S|1-", "-S|44-"})
            win->update(key, "State: a lock with a long name");
    test::pump(0);
    // "Connect" stands to the right of the state text, so its x shows how much room the longer
    // text was given.
    for (const char *key : {"-CONN|1-", "-CONN|44-"}) {
        EXPECT_EQ(w.element(key)->x() - w.element("-S|0-")->x(), boxed.element(key)->x() - boxed.element("-S|0-")->x())
            << key;
    }

    // Scrolled to the end, the last rows are made and drawn.
    QScrollArea *area = column->area();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    test::pump(0);
    EXPECT_TRUE(column->built(119));
    EXPECT_TRUE(w.element("-CONN|59-")->isVisible());

    // Tab from the last row made in view goes on to the next row, made for it, and the list follows the focus.
    area->verticalScrollBar()->setValue(0);
    test::pump(0);
    int last = 0;
    // Steps of 2 visit the desktop rows and skip the separators. The loop stops at the first gap
    // because rows further down were made on request above. If rows 0 to 24 are made and row 26 is
    // not, last becomes 12.
    for (int r = 0; r < 100; r += 2)
        if (column->built(r))
            last = r / 2;
        else
            break;
    const std::string lastkey = "-CONN|" + std::to_string(last) + "-";
    w.element(lastkey)->setFocus();
    ASSERT_TRUE(test::waituntil([&] { return w.widget()->focusWidget() == w.element(lastkey); }));
    if (last % 7 == 3) // its Reset comes first
        test::tab(w);
    // From "Connect", or from "Reset" where the row has one, this step reaches the next desktop,
    // whose row was not made before.
    test::tab(w);
    const std::string next = "-CONN|" + std::to_string(last + 1) + "-";
    EXPECT_EQ(w.widget()->focusWidget(), w.element(next)) << "after " << lastkey;
    // Mapped to the viewport, the button's top must not be above 0 and its bottom not below the
    // viewport's height, so the list has scrolled far enough to show it whole.
    const QPoint in = w.element(next)->mapTo(area->viewport(), QPoint(0, 0));
    EXPECT_GE(in.y(), 0);
    EXPECT_LE(in.y() + w.element(next)->height(), area->viewport()->height());
    // Going back must reach the last button of the previous row, which is "Reset" in the rows that
    // have one. This shows that the new row was put into the Tab order at its own place.
    test::tab(w, true);
    EXPECT_EQ(w.widget()->focusWidget(), w.element(last % 7 == 3 ? "-RESET|" + std::to_string(last) + "-" : lastkey));
}

// Fields of rows not made yet are reported like any other: with the text they were built with or last set to.
TEST_F(WindowTest, ColumnFieldsNotMadeYetAreReadToo) {
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({textelem("row " + std::to_string(i)), inputelem("-IN|" + std::to_string(i) + "-", "v")});
    Window w({{columnelem(rows)}, {buttonelem("Logout")}}, {});
    test::pump(0);
    // The test says something about unmade rows only if row 199 really is one, so a failure here
    // ends it.
    ASSERT_FALSE(w.column()->built(199));
    w.update("-IN|198-", "set");
    const Event ev = w.read(0);
    // There are 200 input fields, and the row texts beside them are not reported as values.
    EXPECT_EQ(ev.values.size(), 200u);
    EXPECT_EQ(ev.values.at("-IN|199-"), "v");
    EXPECT_EQ(ev.values.at("-IN|198-"), "set");
    // textof() needs the widget, and the row made for it must show the text that was set earlier,
    // not the "v" it was built with.
    EXPECT_EQ(textof(w, "-IN|198-"), "set");
}

// ---- reading events -------------------------------------------------------------------------------------

TEST_F(WindowTest, ReadReturnsQueuedEventsInOrderWithAllValues) {
    // Without a key there is no name to report the text under, so this field must be missing from
    // the values.
    Element keyless = inputelem("", "not reported");
    Window w({{textelem("Username"), inputelem("-user-", "alice")},
              {comboelem("-group-", {"one", "two"}, "two")},
              {multilineelem("notes", 10, 2, "-notes-"), keyless},
              {buttonelem("A", "-a-"), buttonelem("B")}},
             {});
    // Both clicks happen before the first read, so the second event has to wait in the queue while
    // the first is returned.
    click(w, "-a-");
    click(w, "B");
    Event first = w.read(0);
    Event second = w.read(0);
    EXPECT_EQ(first.name, "-a-");
    EXPECT_EQ(second.name, "B") << "a keyless button is named by its text";
    std::map<std::string, std::string> values{{"-user-", "alice"}, {"-group-", "two"}, {"-notes-", "notes"}};
    // Comparing the whole map shows both that the three keyed fields are there and that the
    // keyless one is not.
    EXPECT_EQ(first.values, values);
    EXPECT_EQ(w.read(10).name, EV_TIMEOUT);
}

TEST_F(WindowTest, ReadWaitsForTheNextEventOrItsTimeLimit) {
    Window w({{inputelem("-in-", "x"), buttonelem("Go")}}, {});
    // The timer is set before read() because read() blocks; typing and clicking then happen while
    // it waits.
    QTimer::singleShot(30, [&] {
        test::typetext(w, "-in-", "y");
        click(w, "Go");
    });
    Event e = w.read(); // no limit: the click ends it
    EXPECT_EQ(e.name, "Go");
    EXPECT_EQ(e.values.at("-in-"), "xy");

    QElapsedTimer t;
    t.start();
    Event none = w.read(40);
    EXPECT_EQ(none.name, EV_TIMEOUT);
    EXPECT_EQ(none.values.at("-in-"), "xy") << "a time-out still reports the values";
    // elapsed() counts whole milliseconds, so a wait of 40 may show as 39.
    EXPECT_GE(t.elapsed(), 39);
}

TEST_F(WindowTest, ClosingByTheTitleBarIsOneClosedEventAndNeverBlocksAgain) {
    Window w({{buttonelem("OK")}}, {});
    QTimer::singleShot(10, [&] { test::closebytitlebar(w); });
    // The limit of 2000 ms is there so that a missing event fails the test instead of hanging it.
    EXPECT_EQ(w.read(2000).name, EV_CLOSED);
    EXPECT_TRUE(w.isclosed());
    EXPECT_FALSE(w.widget()->isVisible());
    QElapsedTimer t;
    t.start();
    // This read has no time limit, so a closed window that still waited for events would never
    // return.
    EXPECT_EQ(w.read().name, EV_CLOSED) << "reading a closed window returns at once";
    EXPECT_LT(t.elapsed(), 1000);
}

TEST_F(WindowTest, ClosingByTheProgramIsNotAnEventAndLeavesOpenWindows) {
    // Owning pointers let the test end the windows in two ways: close() leaves the object of a
    // usable, while reset() destroys b. Both have to take the window off the open list.
    auto a = std::make_unique<Window>(Layout{{buttonelem("A")}}, WindowOptions{});
    auto b = std::make_unique<Window>(Layout{{buttonelem("B")}}, WindowOptions{});
    EXPECT_EQ(openwindows(), (std::vector<Window *>{a.get(), b.get()}));
    a->close();
    EXPECT_TRUE(a->isclosed());
    EXPECT_FALSE(a->widget()->isVisible());
    EXPECT_EQ(openwindows(), std::vector<Window *>{b.get()});
    b.reset();
    EXPECT_TRUE(openwindows().empty());
}

TEST_F(WindowTest, KeyPressesAreNamedOnlyWhenReported) {
    struct Case {
        int key;
        const char *text;
        const char *name;
    };
    // A key with printable text is named by that text, with its case kept and a space included.
    // Return, Enter and Escape carry control characters, so they are named by their Qt key code,
    // like F1, which has no text.
    const Case cases[] = {
        {Qt::Key_A, "a", "a"},
        {Qt::Key_A, "A", "A"},
        {Qt::Key_Space, " ", " "},
        {Qt::Key_Return, "\r", "special 16777220"},
        {Qt::Key_Enter, "\r", "special 16777221"},
        {Qt::Key_Escape, "\x1b", "special 16777216"},
        {Qt::Key_F1, "", "special 16777264"},
    };
    WindowOptions on;
    on.keyevents = true;
    Window reported({{textelem("Name"), inputelem("-in-")}}, on);
    Window silent({{inputelem("-in-")}}, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presskey(reported, c.key, c.text, "-in-");
        EXPECT_EQ(reported.read(0).name, c.name);
        EXPECT_EQ(reported.read(0).name, EV_TIMEOUT) << "one key press is one event";
        presskey(silent, c.key, c.text, "-in-");
        EXPECT_EQ(silent.read(0).name, EV_TIMEOUT);
    }
    // Reporting a key does not keep it from the focused input.
    test::typetext(reported, "-in-", "hi");
    EXPECT_EQ(reported.read(0).name, "h");
    EXPECT_EQ(reported.read(0).name, "i");
    // The table left "a", "A" and a space in the field, and "hi" was added. Return, Enter, Escape
    // and F1 add no characters.
    EXPECT_EQ(textof(reported, "-in-"), "aA hi");
}

TEST_F(WindowTest, ReturnPressesTheBoundButtonOnce) {
    // The button has no key, so its event is named by its text, "Log In".
    Element login = buttonelem("Log In", "", helv(14));
    login.bindreturn = true;
    for (bool keyevents : {true, false}) {
        SCOPED_TRACE(keyevents ? "key events reported" : "key events not reported");
        WindowOptions o;
        o.keyevents = keyevents;
        Window w({{textelem("Username"), inputelem("-username-")}, {login, buttonelem("Cancel")}}, o);
        // With key events on, a Return that presses the button must not be reported as a key as
        // well; the second read checks this for both settings.
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
            presskey(w, key, "\r", "-username-");
            EXPECT_EQ(w.read(0).name, "Log In");
            EXPECT_EQ(w.read(0).name, EV_TIMEOUT) << "exactly one event";
        }
        // A disabled bound button is not pressed; the key is then an ordinary key.
        w.setenabled("Log In", false);
        presskey(w, Qt::Key_Return, "\r", "-username-");
        // With the button disabled the key falls back to the usual rule: it is reported by its
        // code when key events are on and gives no event when they are off.
        EXPECT_EQ(w.read(0).name, keyevents ? "special 16777220" : EV_TIMEOUT);
        EXPECT_EQ(w.read(0).name, EV_TIMEOUT);
    }
}

TEST_F(WindowTest, DropDownReportsUserPicksButNotProgramChanges) {
    Window w({{textelem("Server Group:", 12, 1, helv(12)),
               comboelem("-group-", {"alpha", "beta", "gamma"}, "beta", helv(12))}},
             {});
    auto *cb = el<QComboBox>(w, "-group-");
    EXPECT_FALSE(cb->isEditable());
    EXPECT_EQ(cb->count(), 3);
    EXPECT_EQ(cb->currentText().toStdString(), "beta");
    // If this change gave an event, a caller that updates the list in reply to a pick would take
    // its own change for another pick.
    w.update("-group-", "gamma");
    EXPECT_EQ(cb->currentText().toStdString(), "gamma");
    EXPECT_EQ(w.read(0).name, EV_TIMEOUT) << "a programmatic change is silent";
    test::pick(w, "-group-", "alpha");
    Event e = w.read(0);
    EXPECT_EQ(e.name, "-group-");
    EXPECT_EQ(e.values.at("-group-"), "alpha");
    // Qt's currentIndexChanged does not fire when the entry stays the same, so a pick has to be
    // noticed in another way.
    test::pick(w, "-group-", "alpha");
    EXPECT_EQ(w.read(0).name, "-group-") << "picking the shown entry again is still a pick";
}

// Only a pick from the opened list changes a drop-down: a letter typed, an arrow key or a wheel turn over
// the closed list (easily done by a user who meant to type a name) must not switch it.
TEST_F(WindowTest, ClosedDropDownIgnoresTypingArrowsAndWheel) {
    WindowOptions keys;
    keys.keyevents = true;
    Window w({{textelem("Server Group:"), comboelem("-group-", {"office", "branch", "lab"}, "office")},
              {textelem("Username"), inputelem("-username-")}},
             keys);
    auto *cb = el<QComboBox>(w, "-group-");
    // Typing starts in the first text field, not in the drop-down that comes first.
    EXPECT_EQ(w.widget()->focusWidget(), w.element("-username-"));

    // On a plain QComboBox "b" would jump to "branch", Down would move to the next entry and End
    // would go to "lab". Here the entry must stay "office" after all three.
    presskey(w, Qt::Key_B, "b", "-group-");
    presskey(w, Qt::Key_Down, "", "-group-");
    presskey(w, Qt::Key_End, "", "-group-");
    // An angle of -120 is one notch of a common wheel, turned down. The event is sent straight to
    // the drop-down, so neither focus nor pointer position matters.
    QWheelEvent wheel(QPointF(5, 5), cb->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(cb, &wheel);
    EXPECT_EQ(cb->currentText().toStdString(), "office");
    std::vector<std::string> names;
    // Empties the queue until a time-out. The keys are still reported although the list ignores
    // them: 16777237 is Down and 16777233 is End.
    for (Event e = w.read(0); e.name != EV_TIMEOUT; e = w.read(0))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "special 16777237", "special 16777233"}));
}

TEST_F(WindowTest, UpdateAndEnableChangeElementsInPlace) {
    Window w({{textelem("State: running", 22, 1, helv(0), "-VM|1-"), buttonelem("Connect", "-CONN|1-")},
              {inputelem("-in-", "a"), multilineelem("m", 5, 2, "-ml-"), buttonelem("Logout")}},
             {});
    QWidget *label = w.element("-VM|1-");
    // The old size is kept because the new text still fits the 22 characters asked for, so an
    // update must not shift the rest of the row.
    QSize before = label->size();
    w.update("-VM|1-", "State: stopped");
    w.update("-in-", "b");
    w.update("-ml-", "n");
    // A keyless button is addressed by the text it was built with. "Logout" therefore still finds
    // it below, after its label has become "Log out".
    w.update("Logout", "Log out");
    // Unknown keys are ignored by both calls, so a caller may update an element that the current
    // layout does not have.
    w.update("-missing-", "ignored");
    w.setenabled("-missing-", false);
    EXPECT_EQ(textof(w, "-VM|1-"), "State: stopped");
    EXPECT_EQ(label->size(), before) << "a sized text keeps its size";
    w.update("-VM|1-", "State: a lock name far longer than the twenty-two characters of the row");
    EXPECT_GE(label->width(),
              QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(textof(w, "-VM|1-"))))
        << "but is never cut";
    EXPECT_EQ(textof(w, "-in-"), "b");
    EXPECT_EQ(textof(w, "-ml-"), "n");
    EXPECT_EQ(textof(w, "Logout"), "Log out");

    w.setenabled("-CONN|1-", false);
    EXPECT_FALSE(test::isenabled(w, "-CONN|1-"));
    click(w, "-CONN|1-");
    EXPECT_EQ(w.read(0).name, EV_TIMEOUT) << "a disabled button cannot be clicked";
    // Clicking again after enabling shows that the missing event came from the disabled state and
    // not from a click that failed to arrive.
    w.setenabled("-CONN|1-", true);
    click(w, "-CONN|1-");
    EXPECT_EQ(w.read(0).name, "-CONN|1-");

    Element off = buttonelem("Reset", "-RESET|1-");
    off.disabled = true;
    Window w2({{off}}, {});
    EXPECT_FALSE(test::isenabled(w2, "-RESET|1-"));
}

// ---- accessibility and keyboard -------------------------------------------------------------------------

TEST_F(WindowTest, ScreenReadersGetNamesAndCanPressEveryButton) {
    Window w({{textelem("Server Group:"), comboelem("-group-", {"a", "b"}, "a")},
              {textelem("Username"), inputelem("-username-")},
              {textelem("Password"), inputelem("-password-")},
              {textelem("OTP Key"), inputelem("-totp-")},
              {inputelem("-bare-")},
              {buttonelem("Log In"), buttonelem("Cancel")}},
             {});
    // An input takes its name from the text in front of it in the row. "-bare-" has no such text,
    // so its name stays empty and is not borrowed from the row above.
    const std::pair<const char *, const char *> names[] = {
        {"-group-", "Server Group:"},
        {"-username-", "Username"},
        {"-password-", "Password"},
        {"-totp-", "OTP Key"},
        {"-bare-", ""},
        {"Log In", "Log In"},
        {"Cancel", "Cancel"},
    };
    for (auto [key, name] : names) {
        SCOPED_TRACE(key);
        QAccessibleInterface *ai = QAccessible::queryAccessibleInterface(w.element(key));
        ASSERT_NE(ai, nullptr);
        // A drop-down's name is its entry on some systems; its label then comes through the label relation.
        std::string labelled;
        // The relation links the drop-down to the text that labels it; the first part of each pair
        // is that other object, whose name is the label.
        for (const auto &[other, relation] : ai->relations(QAccessible::Label))
            labelled = other->text(QAccessible::Name).toStdString();
        if (qobject_cast<QComboBox *>(w.element(key)))
            EXPECT_EQ(labelled, name);
        else
            EXPECT_EQ(ai->text(QAccessible::Name).toStdString(), name);
    }
    QAccessibleInterface *cancel = QAccessible::queryAccessibleInterface(w.element("Cancel"));
    ASSERT_NE(cancel->actionInterface(), nullptr);
    // The press goes through the accessibility interface as a screen reader would do it, without a
    // mouse or key event, and still has to arrive as an ordinary button event.
    cancel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.read(2000).name, "Cancel");
}

TEST_F(WindowTest, TabFollowsTheLayoutAndSpacePressesButtons) {
    Window w({{textelem("Username"), inputelem("-username-")},
              {textelem("Password"), inputelem("-password-")},
              {columnelem({{textelem("vm"), buttonelem("Connect", "-CONN|1-"), buttonelem("Reset", "-RESET|1-")},
                           {textelem("vm"), buttonelem("Connect", "-CONN|2-")}})},
              {buttonelem("Logout")}},
             {});
    // Texts take no focus and are skipped, and the column's buttons come between the inputs and
    // "Logout". The first key is repeated at the end to check that Tab wraps round.
    const char *order[] = {"-username-", "-password-", "-CONN|1-", "-RESET|1-", "-CONN|2-", "Logout", "-username-"};
    w.element("-username-")->setFocus();
    ASSERT_TRUE(test::waituntil([&] { return w.widget()->focusWidget() == w.element("-username-"); }));
    // The loop starts at 1 because the first entry already has the focus.
    for (size_t i = 1; i < std::size(order); ++i) {
        test::tab(w);
        EXPECT_EQ(w.widget()->focusWidget(), w.element(order[i])) << "after " << order[i - 1];
    }
    // The loop ended on the first field, so going back wraps round to the last button.
    test::tab(w, true);
    EXPECT_EQ(w.widget()->focusWidget(), w.element("Logout")) << "Shift+Tab goes back";
    presskey(w, Qt::Key_Space, " ");
    EXPECT_EQ(w.read(0).name, "Logout");
    test::tab(w, true);
    presskey(w, Qt::Key_Space, " ");
    EXPECT_EQ(w.read(0).name, "-CONN|2-");
}

// "\r" is text but not printable, so Return and Enter are named by their codes. The last case is a
// letter in two UTF-8 bytes: its text is used although the key itself is unknown to Qt.
TEST(KeyEventName, PrintableTextOrSpecialCode) {
    EXPECT_EQ(keyeventname(Qt::Key_Q, "q"), "q");
    EXPECT_EQ(keyeventname(Qt::Key_Return, "\r"), "special 16777220");
    EXPECT_EQ(keyeventname(Qt::Key_Enter, "\r"), "special 16777221");
    EXPECT_EQ(keyeventname(Qt::Key_Shift, ""), "special 16777248");
    EXPECT_EQ(keyeventname(Qt::Key_unknown, "\xc3\xa9"), "\xc3\xa9");
}

} // namespace
} // namespace kelmora
