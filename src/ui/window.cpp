// The window layer: turns a layout (plain data) into Qt widgets and reads events from them by name.
#include "ui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace kelmora {

Element textelem(std::string text, int width, int height, std::optional<Font> font, std::string key, bool centred) {
    Element e;
    e.text = std::move(text), e.width = width, e.height = height, e.font = font, e.key = std::move(key);
    e.centred = centred;
    return e;
}
Element inputelem(std::string key, std::string text, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Input;
    e.key = std::move(key), e.text = std::move(text), e.font = font;
    return e;
}
Element comboelem(std::string key, std::vector<std::string> values, std::string current, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Combo;
    e.key = std::move(key), e.values = std::move(values), e.text = std::move(current), e.font = font;
    return e;
}
Element buttonelem(std::string text, std::string key, std::optional<Font> font) {
    Element e;
    e.type = ElementType::Button;
    e.text = std::move(text), e.key = std::move(key), e.font = font;
    return e;
}
Element namedbutton(const std::string &english, std::string shown, std::optional<Font> font) {
    const bool translated = shown != english;
    return buttonelem(std::move(shown), translated ? english : std::string(), std::move(font));
}
Element imageelem(std::string path) {
    Element e;
    e.type = ElementType::Image;
    e.text = std::move(path);
    return e;
}
Element multilineelem(std::string text, int width, int height, std::string key) {
    Element e;
    e.type = ElementType::Multiline;
    e.text = std::move(text), e.width = width, e.height = height, e.key = std::move(key);
    return e;
}
Element columnelem(std::vector<Row> rows) {
    Element e;
    e.type = ElementType::Column;
    e.rows = std::move(rows);
    return e;
}
Element separatorelem() {
    Element e;
    e.type = ElementType::Separator;
    return e;
}

void taborder(QWidget *after, QWidget *w) {
    const Qt::FocusPolicy policy = after->focusPolicy();
    if (policy == Qt::NoFocus)
        after->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(after, w);
    after->setFocusPolicy(policy);
}

bool isreturnevent(const std::string &name) {
    return name == "\r" || name == "special 16777220" || name == "special 16777221";
}

std::string keyeventname(int key, const std::string &text) {
    bool printable = !text.empty();
    for (QChar c : QString::fromStdString(text))
        printable = printable && c.isPrint();
    return printable ? text : "special " + std::to_string(key);
}

namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

// Texts from outside (guest names, a configured title, failure texts) may be megabytes long. Nobody reads that
// much on screen, and laying it out costs memory out of all proportion, so shown texts are cut to a bound.
constexpr qsizetype maxshown = 2000;           // labels, buttons, titles, tool tips
constexpr qsizetype maxshownbox = 1024 * 1024; // multi-line boxes

QString shown(const std::string &s, qsizetype limit = maxshown) {
    // Only what can be shown is converted: a character takes at most four bytes.
    const std::size_t bytes = std::min(s.size(), static_cast<std::size_t>(limit) * 4 + 4);
    QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(bytes));
    if (q.size() <= limit && bytes == s.size())
        return q;
    qsizetype cut = std::min(q.size(), limit);
    if (cut > 0 && q[cut - 1].isHighSurrogate())
        --cut;
    q.truncate(cut);
    return q + QChar(0x2026);
}

// A text with a largest width: it grows with its text up to that width (in pixels, kept as a property) and
// shows only what fits there, cut with "..."; the whole text is then its tool tip and accessible description.
void setbounded(QLabel *l, const QString &full) {
    if (l->property("kelmora_full").toString() == full && !full.isEmpty())
        return;
    l->setProperty("kelmora_full", full);
    const int margin = 2 * l->margin();
    const int cap = l->property("kelmora_maxwidth").toInt();
    const QFontMetrics fm = l->fontMetrics();
    const int advance = fm.horizontalAdvance(full);
    const int want = std::min(advance + margin + 4, cap);
    if (want > l->width())
        l->setFixedWidth(want);
    // Laying the text out again only to cut it is needed only when it does not fit (the list updates its rows
    // every few seconds).
    const QString fits =
        advance <= l->width() - margin ? full : fm.elidedText(full, Qt::ElideRight, l->width() - margin);
    l->setText(fits);
    l->setToolTip(fits == full ? QString() : full);
    l->setAccessibleDescription(fits == full ? QString() : full);
}

std::vector<Window *> &registry() {
    static std::vector<Window *> windows;
    return windows;
}

// Shows the layout's own masking character instead of the platform's bullet.
class MaskStyle : public QProxyStyle {
  public:
    explicit MaskStyle(char mask) : mask_(mask) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return static_cast<unsigned char>(mask_);
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

  private:
    char mask_;
};

// A text box whose natural size is given in characters.
class SizedTextEdit : public QPlainTextEdit {
  public:
    QSize hint;
    QSize sizeHint() const override { return hint.isValid() ? hint : QPlainTextEdit::sizeHint(); }
};

