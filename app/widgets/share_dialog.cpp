/*
 * Shows a file with its caption and lets the user copy it, save it elsewhere or open its folder,
 * any number of times, until the dialog is finished. DialogShareService finds a window and waits
 * on ShareDialog::show(), which waits for the dialog to close. Saving is a coroutine that can
 * outlast the dialog, so it checks after each wait that the dialog still exists. Copying and
 * saving report their result in the status label.
 */
#include "widgets/share_dialog.h"

#include "core/app_exception.h"
#include "core/files.h"
#include "core/task.h"
#include "core/worker.h"
#include "l10n/app_localizations.h"
#include "utils/logger.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/kit_button.h"
#include "widgets/text_label.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace pagora {
namespace {

// The guarded pointer turns null by itself when the dialog is destroyed, so nothing has to reset
// it.
QPointer<ShareDialog> &shown() {
    static QPointer<ShareDialog> dialog;
    return dialog;
}

// A small picture of what is shared.
class Thumbnail : public QWidget {
public:
    Thumbnail(const QString &path, QWidget *parent) : QWidget(parent), _image(path) {
        // A file that does not load as an image, such as an archive, gives a thumbnail of no
        // height.
        setFixedHeight(_image.isNull() ? 0 : 160);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (_image.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is fitted whole and centred across: 800 by 400 in a widget of 400 by 160
        // becomes 320 by 160, drawn from x = 40. A small picture is enlarged in the same way.
        const QSizeF size = QSizeF(_image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((width() - size.width()) / 2, 0), size), _image);
    }

private:
    QImage _image;
};

} // namespace

ShareDialog::ShareDialog(QWidget *anchor, const QString &path, const QString &caption)
    : CentredDialog(anchor, 300, 520), _path(path), _caption(caption) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    const QString title = l.text(QStringLiteral("分享"), QStringLiteral("Share"));
    setAccessibleName(title);
    QWidget *panel = this->panel();
    auto *heading = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, panel);
    heading->setText(title);
    auto *captionLabel = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, panel);
    captionLabel->setWordWrap(true);
    captionLabel->setText(caption);
    _status = new TextLabel(TextRole::bodySmall, ColorRole::primary, panel);
    _status->setWordWrap(true);
    auto *saveAs = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("另存为…"), QStringLiteral("Save As...")), panel);
    auto *copy = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("复制"), QStringLiteral("Copy")), panel);
    auto *folder = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("打开文件夹"), QStringLiteral("Open Folder")), panel);
    auto *done = new KitButton(KitButton::Kind::filled, l.text(QStringLiteral("完成"), QStringLiteral("Done")), panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(heading);
    layout->addWidget(new Thumbnail(path, panel));
    layout->addWidget(captionLabel);
    layout->addWidget(_status);
    auto *row = new QHBoxLayout();
    row->setSpacing(4);
    row->addWidget(saveAs);
    row->addWidget(copy);
    row->addWidget(folder);
    row->addStretch(1);
    row->addWidget(done);
    layout->addLayout(row);
    // The explicit this-> is needed because the local button of the same name hides the method.
    // The task is detached since a signal handler cannot wait for it.
    connect(saveAs, &KitButton::clicked, this, [this] { detach(this->saveAs()); });
    connect(copy, &KitButton::clicked, this, &ShareDialog::copyToClipboard);
    connect(folder, &KitButton::clicked, this, &ShareDialog::openFolder);
    connect(done, &KitButton::clicked, this, [this] { finish(); });
    shown() = this;
}

// The reference parameters are used only before the first suspension; the dialog keeps its own
// copies of the path and caption.
QCoro::Task<> ShareDialog::show(QWidget *anchor, const QString &path, const QString &caption) {
    auto *dialog = new ShareDialog(anchor, path, caption);
    co_await dialog->open();
}

ShareDialog *ShareDialog::current() {
    return shown();
}

void ShareDialog::copyToClipboard() {
    auto *data = new QMimeData();
    // Only a picture goes as image data; any other file (a backup of a whole library) as its address.
    const QString suffix = QFileInfo(_path).suffix().toLower();
    // The suffix was lowered above, so "Photo.JPG" counts as a picture too. The program that
    // pastes picks from the formats offered here: image, text or file address.
    if (suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
        data->setImageData(QImage(_path));
    }
    data->setText(_caption);
    data->setUrls({QUrl::fromLocalFile(_path)});
    // The clipboard takes ownership of the data, which must not be deleted or changed afterwards.
    QApplication::clipboard()->setMimeData(data);
    _status->setText(AppLocalizations::of(this).text(QStringLiteral("已复制到剪贴板"), QStringLiteral("Copied to the clipboard")));
}

QCoro::Task<> ShareDialog::saveAs() {
    QPointer<ShareDialog> self(this);
    const QString suffix = QFileInfo(_path).suffix();
    // This chooses only the folder where the file dialog starts: "card.PNG" begins in Pictures,
    // "library.zip" in Documents.
    const bool picture = suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    const std::optional<QString> chosen = co_await chooseSaveTarget(
        QFileInfo(_path).fileName(),
        dialogFolder(picture ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation));
    // The dialog may have been closed while the file chooser was open, so no member may be touched
    // before this check. An empty choice means there is nowhere to save, and the status stays as
    // it was.
    if (!self || !chosen) {
        co_return;
    }
    const QString target = *chosen;
    // A backup can be large: the copy runs on a worker. A file already there is replaced only once the
    // whole copy is written; the shared file itself, chosen as the target, is already there (two
    // missing files are alike too: a shared file that is gone fails the copy). Gives the failure, if any.
    auto copy = [source = _path, target]() -> std::optional<QString> {
        // This runs off the GUI thread and works on its own copies of both paths, never on the
        // dialog, which may be gone by then.
        const QFileInfo from(source);
        if (from.exists() && from == QFileInfo(target)) {
            return std::nullopt;
        }
        // The exception is turned into a value here, so the code after the wait handles success
        // and failure in one place.
        try {
            copyFileAtomically(source, target);
            return std::nullopt;
        } catch (const std::exception &e) {
            return errorText(e);
        }
    };
    const std::optional<QString> failure = co_await runOnWorker(std::move(copy));
    // Closing the dialog does not stop the copy; by now it has ended, and only the report is
    // dropped.
    if (!self) {
        co_return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    if (!failure) {
        _status->setText(l.text(QStringLiteral("已保存到 "), QStringLiteral("Saved to ")) + target);
    } else {
        Logger::log(QStringLiteral("[Notes][Poster] Save As failed: ") + target + QStringLiteral(": ") + *failure);
        _status->setText(l.text(QStringLiteral("保存失败: "), QStringLiteral("Save failed: ")) + target);
    }
}

void ShareDialog::openFolder() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(_path).absolutePath()));
}

QCoro::Task<> DialogShareService::shareFile(QString path, QString caption) {
    // No window is active while another application has the focus, so the first top-level widget
    // serves instead. With none at all the share ends at once without a dialog.
    QWidget *anchor = QApplication::activeWindow();
    if (!anchor) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        anchor = windows.isEmpty() ? nullptr : windows.constFirst();
    }
    if (!anchor) {
        co_return;
    }
    co_await ShareDialog::show(overlayHost(anchor), path, caption);
}

} // namespace pagora
