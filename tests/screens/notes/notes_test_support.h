#pragma once

#include "core/method_channel.h"
#include "services/native_ocr_platform.h"
#include "support/png.h"

#include <QCoroTimer>
#include <deque>

namespace pagora::test {

// A small PNG picture.
inline QByteArray pngBytes(QColor color = QColor(90, 118, 109)) {
    return solidPng(QSize(48, 32), color);
}

// The host's OCR channel as a test sets it up: available or not, a fixed text (none: the host fails
// with "image_decode_failed"), and a recognition that can be held until released.
class FakeOcrHost {
public:
    explicit FakeOcrHost(MethodChannelRegistry &channels) : _channels(channels) {
        // The handler captures this, so the object must stay at one address while registered; the
        // destructor takes the handler off again.
        channels.setHandler(NativeOcrPlatform::kChannel,
                            [this](QString method, QVariant arguments) { return handle(method, arguments); });
    }
    ~FakeOcrHost() { _channels.removeHandler(NativeOcrPlatform::kChannel); }

    bool available = true;
    // An empty string is a successful recognition that found nothing; only nullopt makes handle()
    // answer with the error.
    std::optional<QString> text = QString();
    bool holdRecognition = false;
    // Goes up before the hold, so a test can see that a recognition has begun while it is still
    // held.
    int recognizeCalls = 0;
    QVariant lastArguments;

    void release() { holdRecognition = false; }

private:
    QCoro::Task<ChannelResult> handle(QString method, QVariant arguments) {
        // Suspends even for zero milliseconds, so the answer comes through the event loop and not
        // inside the call itself.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (method == QLatin1String("getAvailability")) {
            const ChannelResult answer = QVariant(QVariantMap{{"available", available},
                                                              {"engine", QStringLiteral("tesseract")},
                                                              {"engineVersion", QStringLiteral("5.3.0")},
                                                              {"supportedLanguages", QStringList{"zh-Hans", "en-US"}}});
            co_return answer;
        }
        ++recognizeCalls;
        lastArguments = arguments;
        // Held calls look at the flag every 5 ms, so release() takes effect at their next wake-up.
        // The text is read after the loop, so one set during the hold is the one returned.
        while (holdRecognition) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (!text) {
            const ChannelResult failure = ChannelError{QStringLiteral("image_decode_failed"), QStringLiteral("cannot decode")};
            co_return failure;
        }
        const ChannelResult answer = QVariant(QVariantMap{{"text", *text},
                                                          {"blocks", QVariantList{}},
                                                          {"averageConfidence", 0.9},
                                                          {"lowConfidenceLineCount", 0}});
        co_return answer;
    }

    MethodChannelRegistry &_channels;
};

} // namespace pagora::test

#include "screens/notes/controller/notes_controller.h"

namespace pagora::test {

// A reader router that records what it was asked to open and completes at once.
class RecordingNotesRouter final : public NotesRouter {
public:
    struct Opened {
        Book book;
        std::optional<QString> cfi;
        std::optional<double> progress;
    };
    std::vector<Opened> opened;

    QCoro::Task<> openBook(Book book, std::optional<QString> jumpToCfi, std::optional<double> jumpToProgress) override {
        opened.push_back(Opened{std::move(book), std::move(jumpToCfi), jumpToProgress});
        // Makes the body a coroutine; the call is already recorded when the task is handed back.
        co_return;
    }
};

// A stored note made of the given blocks.
inline Note noteWith(std::vector<NoteBlock> blocks, const QString &bookTitle = QStringLiteral("Walden"),
                     int64_t bookId = 7, int64_t createdMs = 1741165620000) {
    Note note;
    note.bookId = bookId;
    note.bookTitle = bookTitle;
    note.createdAt = DateTime::fromMillisecondsSinceEpoch(createdMs);
    note.setBlocks(std::move(blocks));
    note.upsertTextSummary();
    return note;
}

} // namespace pagora::test