// A scroll area as wide as its rows, so that only the vertical bar is ever needed.
class Column : public QScrollArea {
  public:
    QSize sizeHint() const override {
        QSize s = QScrollArea::sizeHint();
        if (widget()) {
            int w = widget()->sizeHint().width() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
            s.setWidth(std::max(s.width(), w));
        }
        return s;
    }
    QSize minimumSizeHint() const override {
        QSize s = QScrollArea::minimumSizeHint();
        s.setWidth(sizeHint().width());
        return s;
    }
};

class LazyRows;

// Ends a wait once the window is reported exposed.
class ExposeWatch : public QObject {
  public:
    ExposeWatch(QWindow *window, QEventLoop *loop) : window_(window), loop_(loop) { window_->installEventFilter(this); }
    ~ExposeWatch() override { window_->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *ev) override {
        if (ev->type() == QEvent::Expose && window_->isExposed())
            loop_->quit();
        return false;
    }

  private:
    QWindow *window_;
    QEventLoop *loop_;
};

} // namespace

struct Window::Impl : public QObject {
    WindowOptions options;
    QPointer<QWidget> win;
    struct Ref {
        QWidget *w;
        ElementType type;
    };
    std::unordered_map<std::string, Ref> elements;
    std::vector<std::pair<std::string, QWidget *>> valued; // inputs, drop-downs, multilines by key
    std::vector<QPushButton *> returnbuttons;
    std::deque<std::string> queue;
    QEventLoop *loop = nullptr;
    bool closed = false;
    bool closing = false; // the program itself closes the window
    QHash<QPair<QString, int>, QFont> fonts;
    // Keys of column rows not made yet: where their element is in the column's layout.
    struct Pending {
        LazyRows *column;
        int row, at;
    };
    std::unordered_map<std::string, Pending> pending;
    std::vector<std::pair<std::string, Pending>> pendingvalued; // the inputs, drop-downs and multilines among them
    LazyRows *column = nullptr; // the first column of the layout
    QBoxLayout *box = nullptr;
    bool probing = false; // widgets made only to be measured: registered nowhere

    void push(const std::string &name) {
        queue.push_back(name);
        if (loop)
            loop->quit();
    }

    QFont fontfor(const Font &f) {
        auto key = qMakePair(qs(f.family), f.size);
        auto it = fonts.find(key);
        if (it != fonts.end())
            return *it;
        QFont font = QApplication::font();
        if (!f.family.empty())
            font.setFamilies({qs(f.family)});
        if (f.size > 0)
            font.setPointSize(f.size);
        fonts.insert(key, font);
        return font;
    }

    void add(const std::string &name, QWidget *w, ElementType type) {
        if (probing)
            return;
        if (!name.empty())
            elements.try_emplace(name, Ref{w, type});
        // Only what takes the keyboard focus gets key presses (and a drop-down its wheel turns); a filter on every
        // text of a long list would cost memory and a detour for each of their events.
        if (type == ElementType::Input || type == ElementType::Combo || type == ElementType::Button ||
            type == ElementType::Multiline)
            w->installEventFilter(this);
    }

    QWidget *build(const Element &e, QWidget *parent, const std::string &label);
    void buildrows(const std::vector<Row> &rows, QWidget *parent, QVBoxLayout *into);
    // One row's widgets, in order, added to `into` when there is one (a column places its rows by hand).
    std::vector<QWidget *> buildrow(const Row &row, QWidget *parent, QHBoxLayout *into);
    QWidget *find(const std::string &key);

    // Keys that change a closed drop-down's entry without opening its list.
    static bool picksunopened(const QKeyEvent *ke) {
        switch (ke->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            return !(ke->modifiers() & Qt::AltModifier); // Alt+Up/Down open the list
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        case Qt::Key_Space:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            return !ke->text().isEmpty() && ke->text().at(0).isPrint();
        }
    }

    std::string returnevent(int key) {
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return {};
        for (QPushButton *b : returnbuttons)
            if (b->isEnabled())
                return b->property("kelmora_event").toString().toStdString();
        return {};
    }

    void beforetab(QObject *obj, bool forward);

    bool eventFilter(QObject *obj, QEvent *ev) override {
        if (ev->type() == QEvent::Close && obj == win) {
            if (!closing && !closed) {
                closed = true;
                push(EV_CLOSED);
            }
            return false;
        }
        // A drop-down changes only by a pick from its opened list: a wheel turn or a typed letter over the
        // closed list would otherwise switch it unasked (a user typing a name into the wrong field).
        const bool combo = qobject_cast<QComboBox *>(obj) != nullptr;
        if (combo && ev->type() == QEvent::Wheel)
            return true;
        if (ev->type() != QEvent::KeyPress)
            return false;
        auto *ke = static_cast<QKeyEvent *>(ev);
        if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab)
            beforetab(obj, ke->key() == Qt::Key_Tab && !(ke->modifiers() & Qt::ShiftModifier));
        std::string bound = returnevent(ke->key());
        if (combo && bound.empty() && picksunopened(ke)) {
            if (options.keyevents)
                push(keyeventname(ke->key(), ke->text().toStdString()));
            ke->accept();
            return true;
        }
        if (bound.empty() && !options.keyevents)
            return false;
        // The first receiver names the key; the widget then handles it here so that the event does not
        // travel on to the parents, where it would be named a second time.
        if (!bound.empty()) {
            push(bound);
            ke->accept();
            return true;
        }
        push(keyeventname(ke->key(), ke->text().toStdString()));
        obj->event(ev);
        ke->accept();
        return true;
    }
};

