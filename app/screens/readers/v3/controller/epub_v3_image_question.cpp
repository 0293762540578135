/*
 * Builds the text and data for asking about a picture in a book: its page, its MIME type and data
 * URI, the question itself and a log line. Page indexes run from 0 between these functions and are
 * raised by one only where question() and logLine() print them. question() passes recognised text
 * through truncateOcrText(), so a dense page cannot swell it without limit. Nothing is kept
 * between calls but a compiled pattern.
 */
#include "screens/readers/v3/controller/epub_v3_image_question.h"

#include "core/text.h"

#include <QRegularExpression>
#include <cmath>

namespace pagora::EpubV3ImageQuestion {

// The name is tried first, without a look at the pages: "images/page_0012.png" gives 12 and so
// index 11, even when `pages` does not hold that page. A number too large for an int fails the
// conversion and falls through to the search, which compares the href exactly.
std::optional<int> pageIndexForImageItem(const QString &src, const std::vector<epub::LayoutPage> &pages) {
    static const QRegularExpression pageNumber(QStringLiteral("page_(\\d+)"));
    const QRegularExpressionMatch match = pageNumber.match(src);
    if (match.hasMatch()) {
        bool ok = false;
        const int number = match.captured(1).toInt(&ok);
        if (ok) {
            return number - 1;
        }
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        for (const epub::LayoutItemPtr &item : pages[i].items) {
            const auto *image = dynamic_cast<const epub::LayoutImageItem *>(item.get());
            if (image && image->src == src) {
                return int(i);
            }
        }
    }
    return std::nullopt;
}

QString imageMimeType(const QString &href, bool isSvg) {
    if (isSvg) {
        return QStringLiteral("image/svg+xml");
    }
    const QString lower = href.toLower();
    if (lower.endsWith(QLatin1String(".png"))) {
        return QStringLiteral("image/png");
    }
    if (lower.endsWith(QLatin1String(".webp"))) {
        return QStringLiteral("image/webp");
    }
    if (lower.endsWith(QLatin1String(".gif"))) {
        return QStringLiteral("image/gif");
    }
    return QStringLiteral("image/jpeg");
}

QString imageDataUriFor(const QByteArray &bytes, const QString &href, bool isSvg) {
    return QStringLiteral("data:") + imageMimeType(href, isSvg) + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

QString truncateOcrText(const QString &text) {
    if (text.size() <= kOcrTextLimit) {
        return text;
    }
    // Index 2999 is the last unit kept. When it is the first half of a surrogate pair, the second
    // half stands at 3000 and would be lost, so the cut moves to 2999 and both halves go.
    const int cut = text.at(kOcrTextLimit - 1).isHighSurrogate() ? kOcrTextLimit - 1 : kOcrTextLimit;
    return text.left(cut) + QStringLiteral("\n\n（OCR 文本过长，已截断）");
}

namespace {

// Two decimals, a half rounded up (0.125 gives "0.13").
QString twoDecimals(double value) {
    return QString::number(std::floor(value * 100 + 0.5) / 100, 'f', 2);
}

} // namespace

QString question(const QString &bookTitle, const QString &alt, const QString &src, std::optional<int> pageIndex,
                 const std::optional<ImageOcrPage> &ocr) {
    QString text = QStringLiteral("请结合我正在阅读的《") + bookTitle +
                   QStringLiteral("》，帮我解释这张图片表达了什么，并指出我需要重点关注的内容。");
    const QString description = trimUnicode(alt);
    if (!description.isEmpty()) {
        text += QStringLiteral("\n\n图片说明：") + description;
    }
    text += QStringLiteral("\n\n图片资源：") + src;
    // Without a page index the text ends here, so recognised text is not added even when `ocr` is
    // given.
    if (!pageIndex) {
        return text;
    }
    text += QStringLiteral("\n\n补充：这是图片型资料的第 ") + QString::number(*pageIndex + 1) + QStringLiteral(" 页。");
    if (!ocr) {
        return text;
    }
    const QString recognised = trimUnicode(ocr->text);
    // A recognised text that is blank after trimming adds nothing, and neither does a status other
    // than the three tested here; the question then ends with the page number.
    if (ocr->status == QLatin1String("succeeded") && !recognised.isEmpty()) {
        text += QStringLiteral("\n\n下面是设备端 OCR 识别出的文本，可能包含错字或漏字。") +
                QStringLiteral("请把它作为辅助参考，不要把低置信度内容当成绝对原文：\n\n") + truncateOcrText(recognised) +
                QStringLiteral("\n\nOCR 置信度：平均 ") + twoDecimals(ocr->averageConfidence) + QStringLiteral("，低置信度行 ") +
                QString::number(ocr->lowConfidenceLineCount) + QStringLiteral(" 条。");
    } else if (ocr->status == QLatin1String("processing") || ocr->status == QLatin1String("pending")) {
        text += QStringLiteral("\n\n当前页 OCR 尚未完成。");
    }
    return text;
}

QString logLine(const QString &src, std::optional<int> pageIndex, qsizetype byteCount, bool isSvg) {
    return QStringLiteral("[EpubV3][Image] Ask Mippo about image: href=") + src + QStringLiteral(", page=") +
           (pageIndex ? QString::number(*pageIndex + 1) : QStringLiteral("--")) + QStringLiteral(", bytes=") +
           QString::number(byteCount) + QStringLiteral(", svg=") + (isSvg ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace pagora::EpubV3ImageQuestion
