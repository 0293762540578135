#pragma once

#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace pagora {

class ImagePager;
class ImageReaderController;
class ProviderContainer;
class ReaderFrame;
class ReaderScreenshotController;
class RegionCropper;

struct ImageReaderScreenOptions {
    int slideMs = 300;
    // Null: the app's cropper.
    RegionCropper *cropper = nullptr;
};

// The image reader: one image per page on black in a sliding pager inside the
// reader frame (a black app bar with the title "book - 3/12", the crop and
// append buttons in portrait; the rail and side tap zones in landscape) and a
// black drawer listing the images. Left, Right, Page Up, Page Down, Space and a
// horizontal wheel turn; Escape and back close it. Every way of leaving writes
// the position (unless it was opened at a jump fraction).
class ImageReaderScreen : public QWidget {
    Q_OBJECT
public:
    using Options = ImageReaderScreenOptions;

    ImageReaderScreen(ProviderContainer &container, Book book,
                      std::optional<double> jumpToProgress = std::nullopt, Options options = {},
                      QWidget *parent = nullptr);
    ~ImageReaderScreen() override;

    ImageReaderController *controller() const { return _controller.get(); }
    ImagePager *pager() const { return _pager; }
    ReaderFrame *frame() const { return _frame; }
    ReaderScreenshotController *screenshotController() const { return _screenshots; }

    QCoro::Task<> openDrawer();
    // Asks where from, picks, copies the images into the library and appends them
    // to the book.
    QCoro::Task<> appendImages();
    void capture();
    void close();

signals:
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _refresh();
    void _retranslate();

    ProviderContainer &_container;
    std::unique_ptr<ImageReaderController> _controller;
    ImagePager *_pager = nullptr;
    ReaderScreenshotController *_screenshots = nullptr;
    ReaderFrame *_frame = nullptr;
};

} // namespace pagora
