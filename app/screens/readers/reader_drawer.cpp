/*
 * Builds a panel with a heading and a column of entries on top of Overlay, which supplies opening,
 * finishing and the slide's progress. show creates the drawer and awaits open; a click on an entry
 * calls finish with its index, which comes back as the answer. The constructor fills the panel
 * once, so a changed list needs a new drawer.
 */
#include "screens/readers/reader_drawer.h"

#include "theme/app_scope.h"
#include "theme/motion.h"
#include "widgets/list_entry.h"
#include "widgets/text_label.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pagora {
namespace {

constexpr int kMaxWidth = 304;

// Paints its own background, which the transparent scroll area and list above it let through.
class DrawerPanel : public QWidget {
public:
    DrawerPanel(QColor background, QWidget *parent) : QWidget(parent), _background(background) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), _background);
    }

private:
    QColor _background;
};

} // namespace

ReaderDrawer::ReaderDrawer(QWidget *anchor, const QString &heading, const QStringList &entries,
                           int selectedIndex, const QString &placeholder, Look look)
    : Overlay(anchor, motion::kSheetEnterMs, motion::kSheetExitMs) {
    const ThemeData &theme = AppScope::themeOf(anchor);
    setAccessibleName(heading);
    auto *panel = new DrawerPanel(look.background.value_or(theme.scheme.surfaceContainerLow), this);
    setPanel(panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 24, 0, 12);
    layout->setSpacing(12);
    QFont headingFont = theme.style(TextRole::bodyLarge).font();
    headingFont.setPixelSize(18);
    headingFont.setBold(true);
    const QColor foreground = look.foreground.value_or(theme.scheme.onSurface);
    auto *title = new QLabel(heading, panel);
    title->setTextFormat(Qt::PlainText);
    title->setFont(headingFont);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, foreground);
    title->setPalette(palette);
    title->setContentsMargins(24, 0, 24, 0);
    layout->addWidget(title);
    // Without entries the placeholder takes all the space below the heading, and _entries stays
    // empty.
    if (entries.isEmpty()) {
        auto *empty = new QLabel(placeholder, panel);
        empty->setTextFormat(Qt::PlainText);
        empty->setAlignment(Qt::AlignCenter);
        QPalette grey = empty->palette();
        grey.setColor(QPalette::WindowText, QColor(0x9E, 0x9E, 0x9E));
        empty->setPalette(grey);
        layout->addWidget(empty, 1);
        return;
    }
    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bars are only hidden; the list still scrolls.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget();
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        auto *entry = new ListEntry(QString(), entries[i], QString(), list);
        entry->setSelected(i == selectedIndex);
        if (look.foreground) {
            entry->setForeground(*look.foreground);
        }
        connect(entry, &QAbstractButton::clicked, this, [this, i] { finish(i); });
        rows->addWidget(entry);
        _entries.append(entry);
    }
    // Takes up the spare height, so a short list stays at the top and its rows are not stretched.
    rows->addStretch(1);
    scroll->setWidget(list);
    // setWidget fills the list with the palette's colour; the drawer's own colour shows through instead.
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // A selectedIndex outside the list, such as -1, marks no row and leaves the focus alone.
    if (selectedIndex >= 0 && selectedIndex < _entries.size()) {
        _entries[selectedIndex]->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<int> ReaderDrawer::show(QWidget *anchor, const QString &heading, const QStringList &entries,
                                    int selectedIndex, const QString &placeholder, Look look) {
    auto *drawer = new ReaderDrawer(anchor, heading, entries, selectedIndex, placeholder, look);
    const QVariant answer = co_await drawer->open();
    // An invalid answer means nothing was chosen. It becomes -1, because toInt would turn it into
    // 0, the index of the first entry.
    co_return answer.isValid() ? answer.toInt() : -1;
}

// v runs from 0, fully off the left edge, to 1, fully in. An overlay 320 wide gives a panel of
// 272, and from 358 up the limit of 304 holds; at v = 0.25 a 304 wide panel sits at x = -228. The
// local width hides the method, hence this->.
void ReaderDrawer::layoutPanel(qreal v) {
    const int width = std::min(kMaxWidth, int(this->width() * 0.85));
    panel()->setGeometry(int(std::round(-width * (1.0 - v))), 0, width, height());
}

} // namespace pagora
