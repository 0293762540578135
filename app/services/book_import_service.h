#pragma once

#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace pagora {

struct BookImportOptions {
    QString author = QStringLiteral("未知");
    // "manual", "auto_scan" or "remote_catalog".
    QString importSourceType = QStringLiteral("manual");
    // Receives each status text on the UI thread.
    std::function<void(const QString &)> onProgress = {};
    std::optional<QString> sourceFingerprint = std::nullopt;
    std::optional<QString> sourceOriginalPath = std::nullopt;
};

// Turns one file into a new, unsaved book whose file lies in the library directory and whose cover lies
// in the covers folder. TXT and DOCX files are converted into EPUB; EPUB files are copied and their own cover
// extracted; other files are copied. Books without a cover image of their own get a typographic cover.
// Saving, fingerprinting and signalling the change are the caller's work.
class BookImportService {
public:
    // `format` is compared in lower case; `path` is the absolute path of the source, which is read and
    // never changed; `title` is stored unchanged. File work and drawing run on workers. A file that would
    // not open in the reader fails the task with UnreadableBookFile before anything is written. A failure of
    // a conversion, of the copy (a missing source included) or of the cover fails the task; files written
    // before it stay.
    static QCoro::Task<Book> buildImportedBook(QString format, QString path, QString title,
                                               BookImportOptions options = {});
};

} // namespace pagora