namespace {

// A column's content: its rows placed by hand at heights known in advance, each row's widgets made only when it
// comes into view or is asked for. Rows of one shape (the same kinds of elements, fonts and sizes) are measured
// once, on widgets made for that and thrown away, in a box laid out the way whole columns used to be laid out,
// so that a row sits where it always did.
class LazyRows : public QWidget, public ColumnRows {
  public:
    LazyRows(Window::Impl *owner, QScrollArea *area, std::vector<Row> rows)
        : QWidget(area), owner_(owner), area_(area), rows_(std::move(rows)) {
        const int n = static_cast<int>(rows_.size());
        shapeof_.reserve(n);
        for (int r = 0; r < n; ++r) {
            shapeof_.push_back(shapefor(rows_[r]));
            for (int k = 0; k < static_cast<int>(rows_[r].size()); ++k) {
                const Element &e = rows_[r][k];
                const std::string &name = e.type == ElementType::Button && e.key.empty() ? e.text : e.key;
                if (name.empty() || owner_->probing)
                    continue;
                owner_->pending.try_emplace(name, Window::Impl::Pending{this, r, k});
                if (e.type == ElementType::Input || e.type == ElementType::Combo || e.type == ElementType::Multiline)
                    owner_->pendingvalued.emplace_back(name, Window::Impl::Pending{this, r, k});
            }
        }
        shown_.assign(n, 1);
        built_.assign(n, 0);
        widgets_.resize(n);
        lay();
    }

    // Starts making rows as they come into view; the area must hold this widget by then.
    void watch() {
        area_->viewport()->installEventFilter(this);
        QObject::connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
    }

    Element &model(int row, int at) { return rows_[row][at]; }

    // A row's text changed (made or not): it may now be of another shape, wider or taller, and stands again.
    void reshape(int row) {
        const int was = shapeof_[row];
        shapeof_[row] = shapefor(rows_[row]);
        if (shapeof_[row] == was)
            return;
        if (shapes_[shapeof_[row]].height != shapes_[was].height) {
            lay();
            restand();
        } else {
            setMinimumSize(width_, total_);
            if (built_[row])
                stand(row);
        }
    }

    void build(int row) {
        if (row < 0 || row >= count() || built_[row])
            return;
        built_[row] = 1;
        widgets_[row] = owner_->buildrow(rows_[row], this, nullptr);
        // Made later than the widgets after the column, a row goes into the Tab order where it stands: after the
        // last widget that takes the focus in the nearest made row above it, or first in the column.
        QWidget *anchor = this;
        for (auto above = made_.lower_bound(row); above != made_.begin() && anchor == this;) {
            --above;
            for (auto it = widgets_[*above].rbegin(); it != widgets_[*above].rend() && anchor == this; ++it)
                if ((*it)->focusPolicy() != Qt::NoFocus)
                    anchor = *it;
        }
        made_.insert(row);
        for (QWidget *w : widgets_[row]) {
            w->setProperty("kelmora_row", row);
            if (w->focusPolicy() != Qt::NoFocus) {
                taborder(anchor, w);
                anchor = w;
            }
        }
        stand(row);
        if (onbuilt_)
            onbuilt_(row, widgets_[row]);
    }

    // Makes the rows next to `row` in a direction, up to one that takes the focus, so that Tab finds it.
    void beforetab(int row, bool forward) {
        for (int r = row + (forward ? 1 : -1); r >= 0 && r < count(); r += forward ? 1 : -1) {
            if (!shown_[r])
                continue;
            build(r);
            for (QWidget *w : widgets_[r])
                if (w->focusPolicy() & Qt::TabFocus && w->isEnabled())
                    return;
        }
    }

    int count() const override { return static_cast<int>(rows_.size()); }
    int top(int row) const override { return top_.at(row); }
    int height(int row) const override { return shown_.at(row) ? shapes_[shapeof_.at(row)].height : 0; }
    bool built(int row) const override { return built_.at(row); }
    const std::vector<QWidget *> &widgets(int row) const override { return widgets_.at(row); }
    QScrollArea *area() const override { return area_; }
    void onbuilt(std::function<void(int, const std::vector<QWidget *> &)> fn) override { onbuilt_ = std::move(fn); }

    void setshown(const std::vector<bool> &shown) override {
        for (int r = 0; r < count(); ++r)
            shown_[r] = r < static_cast<int>(shown.size()) ? shown[r] : true;
        lay();
        restand();
        fill();
    }

