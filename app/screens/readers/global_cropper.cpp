/*
 * Turns a reader's page area into a picture, lets the user cut a region out of it and offers that
 * region as an image note. cropAndSave shows a busy layer, waits, renders and stores the area,
 * then opens the crop dialog; the result sheet and the note capture follow in a detached task. The
 * dialogs are reached through CropperScreens, so a caller can supply its own. Widgets can be
 * destroyed during a wait, so the coroutines hold them in QPointers and check these before going
 * on.
 */
#include "screens/readers/global_cropper.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "screens/notes/note_capture_sheet.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "utils/storage_helper.h"
#include "widgets/crop_dialog.h"
#include "widgets/list_entry.h"
#include "widgets/overlay.h"
#include "widgets/progress_spinner.h"
#include "widgets/snack_bar.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pagora {
namespace {

// A spinner over the reader on a clear ground; neither a click nor Escape closes it.
class BusyLayer : public Overlay {
public:
    // The layer opens itself on construction and takes no input that would close it, so its
    // creator has to call finish(). The empty continuation drops the overlay's answer.
    explicit BusyLayer(QWidget *anchor) : Overlay(anchor, 0, 0) {
        auto *spinner = new ProgressSpinner(40, 4, this);
        setPanel(spinner);
        setAccessibleName(QStringLiteral("busy"));
        detach(open().then([](const QVariant &) {}));
    }

protected:
    void layoutPanel(qreal) override {
        panel()->move((width() - panel()->width()) / 2, (height() - panel()->height()) / 2);
    }
    // Painting nothing keeps the page visible around the spinner.
    void paintEvent(QPaintEvent *) override {}
    // Accepting the press keeps it from reaching the widgets underneath.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void keyPressEvent(QKeyEvent *event) override { event->accept(); }
};

// The cut region, a divider and the entry that saves it as an image note.
class CropResultSheet : public QWidget {
public:
    CropResultSheet(const QString &imagePath, int maxImageHeight, QWidget *parent = nullptr)
        : QWidget(parent) {
        setAccessibleName(QStringLiteral("保存为带批注图片笔记"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 24);
        layout->setSpacing(0);
        auto *image = new QLabel(this);
        image->setAlignment(Qt::AlignCenter);
        QImage picture(imagePath);
        // A picture that cannot be loaded leaves the label empty; the entry below it still works.
        if (!picture.isNull()) {
            const qreal dpr = devicePixelRatioF();
            // The 32 are the label's margins of 16 on either side. The height is kept at 1 or
            // more, so a very low window still gives a usable box.
            const QSize box(BottomSheet::kMaxWidth - 32, std::max(1, maxImageHeight));
            // Scaled in device pixels to stay sharp: at a ratio of 2, a box 300 high allows 600
            // pixels, which the ratio set below shows as 300 again.
            QPixmap pixmap =
                QPixmap::fromImage(picture.scaled(box * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(dpr);
            image->setPixmap(pixmap);
        }
        image->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(image);
        auto *divider = new QWidget(this);
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, AppScope::themeOf(parent ? parent : this).divider);
        divider->setPalette(palette);
        layout->addWidget(divider);
        _entry = new ListEntry(QStringLiteral("bookmark_add"), QStringLiteral("保存为带批注图片笔记"),
                               QString(), this);
        layout->addWidget(_entry);
        connect(_entry, &QAbstractButton::clicked, this, [this] {
            // Looked up on the click, because this widget is built before the sheet that will hold
            // it. The true given here is what runResultSheet waits for.
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(true);
            }
        });
    }
    ListEntry *entry() const { return _entry; }

private:
    ListEntry *_entry;
};

// The app's crop dialog and note capture sheet.
class AppCropperScreens final : public CropperScreens {
public:
    // The container is kept by reference and must outlive this object.
    explicit AppCropperScreens(ProviderContainer &container) : _container(container) {}
    QCoro::Task<std::optional<QString>> cropImage(QWidget *context, QString sourcePath) override {
        co_return co_await CropDialog::crop(context, sourcePath);
    }
    void openNoteCapture(QWidget *context, Book book, QByteArray imageBytes) override {
        NoteCaptureArgs args;
        args.book = std::move(book);
        args.imageBytes = std::move(imageBytes);
        detach(NoteCaptureSheet::show(context, _container, std::move(args)).then([](bool) {}));
    }

private:
    ProviderContainer &_container;
};

// Opens the result sheet and, when its entry is chosen, the note capture sheet; nobody waits for it.
QCoro::Task<> runResultSheet(QPointer<QWidget> context, CropperScreens *screens, Book book, QString path) {
    // The picture may take 40 % of the host's height: 320 of 800.
    const int maxImageHeight = int(overlayHost(context)->height() * 0.4);
    const QVariant answer =
        co_await BottomSheet::show(context, new CropResultSheet(path, maxImageHeight, context));
    // Closing the sheet without choosing the entry gives no true answer, and no note is made.
    if (!answer.toBool()) {
        co_return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The reader may have been closed while the sheet was open, and then there is nowhere to
        // show the message.
        if (context) {
            co_await SnackBar::show(context, QStringLiteral("截取失败: ") + file.errorString());
        }
        co_return;
    }
    const QByteArray bytes = file.readAll();
    // screens is a plain pointer used only while context lives, so it must live at least as long
    // as context does.
    if (context) {
        screens->openNoteCapture(context, std::move(book), bytes);
    }
}

} // namespace

GlobalCropper::GlobalCropper(Options options, QObject *parent) : QObject(parent), _options(options) {
    // Without screens from the caller the app's own are made, and these need the container.
    if (!_options.screens) {
        Q_ASSERT(_options.container);
        _appScreens = std::make_unique<AppCropperScreens>(*_options.container);
        _options.screens = _appScreens.get();
    }
}

GlobalCropper::~GlobalCropper() = default;

QByteArray GlobalCropper::renderBoundary(QWidget *boundary, const QColor &background) {
    // The caller passes a guarded pointer, which is null if the page area was destroyed during the
    // wait. cropAndSave catches the exception and shows it as a message.
    if (!boundary) {
        throw AppException(QStringLiteral("Render boundary of the capture area not found"));
    }
    const QSize logical = boundary->size();
    QImage captured(logical * kPixelRatio, QImage::Format_ARGB32_Premultiplied);
    captured.setDevicePixelRatio(kPixelRatio);
    captured.fill(Qt::transparent);
    // DrawChildren alone leaves out the boundary's own background. Places no child paints stay
    // transparent and take the given colour below.
    boundary->render(&captured, QPoint(), QRegion(), QWidget::DrawChildren);
    // This format has no alpha, so the stored picture is opaque.
    QImage picture(captured.size(), QImage::Format_RGB32);
    picture.fill(background);
    {
        // The block ends the painter before the picture is encoded.
        QPainter painter(&picture);
        // With its ratio back at 1 the capture is copied pixel for pixel; otherwise it would be
        // drawn smaller by that ratio.
        captured.setDevicePixelRatio(1.0);
        painter.drawImage(QPoint(0, 0), captured);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A boundary of zero size gives a null image and fails here too.
    if (picture.isNull() || !picture.save(&buffer, "PNG") || bytes.isEmpty()) {
        throw AppException(QStringLiteral("Failed to convert image to bytes"));
    }
    return bytes;
}

QCoro::Task<> GlobalCropper::cropAndSave(QWidget *context, QPointer<QWidget> boundary, Book book) {
    // The raw context is used only before the first wait; from then on this guarded pointer stands
    // in for it.
    QPointer<QWidget> mounted(context);
    // Read now, while the context is known to exist.
    const QColor background = AppScope::themeOf(context).pageBackground;
    CropperScreens *screens = _options.screens;
    QPointer<BusyLayer> busy = new BusyLayer(context);
    try {
        // Waiting returns to the event loop, so pending painting and layout can happen before the
        // page is rendered.
        co_await QCoro::sleepFor(std::chrono::milliseconds(_options.settleMs));
        if (!mounted) {
            // The reader was closed meanwhile: no message, but the busy layer must not outlive it.
            if (busy) {
                busy->finish();
            }
            co_return;
        }
        const QString path = StorageHelper::saveScreenCrop(renderBoundary(boundary, background));
        // The busy layer swallows clicks and keys, so it goes before the crop dialog needs them.
        if (busy) {
            busy->finish();
        }
        const std::optional<QString> cut = co_await screens->cropImage(mounted, path);
        // Cancelling the crop ends the run without a message.
        if (!cut || !mounted) {
            co_return;
        }
        // Detached, so cropAndSave finishes once the region is cut and does not wait for the
        // result sheet.
        detach(runResultSheet(mounted, screens, std::move(book), *cut));
    } catch (const std::exception &e) {
        // Rendering or storing can fail while the layer is still up; left open, it would block the
        // reader.
        if (busy) {
            busy->finish();
        }
        Logger::log(QStringLiteral("[Reader][Crop][Error] ") + errorText(e));
        if (mounted) {
            SnackBar::post(mounted, QStringLiteral("截取失败: ") + errorText(e));
        }
    }
}

} // namespace pagora
