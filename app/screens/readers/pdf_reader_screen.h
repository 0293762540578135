#pragma once

#include "screens/readers/framed_reader_screen.h"

#include <memory>
#include <optional>

class QPdfDocument;
class QPdfView;

namespace pagora {

class PdfReaderController;
class PdfSelectionLayer;
class PdfZoom;

struct PdfReaderScreenOptions {
    int saveDebounceMs = 2000;
    // Null: the app's cropper.
    RegionCropper *cropper = nullptr;
};

// The PDF reader: the document's pages in a scrolled view on a light grey ground, inside the reader
// frame (app bar with the page indicator in portrait; rail and side tap zones in landscape), a drawer
// listing up to 21 pages, text selection over the view and the region capture button.
// The view shows the opening page alone first: laying out every page asks each page's size, which on a
// long document takes longer than drawing the first one. The sizes are asked for a few pages at a time
// afterwards, and once all are known the view shows every page, still on the same page.
// Left and Right turn a page; Page Up, Page Down, the wheel and the touchpad scroll; Ctrl+wheel, a pinch,
// Ctrl+= / Ctrl+- zoom and Ctrl+0 fits the width again; Escape and back close it. Every way of leaving (closing it, closing the window, quitting) writes the position.
class PdfReaderScreen : public FramedReaderScreen {
    Q_OBJECT
public:
    using Options = PdfReaderScreenOptions;

    PdfReaderScreen(ProviderContainer &container, Book book,
                    std::optional<double> jumpToProgress = std::nullopt, Options options = {},
                    QWidget *parent = nullptr);
    ~PdfReaderScreen() override;

    PdfReaderController *controller() const { return _controller.get(); }
    QPdfDocument *document() const { return _document; }
    QPdfView *view() const { return _view; }
    PdfSelectionLayer *selection() const { return _selection; }
    PdfZoom *zoom() const { return _zoom; }
    bool isLandscape() const;

    // Opens the page drawer and waits until it is closed.
    QCoro::Task<> openDrawer() override;

protected:
    const Book &_book() const override;
    void _leave() override;
    void _retranslate() override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _load();
    void _sizeMorePages();
    void _showEveryPage();
    void _refresh();
    bool _handleKey(QKeyEvent *event);

    std::unique_ptr<PdfReaderController> _controller;
    QString _absolutePath;
    QPdfDocument *_document = nullptr;
    QPdfView *_view = nullptr;
    PdfSelectionLayer *_selection = nullptr;
    PdfZoom *_zoom = nullptr;
    bool _closed = false;
    // Pages whose size has been asked for, from the first.
    int _pagesSized = 0;
    // Off while the view changes its layout: what it reports then is not the reader's move.
    bool _followingView = true;
};

} // namespace pagora