    QSize sizeHint() const override { return QSize(width_, total_); }

  protected:
    bool eventFilter(QObject *obj, QEvent *ev) override {
        if (obj == area_->viewport() && ev->type() == QEvent::Resize)
            fill();
        return false;
    }

    void resizeEvent(QResizeEvent *ev) override {
        QWidget::resizeEvent(ev);
        restand(); // stretching elements (separators) span the width
        fill();
    }

  private:
    struct Shape {
        int height = 0, width = 0;
        std::vector<QRect> rects; // each element's place in the row
        std::vector<bool> stretch;
    };

    // The shape of a row's layout data: measured the first time it is met.
    int shapefor(const Row &row) {
        auto [it, added] = known_.try_emplace(signature(row), static_cast<int>(shapes_.size()));
        if (added) {
            shapes_.push_back(measure(row));
            width_ = std::max(width_, shapes_.back().width);
        }
        return it->second;
    }

    // What decides a row's size: the kinds of its elements, their fonts and sizes, and the texts that size them.
    // A text cut to a largest width grows with its text up to that width (see setbounded), so the width it takes is
    // part of the shape.
    std::string signature(const Row &row) {
        std::string sig;
        for (const Element &e : row) {
            if (e.type == ElementType::Text && e.maxwidth > 0) {
                const QFont f = e.font ? owner_->fontfor(*e.font) : font();
                const int cw = advance(f, {}), grown = std::min(advance(f, e.text) + 4, std::max(e.maxwidth, e.width) * cw);
                sig += "w" + std::to_string(std::max(std::max(e.width, 1) * cw, grown));
            }
            sig += std::to_string(static_cast<int>(e.type)) + ',' + std::to_string(e.width) + ',' +
                   std::to_string(e.height) + ',' + std::to_string(e.maxwidth) + ',' + (e.centred ? "c" : "") +
                   (e.mask ? "m" : "");
            if (e.font)
                sig += e.font->family + '/' + std::to_string(e.font->size);
            // A text cut to a fixed width, a field or a line does not size its element; other texts do.
            const bool textsizes = !(e.type == ElementType::Text && e.maxwidth > 0) && e.type != ElementType::Input &&
                                   e.type != ElementType::Separator;
            if (textsizes) {
                sig += '|' + std::to_string(e.text.size()) + ':' + e.text;
                for (const std::string &v : e.values)
                    sig += '|' + std::to_string(v.size()) + ':' + v;
            }
            sig += ';';
        }
        return sig;
    }

    // How wide a text is in a font (an empty text: the width of a digit), measured once: an update that changes
    // every row's state measures the two or three states there are, not a thousand texts again.
    int advance(const QFont &f, const std::string &text) {
        std::string key = f.key().toStdString();
        key += '\n';
        key += text;
        if (advances_.size() > 4096 + 4 * rows_.size()) // texts that never come back (a window open for days)
            advances_.clear();
        auto [it, added] = advances_.try_emplace(std::move(key), 0);
        if (added) {
            const QFontMetrics fm(f);
            it->second = text.empty() ? fm.horizontalAdvance(QLatin1Char('0')) : fm.horizontalAdvance(shown(text));
        }
        return it->second;
    }

    // Rows made for measuring only: laid out in a box as a column's rows are, then thrown away.
    struct Probe {
        QWidget box;
        QVBoxLayout *v;
        std::vector<std::pair<QHBoxLayout *, std::vector<QWidget *>>> rows;
        Probe(Window::Impl *owner, const std::vector<const Row *> &rows_, QWidget *styled) {
            box.setFont(styled->font());
            v = new QVBoxLayout(&box);
            v->setContentsMargins(0, 0, 0, 0);
            const bool was = owner->probing; // a column inside a measured row measures its own rows too
            owner->probing = true;
            for (const Row *r : rows_) {
                auto *h = new QHBoxLayout;
                h->setContentsMargins(0, 0, 0, 0);
                v->addLayout(h);
                rows.emplace_back(h, owner->buildrow(*r, &box, h));
            }
            owner->probing = was;
            v->addStretch(1);
            box.resize(v->sizeHint());
            v->activate();
        }
    };

    Shape measure(const Row &row) {
        Probe probe(owner_, {&row}, this);
        Shape s;
        const QRect g = probe.rows[0].first->geometry();
        s.height = g.height();
        s.width = probe.rows[0].first->sizeHint().width();
        for (std::size_t k = 0; k < row.size(); ++k) {
            s.rects.push_back(probe.rows[0].second[k]->geometry().translated(-g.topLeft()));
            s.stretch.push_back(row[k].type == ElementType::Separator || row[k].type == ElementType::Column);
        }
        return s;
    }

    // The space between two shown rows, as the box puts it between rows of these shapes.
    int gap(int a, int b) {
        auto [it, added] = gaps_.try_emplace({shapeof_[a], shapeof_[b]}, 0);
        if (added) {
            Probe probe(owner_, {&rows_[a], &rows_[b]}, this);
            it->second = probe.rows[1].first->geometry().top() - probe.rows[0].first->geometry().bottom() - 1;
        }
        return it->second;
    }

