#include "screens/vmwindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "base/json.h"
#include "base/redact.h"
#include "base/settings.h"
#include "base/tr.h"
#include "cluster/client.h"
#include "desktops/inventory.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "screens/actions.h"
#include "screens/common.h"
#include "ui/popups.h"

namespace kelmora {

namespace {

constexpr double refreshseconds = 5.0;
constexpr int waitms = 1000;

bool isunknown(const Json &rec) { return fieldtext(rec, "status") == "unknown"; }

WindowOptions vmwindowoptions() {
    WindowOptions o = mainwindowoptions();
    // Only both together fix the size; with one of them the window keeps its natural size.
    if (G.width && G.height)
        o.size = std::make_pair(static_cast<int>(*G.width), static_cast<int>(*G.height));
    return o;
}

} // namespace

std::optional<Json> offeredvms(bool listonly) {
    if (!G.proxmox)
        return std::nullopt;
    Result<Json> vms = getvms(*G.proxmox, G.guest_type, listonly);
    if (vms)
        return std::move(*vms);
    const Failure &f = vms.failure;
    // An unreachable cluster (or one that stops answering) is told on standard output, so that a window
    // refreshing every few seconds does not pile up message boxes; a refusal gets a box.
    if (isconnectionkind(f.kind) || f.kind == FailureKind::ReadTimeout) {
        std::printf("Encountered error when querying proxmox: %s\n", loggable(error_full(f)).c_str());
        std::fflush(stdout);
    } else {
        win_popup_button(fill(translate("DesktopList", "Unable to display list of VMs:\n {error_full}"),
                              {{"error_full", error_full(f)}}),
                         "OK");
    }
    return std::nullopt;
}

std::string vmidtext(const Json &rec) {
    const auto id = guestvmid(rec);
    return id ? std::to_string(*id) : std::string();
}

ShownState shownstate(const Json &rec) {
    if (fieldtext(rec, "status") != "running")
        return {"stopped", true, true};
    auto lock = rec.find("lock");
    if (lock == rec.end())
        return {"running", true, true};
    const std::string value = lock->is_string() ? lock->get<std::string>() : lock->dump();
    if (value == "suspending")
        return {"suspending", false, true};
    if (value == "suspended")
        return {"starting", false, true};
    return {value, true, false};
}

// The text between the first "|" and the closing "-"; a key holding a second "|" names no one desktop.
std::string idfromkey(const std::string &key) {
    auto bar = key.find('|');
    if (bar == std::string::npos || key.find('|', bar + 1) != std::string::npos)
        return {};
    std::string part = key.substr(bar + 1);
    if (!part.empty())
        part.pop_back();
    return part;
}

bool samesummary(const std::optional<Json> &a, const std::optional<Json> &b) {
    if (!a || !b || !a->is_array() || !b->is_array() || a->size() != b->size())
        return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const Json &x = (*a)[i], &y = (*b)[i];
        for (const char *f : {"vmid", "name", "node"}) {
            auto fx = x.find(f), fy = y.find(f);
            const bool hx = fx != x.end(), hy = fy != y.end();
            if (hx != hy || (hx && *fx != *fy))
                return false;
        }
    }
    return true;
}

Layout setvmlayout(const Json &vms) {
    Layout layout;
    layout.push_back(titlerow());
    if (auto note = keptconfigrow())
        layout.push_back(*note);
    layout.push_back(
        {centredtext(translate("DesktopList", "Please select a desktop instance to connect to"), 40, helvetica(10))});

    std::vector<Row> rows;
    for (const auto &rec : vms) {
        const std::string id = vmidtext(rec);
        if (isunknown(rec) || id.empty())
            continue;
        const ShownState s = shownstate(rec);
        Row row{textelem(fieldtext(rec, "name"), 22, 1, helvetica(14)),
                textelem(statetext(s.state), 22, 1, helvetica(0), "-VM|" + id + "-")};
        // However long a name or a lock is, the row keeps its width and its buttons stay in view.
        row[0].maxwidth = row[1].maxwidth = 60;
        Element connect = buttonelem(translate("DesktopList", "Connect"), "-CONN|" + id + "-", helvetica(14));
        connect.disabled = !s.connect;
        row.push_back(connect);
        if (G.show_reset)
            row.push_back(buttonelem(translate("DesktopList", "Reset"), "-RESET|" + id + "-", helvetica(14)));
        rows.push_back(std::move(row));
        rows.push_back({separatorelem()});
    }
    // Counted over every record passed in, also those left out above.
    if (vms.size() > 5)
        layout.push_back({columnelem(std::move(rows))});
    else
        layout.insert(layout.end(), rows.begin(), rows.end());
    layout.push_back({namedbutton("Logout", translate("DesktopList", "Logout"), helvetica(14))});
    return layout;
}

