#pragma once

#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QPdfDocument;
class QPdfView;

namespace pagora {

class PdfReaderController;
class PdfSelectionLayer;
class ProviderContainer;
class ReaderFrame;
class ReaderScreenshotController;
class RegionCropper;

struct PdfReaderScreenOptions {
    int saveDebounceMs = 2000;
    // Null: the app's cropper.
    RegionCropper *cropper = nullptr;
};

// The PDF reader: the document's pages in a scrolled view on a light grey ground, inside the reader
// frame (app bar with the page indicator in portrait; rail and side tap zones in landscape), a drawer
// listing up to 21 pages, text selection over the view and the region capture button.
// Left and Right turn a page; Page Up, Page Down, the wheel and the touchpad scroll; Escape and back
// close it. Every way of leaving (closing it, closing the window, quitting) writes the position.
class PdfReaderScreen : public QWidget {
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
    ReaderFrame *frame() const { return _frame; }
    ReaderScreenshotController *screenshotController() const { return _screenshots; }
    bool isLandscape() const;

    // Opens the page drawer and waits until it is closed.
    QCoro::Task<> openDrawer();
    // Starts a region capture of the page area.
    void capture();
    // Leaves the reader (writes the position, pops it from its navigator).
    void close();

signals:
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _load();
    void _refresh();
    void _retranslate();
    bool _handleKey(QKeyEvent *event);

    ProviderContainer &_container;
    std::unique_ptr<PdfReaderController> _controller;
    QString _absolutePath;
    QPdfDocument *_document = nullptr;
    QPdfView *_view = nullptr;
    PdfSelectionLayer *_selection = nullptr;
    QLabel *_error = nullptr;
    bool _closed = false;
    ReaderScreenshotController *_screenshots = nullptr;
    ReaderFrame *_frame = nullptr;
};

} // namespace pagora
