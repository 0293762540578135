#include "services/feedback_log_service.h"

#include "build_config.h"
#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/preferences.h"
#include "core/text.h"
#include "core/worker.h"
#include "repositories/data_repository.h"
#include "utils/device_info.h"
#include "utils/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <limits>
#include <vector>

namespace pagora {
namespace {

struct Mask {
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<Mask> &masks() {
    static const std::vector<Mask> list = [] {
        const QString space = QString::fromUtf16(kUnicodeSpaceClass);
        // The class without its brackets, to build "neither space nor ..." classes.
        const QString spaceChars = space.mid(1, space.size() - 2);
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        const QString names = QStringLiteral("(?:token|authorization|password|code)");
        return std::vector<Mask>{
            {QRegularExpression(QStringLiteral("(?<!\\d)(1\\d{2})\\d{4}(\\d{4})(?!\\d)")),
             QStringLiteral("\\1****\\2")},
            {QRegularExpression(
                 QStringLiteral("(Bearer") + space + QStringLiteral("+)([A-Za-z0-9\\-._~+/=]+)"), ci),
             QStringLiteral("\\1***")},
            {QRegularExpression(QStringLiteral("(") + names + space + QStringLiteral("*[:=]") + space +
                                    QStringLiteral("*)([^") + spaceChars + QStringLiteral(",\\]}]+)"),
                                ci),
             QStringLiteral("\\1***")},
            {QRegularExpression(QStringLiteral("/Users/[^/") + spaceChars + QStringLiteral("]+")),
             QStringLiteral("/Users/<user>")},
            // Beyond the four rules above: addresses, Linux home folders and JSON members such as
            // "password": "x", whose quote stands between the name and the colon.
            {QRegularExpression(QStringLiteral("[A-Za-z0-9_.+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+")),
             QStringLiteral("<email>")},
            {QRegularExpression(QStringLiteral("/home/[^/") + spaceChars + QStringLiteral("]+")),
             QStringLiteral("/home/<user>")},
            {QRegularExpression(QStringLiteral("(\"[^\"\\\\]*") + names + QStringLiteral("\"") + space +
                                    QStringLiteral("*:") + space +
                                    QStringLiteral("*)(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^") + spaceChars +
                                    QStringLiteral(",\\]}]+)"),
                                ci),
             QStringLiteral("\\1\"***\"")},
        };
    }();
    return list;
}

// The last kTailLines lines, joined by line feeds, without the user's content and masked.
FeedbackAttachmentDraft tailAttachment(const QString &fileName, const QStringList &lines,
                                       const QStringList &userContent) {
    const QStringList tail = lines.mid(std::max<qsizetype>(0, lines.size() - FeedbackLogService::kTailLines));
    return FeedbackAttachmentDraft::log(
        fileName, FeedbackLogService::withoutUserContent(tail.join(u'\n'), userContent));
}

// The text and its phrases: the pieces between spaces and punctuation, and the first twelve
// characters of each (the length of a keyword quoted from a note).
void addWithPhrases(QStringList &texts, const QString &text) {
    static const QRegularExpression breaks(QString::fromUtf16(kUnicodeSpaceClass) +
                                           QStringLiteral("|[，。！？、；：“”\"'()\\[\\]【】,.!?;:]"));
    texts << trimUnicode(text);
    for (const QString &piece : text.split(breaks, Qt::SkipEmptyParts)) {
        texts << piece << piece.left(12);
    }
}

// Whether a text could tell whose it is. Shorter texts are single common words ("note", "阅读"),
// which identify nobody and stand in the app's own lines; a Chinese word is shorter than a Latin one.
bool identifying(const QString &text) {
    const bool chinese = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x2E80; });
    return text.size() >= (chinese ? 3 : 6);
}

bool wordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Every occurrence of the text that stands whole, replaced by "<content>": not part of a longer word,
// and not a log key (followed by "=", or a tag between "[" and "]").
void blankWhole(QString &result, const QString &text) {
    for (qsizetype at = result.indexOf(text); at >= 0; at = result.indexOf(text, at)) {
        const qsizetype end = at + text.size();
        const QChar before = at > 0 ? result.at(at - 1) : QChar();
        const QChar after = end < result.size() ? result.at(end) : QChar();
        const bool inWord = wordCharacter(before) || wordCharacter(after);
        const bool key = after == u'=' || (before == u'[' && after == u']');
        if (inWord || key) {
            at = end;
            continue;
        }
        static const QString blank = QStringLiteral("<content>");
        result.replace(at, text.size(), blank);
        at += blank.size();
    }
}

// Lines end at "\n", "\r\n" or "\r"; an ending after the last line starts no further line.
QStringList splitLines(const QString &text) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QString loadAnonymousId(Preferences &preferences) {
    const QString key = QString::fromLatin1(FeedbackLogService::kAnonymousIdKey);
    if (const std::optional<QString> stored = preferences.getString(key); stored && !stored->isEmpty()) {
        return *stored;
    }
    const QString id = QString::number(DateTime::now().microsecondsSinceEpoch(), 36) + QLatin1Char('-') +
                       QString::number(QRandomGenerator::system()->generate(), 36);
    preferences.setString(key, id);
    return id;
}

} // namespace