void updaterows(Window &window, const Json &vms) {
    for (const auto &rec : vms) {
        const std::string id = vmidtext(rec);
        const std::string statekey = "-VM|" + id + "-";
        if (id.empty() || !window.haskey(statekey))
            continue; // no row: left out as "unknown" when built, or joined while a rebuild fetch failed
        const ShownState s = shownstate(rec);
        if (s.updatesbutton)
            window.setenabled("-CONN|" + id + "-", s.connect);
        window.update(statekey, statetext(s.state));
    }
}


namespace {

// What the find line compares: case and accents left out ("É" finds "e", "Straße" finds "STRASSE"). Names are
// bounded as on screen.
QString folded(const QString &s) {
    const QString d = s.left(2000).normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(d.size());
    for (QChar c : d)
        if (!c.isMark())
            out.append(c);
    // Qt folds one character to one: the German sharp s, which folds to "ss", is done here.
    return out.toCaseFolded().replace(QChar(0xDF), QLatin1String("ss"));
}

// Layout requests that hiding or showing rows posted, handled now, so that sizes and the scroll range are
// settled before the window is next drawn or scrolled.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

struct DesktopFinder::Impl : public QObject {
    Window &window;
    // Past five records the rows are in a column, which makes a row's widgets only once they are needed; up to
    // five they stand in the window itself.
    ColumnRows *column = nullptr;
    struct RowRef {
        std::string id;
        QString vmid;
        std::string name;
        QString foldedname; // made at the first search
        bool folded = false;
        int row = -1;                   // in a column: the desktop's row, its separator the next one
        std::vector<QWidget *> widgets; // without a column: name, state, buttons, the separator below
        bool shown = true;
    };
    std::vector<RowRef> rows;
    std::unordered_map<std::string, std::size_t> byid;
    QScrollArea *area = nullptr;
    int areaminheight = 0;
    QLabel *label = nullptr, *count = nullptr;
    QLineEdit *line = nullptr;
    int nshown = 0;
    std::string before; // the focus when the find line opened, back there when it is cleared
    QWidget *moved = nullptr; // where Up or Down last went, and in which column it meant to go
    bool movedreset = false;

    explicit Impl(Window &w) : window(w) {}

    const QString &nameof(RowRef &r) {
        if (!r.folded) {
            r.foldedname = folded(QString::fromUtf8(r.name.data(), static_cast<qsizetype>(std::min<std::size_t>(
                                                                     r.name.size(), 8000))));
            r.folded = true;
        }
        return r.foldedname;
    }

    // A row's top in the list's content, in pixels.
    int topof(const RowRef &r) const {
        if (column)
            return column->top(r.row);
        return r.widgets.empty() ? 0 : r.widgets.front()->y();
    }
    int heightof(const RowRef &r) const {
        if (column)
            return column->height(r.row);
        return r.widgets.empty() ? 0 : r.widgets.front()->height();
    }

    void showline(bool show) {
        if (!line || line->isVisible() == show || !window.widget())
            return;
        if (show) {
            before = focuskey();
            // The list keeps its height while it is filtered, so the window does not jump as rows go.
            if (area) {
                areaminheight = area->minimumHeight();
                area->setMinimumHeight(area->height());
            }
        } else if (area) {
            area->setMinimumHeight(areaminheight);
        }
        if (show)
            tell();
        label->setVisible(show);
        line->setVisible(show);
        count->setVisible(show);
        settle();
    }