    void place(QWidget *w, const Shape &shape, std::size_t k, int top) {
        QRect r = shape.rects[k].translated(0, top);
        if (shape.stretch[k])
            r.setWidth(std::max(r.width(), width() - r.x()));
        if (w->geometry() != r)
            w->setGeometry(r);
    }

    // A made row where it now stands, shown or not.
    void stand(int row) {
        const Shape &shape = shapes_[shapeof_[row]];
        for (std::size_t k = 0; k < widgets_[row].size(); ++k) {
            QWidget *w = widgets_[row][k];
            if (shown_[row] && k < shape.rects.size())
                place(w, shape, k, top_[row]);
            if (w->isVisibleTo(this) != static_cast<bool>(shown_[row]))
                w->setVisible(shown_[row]);
        }
    }

    void restand() {
        for (int row : made_)
            stand(row);
        // The area sizes this widget anew from its minimum and sets the scroll range.
        area_->setWidgetResizable(true);
    }

    // Where each row stands with the rows shown now; a row left out stands where the next one does.
    void lay() {
        top_.assign(count(), 0);
        int y = 0, last = -1;
        for (int r = 0; r < count(); ++r) {
            if (!shown_[r]) {
                top_[r] = y;
                continue;
            }
            if (last >= 0)
                y += gap(last, r);
            top_[r] = y;
            y += shapes_[shapeof_[r]].height;
            last = r;
        }
        total_ = y;
        // Rows left out before the first shown one stand at 0, after the last one at the end.
        setMinimumSize(width_, total_);
    }

    // Makes the rows in view and half a view around it.
    void fill() {
        if (filling_)
            return;
        const int view = area_->viewport()->height();
        if (view <= 0 || count() == 0)
            return;
        filling_ = true;
        const int from = area_->verticalScrollBar()->value() - view / 2, to = from + 2 * view;
        // The first row that ends below `from`: tops only grow, so the search halves.
        int lo = 0, hi = count();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (top_[mid] + height(mid) <= from)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int r = lo; r < count() && top_[r] < to; ++r)
            if (shown_[r] && !built_[r])
                build(r);
        filling_ = false;
    }

    Window::Impl *owner_;
    QScrollArea *area_;
    std::vector<Row> rows_;
    std::vector<Shape> shapes_;
    std::unordered_map<std::string, int> known_; // signature -> shape
    std::unordered_map<std::string, int> advances_; // font key and text -> width
    std::vector<int> shapeof_;
    std::map<std::pair<int, int>, int> gaps_;
    std::vector<char> shown_, built_;
    std::vector<int> top_;
    std::vector<std::vector<QWidget *>> widgets_;
    std::set<int> made_; // rows whose widgets exist, in order
    std::function<void(int, const std::vector<QWidget *> &)> onbuilt_;
    int width_ = 0, total_ = 0;
    bool filling_ = false;
};

} // namespace

void Window::Impl::beforetab(QObject *obj, bool forward) {
    auto *w = qobject_cast<QWidget *>(obj);
    if (!w)
        return;
    if (auto *column = dynamic_cast<LazyRows *>(w->parentWidget())) {
        column->beforetab(w->property("kelmora_row").toInt(), forward);
        return;
    }
    // Entering a column from before it goes to its first row, from after it to its last: made now if they were not.
    QWidget *top = w->window();
    for (QWidget *n = forward ? w->nextInFocusChain() : w->previousInFocusChain(); n && n != w;
         n = forward ? n->nextInFocusChain() : n->previousInFocusChain()) {
        if (!(n->focusPolicy() & Qt::TabFocus) || !n->isEnabled() || !n->isVisibleTo(top))
            continue;
        if (auto *column = dynamic_cast<LazyRows *>(n->parentWidget()))
            column->beforetab(forward ? -1 : column->count(), forward);
        return;
    }
}