FeedbackEnvironmentSnapshot FeedbackLogService::loadEnvironment(Preferences &preferences) {
    const DeviceInfo device = DeviceInfo::current();
    FeedbackEnvironmentSnapshot snapshot;
    snapshot.appVersion = QString::fromUtf8(build::kAppVersion);
    snapshot.buildNumber = QString::fromUtf8(build::kBuildNumber);
    snapshot.platform = device.platform;
    snapshot.deviceModel = device.model;
    snapshot.osVersion = device.osName + QLatin1Char(' ') + device.osRelease;
    snapshot.anonymousId = loadAnonymousId(preferences);
    return snapshot;
}

QStringList FeedbackLogService::userContentOf(DataRepository &store) {
    QStringList texts;
    for (const Book &book : store.getAllBooks()) {
        texts << book.title << QFileInfo(book.title).completeBaseName();
    }
    for (const Note &note : store.getAllNotes()) {
        texts << note.bookTitle;
        for (const QString &text : {note.title, note.summary, note.plainText,
                                    note.comment().value_or(QString()), note.content().value_or(QString())}) {
            addWithPhrases(texts, text);
        }
    }
    for (const ChatMessageRecord &message : store.loadChatHistory(std::numeric_limits<int64_t>::max())) {
        if (message.role == u"user") {
            addWithPhrases(texts, message.content);
        }
    }
    texts.removeDuplicates();
    return texts;
}

QString FeedbackLogService::withoutUserContent(const QString &text, const QStringList &userContent) {
    QStringList longestFirst = userContent;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString result = text;
    for (const QString &content : longestFirst) {
        if (identifying(content)) {
            blankWhole(result, content);
        }
    }
    return sanitizeLogText(result);
}

QCoro::Task<FeedbackLogPreview> FeedbackLogService::buildDefaultLogPreview(QStringList userContent) {
    // The session's lines are copied here, on the thread that logs; the file is read and everything
    // cleaned on a worker. The logger keeps the newest line first.
    const std::deque<QString> &session = Logger::sessionLogs();
    auto work = [sessionLines = QStringList(session.rbegin(), session.rend()), files = Logger::getLogFiles(),
                 userContent] {
        FeedbackLogPreview preview;
        // The newest file holds this launch's lines: attaching both would send them twice.
        if (files.isEmpty() && !sessionLines.isEmpty()) {
            preview.attachments.push_back(
                tailAttachment(QStringLiteral("session-log.txt"), sessionLines, userContent));
        }
        if (!files.isEmpty()) {
            const QString &path = files.first();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw AppException(
                    QStringLiteral("Cannot read the log file %1: %2").arg(path, file.errorString()));
            }
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString text = utf8.decode(file.readAll());
            if (utf8.hasError()) {
                throw AppException(QStringLiteral("The log file %1 is not UTF-8 text").arg(path));
            }
            const QString name = QFileInfo(path).fileName();
            preview.attachments.push_back(tailAttachment(
                name.isEmpty() ? QStringLiteral("history-log.txt") : name, splitLines(text), userContent));
        }
        for (const FeedbackAttachmentDraft &attachment : preview.attachments) {
            preview.totalBytes += attachment.sizeBytes;
        }
        return preview;
    };
    FeedbackLogPreview preview = co_await runOnWorker(std::move(work));
    co_return preview;
}

QString FeedbackLogService::sanitizeLogText(const QString &text) {
    QString result = withoutLoneSurrogates(text);
    for (const Mask &mask : masks()) {
        result.replace(mask.pattern, mask.replacement);
    }
    return result;
}

} // namespace pagora
