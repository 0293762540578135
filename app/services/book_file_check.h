#pragma once

#include "core/app_exception.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pagora {

// A file that cannot become a book: it would not open in the reader. Carries the file's name and
// the reason in words in both interface languages; its message (for logs and scan records) is the
// Chinese one.
class UnreadableBookFile : public AppException {
public:
    UnreadableBookFile(QString fileName, QString reasonZh, QString reasonEn);

    const QString &fileName() const { return _fileName; }
    // "无法导入「name」：reason" or "Cannot import “name”: reason".
    QString messageIn(bool zh) const;

private:
    QString _fileName;
    QString _reasonZh;
    QString _reasonEn;
};

// Opens a file the way the reader will open it, before anything of it reaches the library: an EPUB's
// container and package document parse and its first spine document reads, a PDF loads with at least
// one page, a DOCX's main document parses, an image decodes, a text is not empty. Reads, never writes.
namespace BookFileCheck {

// `format` is compared in lower case ("epub", "pdf", "docx", "txt", "png", "jpg", "jpeg"; other
// formats only need a readable, non-empty file); `fileName` names the file in the message. Throws
// UnreadableBookFile. Safe on any thread.
void check(const QString &format, const QString &path, const QString &fileName);

// The same on a worker.
QCoro::Task<> checkOnWorker(QString format, QString path, QString fileName);

} // namespace BookFileCheck

} // namespace pagora