QWidget *Window::Impl::build(const Element &e, QWidget *parent, const std::string &label) {
    QWidget *w = nullptr;
    switch (e.type) {
    case ElementType::Text: {
        auto *l = new QLabel(parent);
        // Outside text (guest names, error messages) must never be read as markup.
        l->setTextFormat(Qt::PlainText);
        if (e.font)
            l->setFont(fontfor(*e.font));
        l->setAlignment(e.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
        if (e.maxwidth > 0) {
            // However long the text, the window keeps its width and what follows in the row stays in view.
            QFontMetrics fm(l->font());
            const int cw = fm.horizontalAdvance(QLatin1Char('0'));
            l->setFixedSize(std::max(e.width, 1) * cw + 2 * l->margin(),
                            std::max(std::max(e.height, 1) * fm.lineSpacing(), fm.height()) + 2 * l->margin());
            l->setProperty("kelmora_maxwidth", std::max(e.maxwidth, e.width) * cw + 2 * l->margin());
            setbounded(l, shown(e.text));
            w = l;
            break;
        }
        l->setText(shown(e.text));
        if (e.width > 0 || e.height > 0) {
            // A fixed size keeps later text changes from re-running the window's layout.
            QFontMetrics fm(l->font());
            QSize natural = l->sizeHint();
            int m = 2 * l->margin();
            int wpx = e.width > 0 ? std::max(e.width * fm.horizontalAdvance(QLatin1Char('0')) + m, natural.width())
                                  : natural.width();
            int hpx = e.height > 0 ? std::max(e.height * fm.lineSpacing() + m, natural.height()) : natural.height();
            l->setFixedSize(wpx, hpx);
        }
        w = l;
        break;
    }
    case ElementType::Input: {
        auto *le = new QLineEdit(parent);
        // The font first: the text is then shaped once, in the font it is shown in.
        if (e.font)
            le->setFont(fontfor(*e.font));
        le->setText(qs(e.text));
        if (e.mask) {
            auto *style = new MaskStyle(*e.mask);
            style->setParent(le);
            le->setStyle(style);
            le->setEchoMode(QLineEdit::Password);
        }
        le->setReadOnly(e.readonly);
        le->setAccessibleName(shown(label));
        if (!e.key.empty() && !probing)
            valued.emplace_back(e.key, le);
        w = le;
        break;
    }
    case ElementType::Combo: {
        auto *cb = new QComboBox(parent);
        cb->setEditable(false);
        if (e.font)
            cb->setFont(fontfor(*e.font));
        for (const auto &v : e.values)
            cb->addItem(qs(v));
        cb->setCurrentIndex(cb->findText(qs(e.text), Qt::MatchExactly));
        cb->setAccessibleName(shown(label));
        // activated() comes only from the user, so programmatic changes stay silent.
        QObject::connect(cb, &QComboBox::activated, this, [this, key = e.key](int) { push(key); });
        if (!e.key.empty() && !probing)
            valued.emplace_back(e.key, cb);
        w = cb;
        break;
    }
    case ElementType::Button: {
        auto *b = new QPushButton(shown(e.text), parent);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        if (e.font)
            b->setFont(fontfor(*e.font));
        std::string name = e.key.empty() ? e.text : e.key;
        b->setProperty("kelmora_event", qs(name));
        QObject::connect(b, &QPushButton::clicked, this, [this, name] { push(name); });
        if (e.bindreturn && !probing)
            returnbuttons.push_back(b);
        w = b;
        break;
    }
    case ElementType::Image: {
        auto *l = new QLabel(parent);
        QPixmap pm(qs(e.text));
        if (!pm.isNull())
            l->setPixmap(pm);
        w = l;
        break;
    }
    case ElementType::Multiline: {
        auto *t = new SizedTextEdit;
        t->setParent(parent);
        if (e.font)
            t->setFont(fontfor(*e.font));
        t->setPlainText(shown(e.text, maxshownbox));
        if (e.width > 0 && e.height > 0) {
            QFontMetrics fm(t->font());
            int frame = 2 * t->frameWidth() + 2 * static_cast<int>(t->document()->documentMargin());
            t->hint = QSize(e.width * fm.horizontalAdvance(QLatin1Char('0')) + frame +
                                t->verticalScrollBar()->sizeHint().width(),
                            e.height * fm.lineSpacing() + frame);
        }
        t->setReadOnly(e.readonly);
        t->setAccessibleName(shown(label));
        if (!e.key.empty() && !probing)
            valued.emplace_back(e.key, t);
        w = t;
        break;
    }
    case ElementType::Column: {
        auto *area = new Column;
        area->setParent(parent);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Tab goes through the rows, not to the area itself.
        area->setFocusPolicy(Qt::NoFocus);
        auto *content = new LazyRows(this, area, e.rows);
        area->setWidget(content);
        content->watch();
        if (!column && !probing)
            column = content;
        w = area;
        break;
    }
    case ElementType::Separator: {
        auto *f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        w = f;
        break;
    }
    }
    if (e.disabled)
        w->setEnabled(false);
    // Keyless buttons are found, and reported, by their text.
    add(e.type == ElementType::Button && e.key.empty() ? e.text : e.key, w, e.type);
    return w;
}

void Window::Impl::buildrows(const std::vector<Row> &rows, QWidget *parent, QVBoxLayout *into) {
    for (const Row &row : rows) {
        auto *h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        into->addLayout(h);
        buildrow(row, parent, h);
    }
}

std::vector<QWidget *> Window::Impl::buildrow(const Row &row, QWidget *parent, QHBoxLayout *into) {
    std::vector<QWidget *> made;
    std::string label;
    QWidget *prev = nullptr;
    bool stretch = true;
    for (const Element &e : row) {
        QWidget *w = build(e, parent, label);
        made.push_back(w);
        // The label before a field is its buddy too: some screen readers name fields by that relation.
        if (prev && !label.empty() &&
            (e.type == ElementType::Input || e.type == ElementType::Combo || e.type == ElementType::Multiline))
            static_cast<QLabel *>(prev)->setBuddy(w);
        prev = w;
        const bool stretches = e.type == ElementType::Separator || e.type == ElementType::Column;
        stretch = stretch && !stretches;
        if (into)
            into->addWidget(w, stretches ? 1 : 0);
        label = e.type == ElementType::Text ? e.text : std::string();
    }
    if (stretch && into)
        into->addStretch(1);
    return made;
}

QWidget *Window::Impl::find(const std::string &key) {
    auto it = elements.find(key);
    if (it != elements.end())
        return it->second.w;
    auto p = pending.find(key);
    if (p == pending.end())
        return nullptr;
    p->second.column->build(p->second.row);
    it = elements.find(key);
    return it == elements.end() ? nullptr : it->second.w;
}

Window::Window(const Layout &layout, const WindowOptions &options) : d(new Impl) {
    d->options = options;
    // The system's loops are its own: closing the last window must not end an event loop under them.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before each repaint Qt takes from every changed widget the opaque widgets above it, walking all its later
    // siblings: with a long list's rows changing in place that is millions of steps for what is in view anyway.
    // Layouts never overlap widgets, so there is nothing to take. Read by Qt once, at the first repaint.
    static const bool nooverlap = [] {
        if (!qEnvironmentVariableIsSet("QT_NO_SUBTRACTOPAQUESIBLINGS"))
            qputenv("QT_NO_SUBTRACTOPAQUESIBLINGS", "1");
        return true;
    }();
    (void)nooverlap;
    // A window that belongs to another is a dialog: Qt's X11 platform writes WM_TRANSIENT_FOR (which window managers
    // keep above its window and place over it) only for dialog-like windows; on Wayland it names the parent for any.
    Qt::WindowFlags flags = options.owner ? Qt::Dialog : Qt::Window;
    if (!options.titlebar)
        flags |= Qt::FramelessWindowHint;
    if (options.ontop)
        flags |= Qt::WindowStaysOnTopHint;
    auto *win = new QWidget(nullptr, flags);
    d->win = win;
    win->setWindowTitle(shown(options.title));
    if (options.icon && !options.icon->empty())
        win->setWindowIcon(QIcon(qs(*options.icon)));
    // Only the layout's own widget takes its size from the layout; with fillscreen that is an inner widget.
    QWidget *content = win;
    if (options.fillscreen && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        auto *outer = new QGridLayout(win);
        outer->setContentsMargins(0, 0, 0, 0);
        content = new QWidget(win);
        outer->addWidget(content, 0, 0, Qt::AlignCenter);
    }
    auto *box = new QVBoxLayout(content);
    d->box = box;
    d->buildrows(layout, content, box);
    win->installEventFilter(d.get());
    if (options.size) {
        if (options.resizable)
            win->resize(options.size->first, options.size->second);
        else
            content->setFixedSize(options.size->first, options.size->second);
    } else if (!options.resizable) {
        box->setSizeConstraint(QLayout::SetFixedSize);
    }
    registry().push_back(this);
    // Typing starts in the first field that takes text, not in whatever widget comes first.
    for (const auto &[key, w] : d->valued)
        if (auto *le = qobject_cast<QLineEdit *>(w); le && !le->isReadOnly() && le->isEnabled()) {
            le->setFocus();
            break;
        }
    if (options.centred) {
        // Placed before it is shown, so that it appears there also without a window manager to place it.
        win->adjustSize();
        QRect area;
        if (options.owner && options.owner->widget() && options.owner->widget()->isVisible())
            area = options.owner->widget()->frameGeometry();
        else if (QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        if (area.isValid())
            win->move(area.center() - QPoint(win->width() / 2, win->height() / 2));
    }
    if (options.position) {
        // The inside's place, as geometry() reports it: the frame a window manager adds is not known yet.
        win->adjustSize();
        win->setGeometry(QRect(QPoint(options.position->first, options.position->second), win->size()));
    }
    if (options.owner && options.owner->widget()) {
        win->winId(); // the native window must exist before it can name its owner
        QWindow *own = options.owner->widget()->windowHandle();
        if (own && win->windowHandle())
            win->windowHandle()->setTransientParent(own);
    }
    win->show();
}

Window::~Window() {
    auto &r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    if (d->win) {
        d->closing = true;
        d->win->removeEventFilter(d.get());
        delete d->win;
    }
}

Event Window::read(std::optional<int> timeout_ms) {
    if (d->queue.empty() && !d->closed) {
        QEventLoop loop;
        QTimer timer;
        if (timeout_ms) {
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(std::max(0, *timeout_ms));
        }
        d->loop = &loop;
        loop.exec();
        d->loop = nullptr;
    }
    Event ev;
    if (!d->queue.empty()) {
        ev.name = d->queue.front();
        d->queue.pop_front();
    } else {
        // A closed window never blocks its reader.
        ev.name = d->closed ? EV_CLOSED : EV_TIMEOUT;
    }
    for (const auto &[key, w] : d->valued) {
        if (auto *le = qobject_cast<QLineEdit *>(w))
            ev.values[key] = le->text().toStdString();
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            ev.values[key] = cb->currentText().toStdString();
        else if (auto *t = qobject_cast<QPlainTextEdit *>(w))
            ev.values[key] = t->toPlainText().toStdString();
    }
    // Fields of column rows not made yet hold what they were built with or last set to.
    for (const auto &[key, p] : d->pendingvalued)
        ev.values.try_emplace(key, p.column->model(p.row, p.at).text);
    return ev;
}

void Window::update(const std::string &key, const std::string &text) {
    // A column row keeps its texts: a row not made yet is made with the new one, and a text that sizes its
    // element may give the row another shape, made or not.
    if (auto p = d->pending.find(key); p != d->pending.end()) {
        Element &e = p->second.column->model(p->second.row, p->second.at);
        if (e.text != text) {
            e.text = text;
            updateelement(key, text);
            p->second.column->reshape(p->second.row);
        }
        return;
    }
    updateelement(key, text);
}

void Window::updateelement(const std::string &key, const std::string &text) {
    auto it = d->elements.find(key);
    if (it == d->elements.end())
        return;
    QWidget *w = it->second.w;
    QString t;
    switch (it->second.type) {
    case ElementType::Text: {
        auto *l = static_cast<QLabel *>(w);
        if (l->property("kelmora_maxwidth").toInt() > 0) {
            setbounded(l, shown(text));
            break;
        }
        t = shown(text);
        if (l->text() == t)
            break;
        l->setText(t);
        // A sized text keeps its size unless the new text would be cut off.
        // Measuring the line first is much cheaper than a full size hint, which most updates never need.
        if (l->minimumSize() == l->maximumSize() &&
            (t.contains(u'\n') || l->fontMetrics().horizontalAdvance(t) + 2 * l->margin() + 4 > l->width())) {
            QSize need = l->sizeHint();
            if (need.width() > l->width() || need.height() > l->height())
                l->setFixedSize(l->size().expandedTo(need));
        }
        break;
    }
    case ElementType::Input:
        static_cast<QLineEdit *>(w)->setText(qs(text));
        break;
    case ElementType::Combo: {
        auto *cb = static_cast<QComboBox *>(w);
        cb->setCurrentIndex(cb->findText(qs(text), Qt::MatchExactly));
        break;
    }
    case ElementType::Button:
        static_cast<QPushButton *>(w)->setText(shown(text));
        break;
    case ElementType::Multiline:
        static_cast<QPlainTextEdit *>(w)->setPlainText(shown(text, maxshownbox));
        break;
    case ElementType::Image: {
        QPixmap pm(qs(text));
        static_cast<QLabel *>(w)->setPixmap(pm);
        break;
    }
    case ElementType::Column:
    case ElementType::Separator:
        break;
    }
}

void Window::setenabled(const std::string &key, bool enabled) {
    auto it = d->elements.find(key);
    if (it != d->elements.end()) {
        if (it->second.w->isEnabled() != enabled)
            it->second.w->setEnabled(enabled);
    } else if (auto p = d->pending.find(key); p != d->pending.end()) {
        p->second.column->model(p->second.row, p->second.at).disabled = !enabled;
    }
}

void Window::focus(const std::string &key) {
    if (QWidget *w = element(key); w && !d->closed)
        w->setFocus();
}

void Window::bringtofront() {
    if (!d->win || d->closed)
        return;
    d->win->raise();
    d->win->activateWindow();
}

void Window::close() {
    if (d->closed)
        return;
    d->closed = true;
    d->closing = true;
    if (d->win)
        d->win->close();
    d->closing = false;
    auto &r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

bool Window::isclosed() const { return d->closed; }

QWidget *Window::widget() const { return d->win; }

QWidget *Window::element(const std::string &keyortext) const { return d->find(keyortext); }

bool Window::haskey(const std::string &keyortext) const {
    return d->elements.count(keyortext) || d->pending.count(keyortext);
}

ColumnRows *Window::column() const { return d->column; }

QBoxLayout *Window::box() const { return d->box; }

const WindowOptions &Window::options() const { return d->options; }

// Qt paints a window only after the window system reports it exposed, and only a running event loop takes
// that report; a busy window manager can hold a new window unmapped for a second or more.
void waitexposed(Window &w, int limit_ms) {
    QWidget *win = w.widget();
    QWindow *handle = win ? win->windowHandle() : nullptr;
    if (!handle || handle->isExposed() || !win->isVisible())
        return;
    QEventLoop loop;
    ExposeWatch watch(handle, &loop);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limit_ms);
    // Clicks and keys wait for the caller's own event loop, as they do while it blocks.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::vector<Window *> openwindows() {
    std::vector<Window *> open;
    for (Window *w : registry())
        if (!w->isclosed())
            open.push_back(w);
    return open;
}

} // namespace kelmora
