/*
 * Joins the image pager, the reader frame and a controller that holds the book, its list of image
 * paths and the current index. Frame buttons and keys move the pager; the pager reports its new
 * index to the controller, whose change signal refreshes the title. The drawer jumps straight to
 * an image, and appending lets the controller add the picked files before the pager receives the
 * new paths. Both of these wait for the user, so they check that the screen still exists before
 * going on.
 */
#include "screens/readers/image_reader_screen.h"

#include "core/app_exception.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "screens/readers/controller/image_reader_controller.h"
#include "screens/readers/image_pager.h"
#include "screens/readers/reader_drawer.h"
#include "utils/image_format.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"

#include <QImageReader>
#include <QKeyEvent>
#include <algorithm>

namespace pagora {

ImageReaderScreen::ImageReaderScreen(ProviderContainer &container, Book book,
                                     std::optional<double> jumpToProgress, Options options, QWidget *parent)
    : FramedReaderScreen(container, book.title, parent) {
    _controller = std::make_unique<ImageReaderController>(std::move(book), jumpToProgress,
                                                          container.read(dataRepositoryProvider),
                                                          container.read(assistantHomeRefreshSignalProvider));
    _pager = new ImagePager(nullptr);
    _pager->setSlideMs(options.slideMs);
    _setUpFrame(_pager, ReaderFrame::Look{Qt::black, Qt::white, Qt::black, Qt::white},
                {ReaderFrame::Action{QStringLiteral("crop"), QString(), false},
                 ReaderFrame::Action{QStringLiteral("add_a_photo"), QString(), false}},
                options.cropper);
    connect(_frame, &ReaderFrame::previousRequested, this,
            [this] { _pager->animateTo(_pager->currentIndex() - 1); });
    connect(_frame, &ReaderFrame::nextRequested, this,
            [this] { _pager->animateTo(_pager->currentIndex() + 1); });
    connect(_frame, &ReaderFrame::actionTriggered, this, [this](int action) {
        // The index follows the order of the actions given to _setUpFrame: 0 is crop, 1 is append.
        // _retranslate must list its labels in that same order.
        if (action == 1) {
            detach(appendImages());
        }
    });
    connect(_pager, &ImagePager::currentChanged, _controller.get(), &ImageReaderController::setCurrentIndex);
    connect(_controller.get(), &ImageReaderController::changed, this, &ImageReaderScreen::_refresh);
    connect(new WindowCloseWatcher(this), &WindowCloseWatcher::windowClosing, _controller.get(),
            &ImageReaderController::leave);
    _retranslate();
    // The order matters: start() comes before the list and index are read, and the pages must be
    // in the pager before jumpTo, which ignores an index it has no page for. A book that opens at
    // index 0 causes no currentChanged, hence the explicit _refresh.
    _controller->start();
    _pager->setPages(_controller->pages());
    _pager->jumpTo(_controller->currentIndex());
    _refresh();
    // Only a header is read per file, and only until one can be read.
    const QStringList &pages = _controller->pages();
    // none_of is also true for an empty list, so a book without pages gets here too and is told
    // apart by the message.
    if (std::none_of(pages.begin(), pages.end(), [](const QString &path) {
            QImageReader reader(path);
            readAsOwnFormat(reader);
            return reader.canRead();
        })) {
        _showCannotOpen(pages.isEmpty() ? QStringLiteral("no image") : QStringLiteral("no image can be read"));
    }
}

// Leaving is also reported by the closing window and by _leave, so one screen can call leave()
// more than once.
ImageReaderScreen::~ImageReaderScreen() {
    _controller->leave();
}

void ImageReaderScreen::_refresh() {
    _frame->setTitle(_controller->title());
}

void ImageReaderScreen::_retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _frame->setActionLabels(
        {l.text(texts::readerCrop), l.text(QStringLiteral("追加图片"), QStringLiteral("Append Images"))});
    _frame->setMenuLabels(l.text(QStringLiteral("图片列表"), QStringLiteral("Image List")),
                          l.text(texts::readerBack));
    _pager->setFailureText(l.text(QStringLiteral("这张图片无法显示：文件已损坏或已不存在"),
                                  QStringLiteral("This image cannot be shown: its file is damaged or missing")));
}

