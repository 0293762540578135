#pragma once

#include "core/provider.h"
#include "models/book.h"
#include "services/unified_epub_compiler.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pagora {

class Dialog;
class Preferences;

// Converts a PDF into an EPUB in the library (the app's converter; tests give their own).
class PdfToEpubConverter {
public:
    virtual ~PdfToEpubConverter() = default;
    virtual QCoro::Task<CompiledPublication> compilePdf(QString path, QString title, QString author,
                                                        PdfToEpubMode mode) = 0;
};

extern const Provider<PdfToEpubConverter> pdfToEpubConverterProvider;

// The one way into reading: records that the book was opened and shows it in the reader of its
// format over the application view, completing when that reader is closed (at once when nothing is
// opened). A stored book opens as its record stands, at the place saved for it, whichever copy of it
// the caller holds. EPUB books open in the EPUB reader, images and galleries in the image reader. A
// PDF opens the way chosen for it on its first opening: in the PDF reader, or converted once into an
// EPUB that the EPUB reader opens from then on. The choice and the converted file's stored path are
// kept per book in the preferences ("pdf_open_mode_" and "pdf_converted_epub_" + the book's suffix).
class ReaderRouter {
public:
    static QCoro::Task<> openBook(QWidget *context, ProviderContainer &container, Book book,
                                  std::optional<QString> jumpToCfi = std::nullopt,
                                  std::optional<double> jumpToProgress = std::nullopt);

    // Makes sure the PDF book has a converted EPUB and opens as it from now on, asking the user how to
    // convert when it has none; true when it has one afterwards. It then opens that EPUB (with
    // `openAfterConvert`) or says that the book will open as EPUB.
    static QCoro::Task<bool> convertPdfBookToEpub(QWidget *context, ProviderContainer &container, Book book,
                                                  std::optional<QString> jumpToCfi = std::nullopt,
                                                  std::optional<double> jumpToProgress = std::nullopt,
                                                  bool openAfterConvert = false);

    // Gets the EPUB reader's type ready on this (the UI) thread, in the reader's stored size, while the
    // shelf is idle: a book opened afterwards shows its first page without waiting for fonts to load.
    // The scripts of the shelf's titles are made ready too: a book is mostly written in its title's.
    static void prepareReaderType(QWidget *context, ProviderContainer &container, const QStringList &titles);

    // Closes the readers shown over the application view, the top one first, each saving its place as
    // it closes; stops at the first screen that is not a reader.
    static void closeReaders(QWidget *context);

    // Whether a PDF book has a converted EPUB whose file still exists; a conversion whose file is gone
    // is forgotten.
    static bool hasConvertedPdfEpub(ProviderContainer &container, const Book &book);

    // "id_<id>" for a stored book, else the stored path's UTF-8 bytes in padded URL-safe Base64.
    static QString _pdfPreferenceSuffix(const Book &book);

    // A PDF book's two preference keys: the way it opens, and its converted EPUB's stored path.
    struct PdfPreferenceKeys {
        QString openMode;
        QString convertedEpub;
    };
    static PdfPreferenceKeys pdfPreferenceKeys(const Book &book);
    // The stored paths of the converted EPUBs of the PDF books among `books`, which only the
    // preferences name.
    static QStringList convertedPdfEpubs(const Preferences &preferences, const std::vector<Book> &books);

private:
    enum class _PdfOpenMode { pdf, epubText, epubImages };

    // Stamps the book's stored record as read at `at` (the time the copy being opened carries): the
    // shelf's last-read order and the assistant's current book follow it. A failure is logged, not thrown.
    static void _markAsBeingRead(ProviderContainer &container, int64_t bookId, const DateTime &at);
    static QCoro::Task<> _openPdfBook(QWidget *context, ProviderContainer &container, Book book,
                                      std::optional<QString> jumpToCfi, std::optional<double> jumpToProgress);
    // `onShown` runs once the reader shows the book's first page or why it cannot, or when it closes
    // before that.
    static QCoro::Task<> _openEpubBook(QWidget *context, ProviderContainer &container, Book book,
                                       std::optional<QString> jumpToCfi, std::optional<double> jumpToProgress,
                                       std::optional<QString> bookFilePathOverride = std::nullopt,
                                       std::function<void()> onShown = {});
    static QCoro::Task<> _openNativePdf(QWidget *context, ProviderContainer &container, Book book,
                                        std::optional<double> jumpToProgress);
    static bool _libraryFileExists(const QString &storedPath);
    static QCoro::Task<std::optional<_PdfOpenMode>> _showPdfOpenChoiceDialog(QWidget *context);
    static QCoro::Task<std::optional<PdfToEpubMode>> _showPdfEpubModeDialog(QWidget *context);
    static Dialog *_showBlockingLoadingDialog(QWidget *context, const QString &message);
    static void _logEvent(ProviderContainer &container, const QString &type, const Json &metadata,
                          const Book &book);
};

} // namespace pagora
