/*
 * Supplies the words of a shared note card and the names and labels of its options. Two language
 * flags are in play: labels follow the app's language, while the card's texts follow the card's
 * own, which resolveShareCardZh works out from the choice and the app's language. That result is
 * what ShareCardTexts::of expects as `zh`.
 */
#include "services/share_card.h"

#include "core/text.h"

#include <QDateTime>
#include <QLocale>

namespace pagora {

QString shareCardStyleName(ShareCardStyle style) {
    switch (style) {
    case ShareCardStyle::classic:
        return QStringLiteral("classic");
    case ShareCardStyle::focus:
        return QStringLiteral("focus");
    case ShareCardStyle::magazine:
        return QStringLiteral("magazine");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new style is left out of the switch.
    return QString();
}

QString shareCardLanguageName(ShareCardLanguage language) {
    switch (language) {
    case ShareCardLanguage::system:
        return QStringLiteral("system");
    case ShareCardLanguage::zh:
        return QStringLiteral("zh");
    case ShareCardLanguage::en:
        return QStringLiteral("en");
    }
    return QString();
}

QString shareCardStyleLabel(ShareCardStyle style, bool appZh) {
    switch (style) {
    case ShareCardStyle::classic:
        return appZh ? QStringLiteral("经典纸张") : QStringLiteral("Classic Paper");
    case ShareCardStyle::focus:
        return appZh ? QStringLiteral("学习卡片") : QStringLiteral("Study Card");
    case ShareCardStyle::magazine:
        return appZh ? QStringLiteral("海报杂志") : QStringLiteral("Magazine Poster");
    }
    return QString();
}

QString shareCardLanguageLabel(ShareCardLanguage language, bool appZh) {
    switch (language) {
    case ShareCardLanguage::system:
        return appZh ? QStringLiteral("跟随系统") : QStringLiteral("Follow System");
    case ShareCardLanguage::zh:
        return appZh ? QStringLiteral("中文") : QStringLiteral("Chinese");
    case ShareCardLanguage::en:
        // The same in both app languages, so that a reader of English can find it in a Chinese
        // menu.
        return QStringLiteral("English");
    }
    return QString();
}

bool resolveShareCardZh(ShareCardLanguage language, bool appZh) {
    switch (language) {
    case ShareCardLanguage::zh:
        return true;
    case ShareCardLanguage::en:
        return false;
    case ShareCardLanguage::system:
        break;
    }
    return appZh;
}

QString shareCardDate(const DateTime &time, bool zh) {
    // The stored instant is read in the local time zone, which can move the day: 23:30 UTC on 4
    // March is 5 March at UTC+8.
    const QDate date = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), Qt::LocalTime).date();
    if (zh) {
        return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
    }
    // A fixed locale keeps the month's name English whatever the system's language.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d, yyyy"));
}

ShareCardTexts ShareCardTexts::of(const Note &note, bool zh) {
    ShareCardTexts texts;
    texts.zh = zh;
    texts.date = shareCardDate(note.createdAt, zh);
    texts.sourceLine = zh ? QStringLiteral("摘自《") + note.bookTitle + QStringLiteral("》")
                          : QStringLiteral("From \"") + note.bookTitle + QStringLiteral("\"");
    texts.comment = trimUnicode(note.comment().value_or(QString()));
    QStringList parts;
    for (const NoteBlock &block : note.blocks()) {
        // Blocks of other kinds add nothing; the rest keep the note's order.
        if (block.kind != NoteBlockKind::text && block.kind != NoteBlockKind::ocrText) {
            continue;
        }
        const QString text = trimUnicode(block.text.value_or(QString()));
        // Blank blocks are dropped before joining, so they leave no extra gap: "a ", " " and "b"
        // give "a", one empty line, then "b".
        if (!text.isEmpty()) {
            parts << text;
        }
    }
    texts.quotation = trimUnicode(parts.join(QStringLiteral("\n\n")));
    texts.brandName = zh ? QStringLiteral("书帆") : QStringLiteral("Pagora");
    texts.slogan = zh ? QStringLiteral("让每一次阅读都有所得") : QStringLiteral("Make every reading session count.");
    texts.caption = zh ? QStringLiteral("分享了一张书帆笔记卡片") : QStringLiteral("Shared from Pagora");
    return texts;
}

} // namespace pagora