QCoro::Task<> ImageReaderScreen::openDrawer() {
    // The screen can be destroyed while the drawer is open. The guard empties then, so members are
    // reached only through it after the wait.
    QPointer<ImageReaderScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    QStringList entries;
    for (int i = 0; i < _controller->pages().size(); ++i) {
        entries.append(l.text(QStringLiteral("图片 %1").arg(i + 1), QStringLiteral("Image %1").arg(i + 1)));
    }
    const int chosen = co_await ReaderDrawer::show(
        this, l.text(QStringLiteral("图片列表"), QStringLiteral("Image List")), entries, -1, QString(),
        ReaderDrawer::Look{QColor(Qt::black), QColor(Qt::white)});
    if (self && chosen >= 0) {
        self->_pager->jumpTo(chosen);
    }
}

QCoro::Task<> ImageReaderScreen::appendImages() {
    QPointer<ImageReaderScreen> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    ImagePicker &picker = _container.read(imagePickerProvider);
    QList<DialogAction> actions;
    // Kept from before the dialog because it decides what the answer means: with a camera, 0 is
    // the photo and 1 the gallery; without one, 0 is the gallery.
    const bool camera = picker.hasCamera();
    if (camera) {
        actions.append(DialogAction{l.text(QStringLiteral("拍照"), QStringLiteral("Take Photo"))});
    }
    actions.append(DialogAction{l.text(QStringLiteral("相册多选"), QStringLiteral("Select Multiple"))});
    const int answer = co_await Dialog::show(
        this, l.text(QStringLiteral("选择追加来源"), QStringLiteral("Select Image Source")), QString(),
        actions);
    if (!self || answer < 0) {
        co_return;
    }
    QStringList picked;
    if (camera && answer == 0) {
        const std::optional<PickedFile> photo = co_await picker.pickImage(ImageSource::camera);
        if (photo) {
            picked.append(photo->path);
        }
    } else {
        for (const PickedFile &file : co_await picker.pickMultiImage()) {
            picked.append(file.path);
        }
    }
    if (!self || picked.isEmpty()) {
        co_return;
    }
    // co_await is not allowed inside a catch handler, so success and failure both leave their text
    // here and the snack bar is shown after the try block.
    QString message;
    try {
        const int added = self->_controller->appendImages(picked);
        // Hands over only the paths the pager lacks: with 12 pages shown and 15 in the controller,
        // mid(12) gives the last three. This relies on new images being added at the end; existing
        // pages keep their decoded image and zoom.
        self->_pager->appendPages(self->_controller->pages().mid(self->_pager->count()));
        message =
            AppLocalizations::of(self).text(QStringLiteral("成功追加 %1 张图片").arg(added),
                                            QStringLiteral("Successfully added %1 image(s)").arg(added));
    } catch (const std::exception &e) {
        message = QStringLiteral("追加图片失败: ") + errorText(e);
    }
    if (self) {
        co_await SnackBar::show(self, message);
    }
}

const Book &ImageReaderScreen::_book() const {
    return _controller->book();
}

void ImageReaderScreen::_leave() {
    _controller->leave();
}

void ImageReaderScreen::keyPressEvent(QKeyEvent *event) {
    // Shift matters only together with Space. The steps need no bounds check, since animateTo
    // ignores -1 before the first page, past the last one, and from End in an empty pager.
    const bool back = event->key() == Qt::Key_Space && (event->modifiers() & Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        _pager->animateTo(_pager->currentIndex() - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        _pager->animateTo(_pager->currentIndex() + (back ? -1 : 1));
        return;
    case Qt::Key_Home:
        _pager->animateTo(0);
        return;
    case Qt::Key_End:
        _pager->animateTo(_pager->count() - 1);
        return;
    case Qt::Key_Escape:
    case Qt::Key_Back:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}


} // namespace pagora
