#pragma once

#include "core/provider.h"
#include "services/share_service.h"
#include "widgets/overlay.h"

namespace pagora {

class KitButton;

// The desktop's stand-in for a share sheet: a dialog showing what is shared and offering "Save As…"
// (a copy where the user chooses), "Copy" (the picture and its caption to the clipboard) and
// "Open Folder" (the file's folder in the file manager). Closing it ends the share.
class ShareDialog : public CentredDialog {
    Q_OBJECT
public:
    static QCoro::Task<> show(QWidget *anchor, const QString &path, const QString &caption);

    // The dialog shown now, if any (tests answer it).
    static ShareDialog *current();
    const QString &path() const { return _path; }
    const QString &caption() const { return _caption; }

    // Puts the picture (and the caption as text) on the clipboard.
    void copyToClipboard();
    // Asks where to save a copy and writes it there.
    QCoro::Task<> saveAs();
    void openFolder();
    void close() { finish(); }

private:
    ShareDialog(QWidget *anchor, const QString &path, const QString &caption);

    QString _path;
    QString _caption;
    class TextLabel *_status;
};

// The application's share service: the dialog over the active window.
class DialogShareService final : public ShareService {
public:
    QCoro::Task<> shareFile(QString path, QString caption) override;
};

inline const Provider<ShareService> shareServiceProvider{
    [](ProviderContainer &) -> std::shared_ptr<ShareService> { return std::make_shared<DialogShareService>(); }};

} // namespace pagora