    // The number of rows shown, beside the line and as its description, which screen readers are told of.
    void tell() {
        //: {shown} desktops of the {total} in the list are shown by the find line.
        const QString said = QString::fromStdString(fill(translate("DesktopList", "{shown} of {total} shown"),
                                                         {{"shown", std::to_string(nshown)},
                                                          {"total", std::to_string(rows.size())}}));
        count->setText(said);
        if (line->accessibleDescription() != said) {
            line->setAccessibleDescription(said);
            // Told explicitly: not every Qt sends this event by itself.
            QAccessibleEvent changed(line, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }

    void apply(const QString &text) {
        const QString needle = folded(text);
        int n = 0;
        std::vector<bool> shownrows;
        if (column)
            shownrows.assign(column->count(), true);
        for (RowRef &r : rows) {
            const bool match = needle.isEmpty() || r.vmid.contains(needle) || nameof(r).contains(needle);
            n += match;
            r.shown = match;
            if (column) {
                for (int k = r.row; k <= r.row + 1 && k < column->count(); ++k)
                    shownrows[k] = match;
            } else {
                for (QWidget *w : r.widgets)
                    if (w->isVisibleTo(window.widget()) != match)
                        w->setVisible(match);
            }
        }
        nshown = n;
        if (column) {
            column->setshown(shownrows); // lays out only what it shows
            column->area()->verticalScrollBar()->setValue(0);
        }
        if (!text.isEmpty())
            showline(true);
        tell();
        settle();
    }

    // The row's button in a column (its Connect, or its Reset), made if it was not yet; none when absent.
    QAbstractButton *button(const RowRef &r, bool reset) const {
        return qobject_cast<QAbstractButton *>(window.element((reset ? "-RESET|" : "-CONN|") + r.id + "-"));
    }

    const RowRef *rowofkey(const std::string &key) const {
        auto it = byid.find(idfromkey(key));
        return it == byid.end() ? nullptr : &rows[it->second];
    }

    std::string focuskey() const {
        QWidget *f = window.widget() ? window.widget()->focusWidget() : nullptr;
        if (!f)
            return {};
        if (f == line)
            return FINDKEY;
        if (f == window.element("Logout"))
            return "Logout";
        const std::string key = f->property("kelmora_event").toString().toStdString();
        if ((key.rfind("-CONN|", 0) == 0 || key.rfind("-RESET|", 0) == 0) && rowofkey(key))
            return key;
        return {};
    }

    void focuson(QWidget *w) {
        w->setFocus(Qt::OtherFocusReason);
        if (area && area->widget() && area->widget()->isAncestorOf(w))
            area->ensureWidgetVisible(w);
    }

    // The button to focus in a row: the one in the same column when it takes the focus, else the other.
    QWidget *buttonof(const RowRef &r, bool reset) const {
        QAbstractButton *conn = button(r, false), *rst = button(r, true);
        QAbstractButton *first = reset && rst ? rst : conn, *second = first == conn ? rst : conn;
        for (QAbstractButton *b : {first, second})
            if (b && b->isEnabled())
                return b;
        return nullptr;
    }

    void move(int dir) {
        QWidget *f = window.widget() ? window.widget()->focusWidget() : nullptr;
        QWidget *logout = window.element("Logout");
        const int n = static_cast<int>(rows.size());
        int at = dir > 0 ? -1 : n;
        bool reset = false;
        if (f == logout && f) {
            at = n;
        } else if (f && f != line) {
            const std::string key = focuskey();
            if (const RowRef *r = key.empty() ? nullptr : rowofkey(key)) {
                at = static_cast<int>(r - rows.data());
                reset = key.rfind("-RESET|", 0) == 0;
            }
            // A row whose button in the column could not take the focus does not change the column.
            if (f == moved)
                reset = movedreset;
        } else if (f == line && dir < 0) {
            return;
        }
        for (int i = at + dir; i >= 0 && i < n; i += dir)
            if (rows[i].shown)
                if (QWidget *b = buttonof(rows[i], reset)) {
                    focuson(b);
                    moved = b, movedreset = reset;
                    return;
                }
        if (dir < 0 && line->isVisible())
            line->setFocus(Qt::OtherFocusReason);
        else if (dir > 0 && logout && f != logout)
            logout->setFocus(Qt::OtherFocusReason);
    }

    void refocus(const std::string &key) {
        if (key.empty())
            return;
        if (key == FINDKEY) {
            if (line->isVisible())
                line->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (key == "Logout") {
            if (QWidget *w = window.element(key))
                w->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (const RowRef *r = rowofkey(key); r && r->shown)
            if (QWidget *b = buttonof(*r, key.rfind("-RESET", 0) == 0))
                focuson(b);
    }

    void clear() {
        const std::string back = before;
        line->clear();
        showline(false);
        refocus(back);
        if (focuskey().empty() || focuskey() == FINDKEY)
            move(1);
    }

    bool eventFilter(QObject *obj, QEvent *ev) override {
        // On the rows' buttons and "Logout", Up and Down are ours: a button would otherwise take them as Tab.
        if (obj != line) {
            if (ev->type() != QEvent::KeyPress)
                return false;
            const int key = static_cast<QKeyEvent *>(ev)->key();
            if (key != Qt::Key_Up && key != Qt::Key_Down)
                return false;
            move(key == Qt::Key_Up ? -1 : 1);
            return true;
        }
        if (ev->type() == QEvent::FocusOut && line->text().isEmpty() &&
            static_cast<QFocusEvent *>(ev)->reason() != Qt::ActiveWindowFocusReason &&
            static_cast<QFocusEvent *>(ev)->reason() != Qt::PopupFocusReason) {
            // An empty find line goes once the person leaves it.
            QTimer::singleShot(0, this, [this] {
                if (line->text().isEmpty() && window.widget() && window.widget()->focusWidget() != line)
                    showline(false);
            });
            return false;
        }
        if (ev->type() != QEvent::KeyPress)
            return false;
        auto *ke = static_cast<QKeyEvent *>(ev);
        switch (ke->key()) {
        case Qt::Key_Escape:
            clear();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // One desktop left: Return connects to it, as its "Connect" would.
            if (nshown == 1)
                for (const RowRef &r : rows)
                    if (QAbstractButton *conn = r.shown ? button(r, false) : nullptr; conn && conn->isEnabled())
                        conn->click();
            return true;
        case Qt::Key_Down:
            move(1);
            return true;
        case Qt::Key_Up:
            return true;
        default:
            return false;
        }
    }
};

DesktopFinder::DesktopFinder(Window &window, const Json &vms) : d(new Impl(window)) {
    QWidget *win = window.widget();
    QBoxLayout *top = window.box();
    if (!win || !top)
        return;
    // The rows, in the order setvmlayout made them: each desktop row is followed by its separator row.
    std::vector<const Json *> built;
    for (const auto &rec : vms)
        if (!isunknown(rec) && !vmidtext(rec).empty())
            built.push_back(&rec);
    ColumnRows *column = window.column();
    if (column && column->count() == static_cast<int>(2 * built.size())) {
        d->column = column;
        d->area = column->area();
        for (std::size_t i = 0; i < built.size(); ++i) {
            Impl::RowRef r;
            r.id = vmidtext(*built[i]);
            r.row = static_cast<int>(2 * i);
            d->rows.push_back(std::move(r));
        }
    }
    // Where the list starts in the window: the row holding the column, or the first desktop's row.
    QWidget *first = column ? column->area()
                            : built.empty() ? nullptr : window.element("-VM|" + vmidtext(*built.front()) + "-");
    int listat = top->count() - 1; // without rows: just before "Logout"
    for (int item = 0; first && item < top->count(); ++item)
        if (QLayout *row = top->itemAt(item)->layout(); row && row->indexOf(first) >= 0) {
            listat = item;
            break;
        }
    if (!column && first) {
        for (std::size_t i = 0, item = listat; i < built.size() && item + 1 < static_cast<std::size_t>(top->count());
             ++i, item += 2) {
            QLayout *row = top->itemAt(item)->layout(), *sep = top->itemAt(item + 1)->layout();
            if (!row || !sep)
                break;
            Impl::RowRef r;
            r.id = vmidtext(*built[i]);
            for (QLayout *l : {row, sep})
                for (int k = 0; k < l->count(); ++k)
                    if (QWidget *w = l->itemAt(k)->widget())
                        r.widgets.push_back(w);
            d->rows.push_back(std::move(r));
        }
    }
    for (std::size_t i = 0; i < d->rows.size(); ++i) {
        Impl::RowRef &r = d->rows[i];
        r.vmid = QString::fromStdString(r.id);
        r.name = fieldtext(*built[i], "name");
        d->byid.emplace(r.id, i);
    }
    d->nshown = static_cast<int>(d->rows.size());

    // The find row, between the prompt and the rows; hidden, it takes no room and the window is as built.
    d->label = new QLabel(QString::fromStdString(translate("DesktopList", "Find:")), win);
    d->line = new QLineEdit(win);
    d->count = new QLabel(win);
    d->label->setBuddy(d->line);
    d->line->setAccessibleName(QString::fromStdString(translate("DesktopList", "Find a desktop")));
    d->line->setObjectName("find");
    QFont font = d->line->font();
    font.setFamilies({"Helvetica"});
    font.setPointSize(14);
    d->line->setFont(font);
    d->label->setFont(font);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(d->label);
    row->addWidget(d->line, 1);
    row->addWidget(d->count);
    for (QWidget *w : {static_cast<QWidget *>(d->label), static_cast<QWidget *>(d->line),
                       static_cast<QWidget *>(d->count)})
        w->hide();
    top->insertLayout(std::max(0, listat), row);
    // In Tab order the find line comes just before the first row's buttons.
    if (QWidget *firstconn = d->rows.empty() ? nullptr : d->button(d->rows.front(), false))
        if (QWidget *prev = firstconn->previousInFocusChain(); prev != win)
            taborder(prev, d->line);
    d->line->installEventFilter(d.get());
    // Up and Down on the rows' buttons, also of rows the column makes later.
    auto watch = [impl = d.get()](const std::vector<QWidget *> &widgets) {
        for (QWidget *w : widgets)
            if (qobject_cast<QAbstractButton *>(w))
                w->installEventFilter(impl);
    };
    if (d->column) {
        for (int r = 0; r < d->column->count(); ++r)
            if (d->column->built(r))
                watch(d->column->widgets(r));
        d->column->onbuilt([watch](int, const std::vector<QWidget *> &widgets) { watch(widgets); });
    } else {
        for (const Impl::RowRef &r : d->rows)
            watch(r.widgets);
    }
    if (QWidget *logout = window.element("Logout"))
        logout->installEventFilter(d.get());
    QObject::connect(d->line, &QLineEdit::textChanged, d.get(), [impl = d.get()](const QString &t) { impl->apply(t); });
}

DesktopFinder::~DesktopFinder() {
    // The window may outlive the finder (a rebuild closes it later) and make rows after this.
    if (d->column)
        d->column->onbuilt({});
}

bool DesktopFinder::key(const std::string &name) {
    if (!d->line)
        return false;
    if (name.rfind("special ", 0) == 0) {
        switch (std::atoi(name.c_str() + 8)) {
        case Qt::Key_F: // only Ctrl+F arrives as a special F: a plain F carries its letter
            d->showline(true);
            d->line->selectAll();
            d->line->setFocus(Qt::ShortcutFocusReason);
            return true;
        case Qt::Key_Up:
            d->move(-1);
            return true;
        case Qt::Key_Down:
            d->move(1);
            return true;
        case Qt::Key_Escape:
            if (!d->line->isVisible())
                return false;
            d->clear();
            return true;
        default:
            return false;
        }
    }
    const QString typed = QString::fromStdString(name);
    // Space presses the focused button; it starts no search.
    if (name == EV_TIMEOUT || typed.isEmpty() || (typed.trimmed().isEmpty() && !d->line->isVisible()))
        return false;
    d->showline(true);
    d->line->setFocus(Qt::OtherFocusReason);
    d->line->insert(typed);
    return true;
}

void DesktopFinder::setfilter(const std::string &text) {
    if (d->line)
        d->line->setText(QString::fromStdString(text));
}

std::string DesktopFinder::filter() const { return d->line ? d->line->text().toStdString() : std::string(); }
int DesktopFinder::shown() const { return d->nshown; }
std::string DesktopFinder::focuskey() const { return d->focuskey(); }
void DesktopFinder::refocus(const std::string &key) {
    if (d->line && d->focuskey() != key)
        d->refocus(key);
}

DesktopFinder::Place DesktopFinder::place() const {
    Place p;
    if (!d->line)
        return p;
    p.filter = d->line->text().toStdString();
    p.cursor = d->line->cursorPosition();
    p.focus = d->focuskey();
    if (d->area && d->area->widget()) {
        const int top = d->area->verticalScrollBar()->value();
        for (const Impl::RowRef &r : d->rows) {
            if (!r.shown)
                continue;
            const int y = d->topof(r);
            if (y + d->heightof(r) <= top)
                continue;
            p.top.emplace_back(r.id, y - top);
            if (p.top.size() >= 64) // enough to find one that is still there
                break;
        }
    }
    if (QWidget *win = d->window.widget(); win && win->isVisible())
        p.position = std::make_pair(win->geometry().x(), win->geometry().y());
    return p;
}

void DesktopFinder::restore(const Place &p) {
    if (!d->line)
        return;
    if (!p.filter.empty()) {
        d->line->setText(QString::fromStdString(p.filter));
        d->line->setCursorPosition(p.cursor);
    } else if (p.focus == FINDKEY) {
        d->showline(true);
    }
    settle();
    if (d->area && d->area->widget()) {
        if (QLayout *l = d->window.widget()->layout())
            l->activate();
        settle();
        for (const auto &[id, offset] : p.top) {
            auto it = d->byid.find(id);
            if (it != d->byid.end() && d->rows[it->second].shown) {
                d->area->verticalScrollBar()->setValue(d->topof(d->rows[it->second]) - offset);
                break;
            }
        }
    }
    d->refocus(p.focus);
}

namespace {

// The open desktop list: its window and the finder working in it (gone before the window).
struct ListWindow {
    std::unique_ptr<Window> window;
    std::unique_ptr<DesktopFinder> finder;
};

ListWindow openlist(const Json &vms, const DesktopFinder::Place *place) {
    WindowOptions options = vmwindowoptions();
    if (place)
        options.position = place->position;
    ListWindow list;
    list.window = std::make_unique<Window>(setvmlayout(vms), options);
    list.finder = std::make_unique<DesktopFinder>(*list.window, vms);
    // Before the event loop runs again, so that the first picture of the window is already the restored one.
    if (place)
        list.finder->restore(*place);
    return list;
}

// A rebuild: the new window opens where the old one is, with its filter, focus and scroll position, and the old
// one closes only once the new one is drawn over it, so the screen never shows an empty or half-drawn list.
void rebuild(ListWindow &list, const Json &vms) {
    const DesktopFinder::Place place = list.finder->place();
    ListWindow next = openlist(vms, &place);
    waitexposed(*next.window, 1000);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); // and drawn
    list.finder.reset();
    list.window->close();
    list = std::move(next);
}

} // namespace

ListEnd showvms() {
    // Both fetches come first, so a cluster refusing both is reported twice.
    std::optional<Json> vms = offeredvms(false);
    std::optional<Json> vmlist = offeredvms(true);
    if (!vms)
        return ListEnd::Failed;
    if (vms->empty()) {
        win_popup_button(
            translate("DesktopList", "No desktop instances found, please consult with your system administrator"),
            "OK");
        return ListEnd::Failed;
    }
    const bool unattended = messageboxlimit().has_value();

    ListWindow list = openlist(*vms, nullptr);
    double refreshed = now();
    for (;;) {
        // A sign-in through the realm lasts only its maximum age; then the user signs in again (before a
        // refresh, which would only report the refusal).
        if (G.proxmox && sessionexpired(*G.proxmox)) {
            list.window->close();
            win_popup_button(translate("DesktopList", "Your sign-in has expired, please sign in again."), "OK");
            return ListEnd::Left;
        }
        if (now() - refreshed > refreshseconds) {
            refreshed = now();
            reapended(); // viewers started from this window that have ended since
            std::optional<Json> fresh = offeredvms(true);
            if (fresh && !fresh->empty()) {
                if (!samesummary(fresh, vmlist)) {
                    vmlist = std::move(fresh);
                    std::optional<Json> full = offeredvms(false);
                    if (full && !full->empty()) {
                        vms = std::move(full);
                        rebuild(list, *vms);
                    } else if (full) {
                        vms = Json::array(); // nothing offered any more: clicks now say so
                    }
                    // A failed fetch keeps the old records, so the rows still shown stay usable.
                    list.window->bringtofront();
                } else {
                    std::optional<Json> full = offeredvms(false);
                    if (full && !full->empty()) {
                        // A button that the update disables would hand the focus on to another row.
                        const std::string focus = list.finder->focuskey();
                        updaterows(*list.window, *full);
                        list.finder->refocus(focus);
                    }
                }
            }
        }

        Event ev = list.window->read(waitms);
        if (ev.name == "Logout" || ev.name == EV_CLOSED) {
            list.window->close();
            return ListEnd::Left;
        }
        const bool connect = ev.name.rfind("-CONN", 0) == 0;
        const bool reset = ev.name.rfind("-RESET", 0) == 0;
        if (!connect && !reset) {
            list.finder->key(ev.name); // type to find, Ctrl+F, Escape, Up and Down; other keys do nothing
            continue;
        }
        const std::string id = idfromkey(ev.name);
        bool found = false, acted = true;
        for (const auto &rec : *vms) {
            if (id.empty() || vmidtext(rec) != id)
                continue;
            found = true;
            acted = runvmaction(fieldtext(rec, "node"), id, fieldtext(rec, "type"),
                                connect ? Action::Connect : Action::Reload) &&
                    acted;
        }
        // "availble" is how this message has always been spelt; administrators search for it as it stands.
        if (!found)
            win_popup_button(
                fill(translate("DesktopList", "VM {vmid} no longer availble, please contact your system administrator"),
                     {{"vmid", id}}),
                "OK");
        if (unattended && (!found || !acted)) {
            list.window->close();
            return ListEnd::Failed;
        }
    }
}

} // namespace kelmora
