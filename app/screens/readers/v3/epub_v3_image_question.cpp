/*
 * Turns an image from the reader into an assistant question and opens the chat while the answer is
 * still pending. The question runs in a detached task that waits for its outcome, while the
 * calling coroutine waits for the chat; both report a failure through the same snack bar. The
 * reader is held by a QPointer, since it can be destroyed while either of them is suspended.
 */
#include "screens/readers/v3/epub_v3_image_question.h"

#include "core/app_exception.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/image_ocr_providers.h"
#include "screens/readers/v3/controller/epub_v3_image_question.h"
#include "services/image_ocr_service.h"
#include "assistant/reader_assistant.h"
#include "utils/logger.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "providers/assistant_providers.h"

#include <QPointer>

namespace pagora {

namespace {

// The snack bar of a failed question, over whatever screen is on top of the reader by then.
QCoro::Task<> showFailure(QPointer<QWidget> reader, std::exception_ptr failure) {
    // Without the reader there is neither a language for the message nor a navigator to show it
    // on.
    if (!reader) {
        co_return;
    }
    const AppLocalizations &l = AppLocalizations::of(reader);
    QString message;
    // Rethrowing the stored exception lets its type choose the text.
    try {
        std::rethrow_exception(failure);
    } catch (const UnsupportedOperationException &) {
        message = l.text(QStringLiteral("图片问答目前只支持已启用的自定义模型"),
                         QStringLiteral("Image question is currently available only with a custom model"));
    } catch (const std::exception &e) {
        message = l.text(QStringLiteral("图片问答失败："), QStringLiteral("Image question failed: ")) + errorText(e);
    }
    QWidget *top = Navigator::of(reader).top();
    co_await SnackBar::show(top ? top : reader.data(), message);
}

// Waits for the question's turn only to report its failure.
QCoro::Task<> watchQuestion(QPointer<QWidget> reader, QCoro::Task<> turn) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and
    // reported after the block.
    std::exception_ptr failure;
    try {
        co_await std::move(turn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await showFailure(reader, failure);
    }
}

} // namespace

QCoro::Task<> askMippoAboutImage(QWidget *reader, ProviderContainer &container, Book book,
                                 std::shared_ptr<const std::vector<epub::LayoutPage>> pages, QByteArray bytes,
                                 bool isSvg, QString src, QString alt) {
    namespace q = EpubV3ImageQuestion;
    QPointer<QWidget> screen(reader);
    ReaderAssistant *assistant = container.read(readerAssistantRegistryProvider).assistant();
    if (!assistant) {
        co_return;
    }
    // Only the pages of an image book have a page number the user knows, and an OCR result.
    const std::optional<int> pageIndex = ImageOcrService::isImageBook(book)
                                             ? q::pageIndexForImageItem(src, pages ? *pages : std::vector<epub::LayoutPage>{})
                                             : std::nullopt;
    // The OCR text is looked up by page, so without a page index the question goes out without it.
    const std::optional<ImageOcrPage> ocr =
        pageIndex ? container.read(imageOcrServiceProvider).loadPageOcr(book, *pageIndex) : std::nullopt;
    const QString question = q::question(book.title, alt, src, pageIndex, ocr);
    Logger::log(q::logLine(src, pageIndex, bytes.size(), isSvg));
    std::exception_ptr failure;
    try {
        const QList<AssistantImageInput> images{
            AssistantImageInput{q::imageDataUriFor(bytes, src, isSvg), q::imageMimeType(src, isSvg), src, alt}};
        // Named first: GCC 12 mishandles temporaries passed into a coroutine.
        QCoro::Task<> turn = assistant->sendQuestion(question, images);
        // Detached, so the chat opens without waiting for the reply. The task is moved away and
        // turn must not be used after this.
        detach(watchQuestion(screen, std::move(turn)));
        if (screen) {
            co_await assistant->openChat(screen);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await showFailure(screen, failure);
    }
}

} // namespace pagora
