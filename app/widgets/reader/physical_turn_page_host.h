#pragma once

#include "widgets/reader/page_curl_view.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <map>

namespace pagora {

// The "physical" page turn: a page-curl view over the reader's display items. Only the items within two
// of the window's centre are real pictures; the others are plain paper, however many pages are loaded.
// A drag or key turn is reported 260 ms after it completes (pageChanged), when the view still shows
// another item than the one reported last; a jump is reported at once. A new item count makes a fresh
// curl view (and controller) at the reader's current item, reporting nothing.
class PhysicalTurnPageHost : public QWidget, public PageCurlItemSource {
    Q_OBJECT
public:
    static constexpr int kWindowRadius = 2;
    static constexpr int kReportDelayMs = 260;

    // `items` paints the display items (at the host's size and the screen's pixel density).
    PhysicalTurnPageHost(int itemCount, int currentIndex, bool swipeEnabled, QColor paperColor,
                         PageCurlItemSource *items, QWidget *parent = nullptr);
    ~PhysicalTurnPageHost() override;

    // The reader's new configuration: a new item count gives a fresh view; the same count with a
    // current item the view neither shows nor reported last (the reader moved by itself) moves the
    // view there after this frame.
    void reconfigure(int itemCount, int currentIndex, bool swipeEnabled);
    void setPaperColor(QColor paperColor);
    // The reader's item pictures changed (theme, type, selection).
    void reloadItems();
    // Moves to a display item with one turn and reports it at once; false (and nothing done) when the
    // index is outside the items.
    bool jumpToPage(int index);

    PageCurlView *curlView() const { return _view; }
    int itemCount() const { return _itemCount; }
    int windowCenter() const { return _windowCenter; }
    int lastReportedIndex() const { return _lastReportedIndex; }
    int generation() const { return _generation; }
    // The item the view shows (or turns to).
    int shownIndex() const;
    // Whether an item is painted from the reader's picture rather than plain paper.
    bool isReal(int index) const;
    // Reports scheduled after completed turns and not yet run.
    int pendingReports() const { return _pendingReports; }

    QPixmap curlItemPixmap(int index) override;

signals:
    void pageChanged(int displayIndex);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _createController(int index);
    void _makeView();
    void _setWindowCenter(int center);
    void _scheduleNotify();
    PageCurlColors _colors() const;

    PageCurlItemSource *_items;
    int _itemCount;
    bool _swipeEnabled;
    QColor _paperColor;
    PageCurlController *_controller = nullptr;
    PageCurlView *_view = nullptr;
    int _lastReportedIndex = 0;
    int _generation = 0;
    int _windowCenter = 0;
    int _pendingReports = 0;
    // Pictures handed to the view, for the current centre.
    std::map<int, QPixmap> _built;
    QPixmap _paper;
};

} // namespace pagora
