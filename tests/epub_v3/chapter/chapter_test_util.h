#pragma once

#include "epub_v3/parser/chapter_model.h"
#include "epub_v3/parser/chapter_xhtml_parser.h"

#include <QStringList>
#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

// Compact descriptions of parsed chapters, so that tests can compare whole block lists in one line.
namespace pagora::epub::test {

// The run's text, then its style in braces when it has one: b i u sup sub, c= bg= fs= href= id=.
inline QString describeRun(const TextRun &run) {
    QStringList style;
    if (run.bold) {
        style << QStringLiteral("b");
    }
    if (run.italic) {
        style << QStringLiteral("i");
    }
    if (run.underline) {
        style << QStringLiteral("u");
    }
    if (run.isSuperscript) {
        style << QStringLiteral("sup");
    }
    if (run.isSubscript) {
        style << QStringLiteral("sub");
    }
    if (run.colorHex) {
        style << QStringLiteral("c=") + *run.colorHex;
    }
    if (run.backgroundColorHex) {
        style << QStringLiteral("bg=") + *run.backgroundColorHex;
    }
    if (run.fontScale) {
        style << QStringLiteral("fs=") + QString::number(*run.fontScale);
    }
    if (run.href) {
        style << QStringLiteral("href=") + *run.href;
    }
    if (run.anchorId) {
        style << QStringLiteral("id=") + *run.anchorId;
    }
    return style.isEmpty() ? run.text : run.text + u'{' + style.join(u' ') + u'}';
}

inline QString describeRuns(const RunList &runs) {
    QStringList parts;
    for (const TextRun &run : runs) {
        parts << describeRun(run);
    }
    return parts.join(u'+');
}

inline QString withId(QString text, const std::optional<QString> &id) {
    return id ? text + u'#' + *id : text;
}

QString describeBlocks(const BlockList &blocks);

// P:runs (P>n: for a left indent of n em), H:runs, I:src/alt, HR, Q[blocks], UL[..] or OL[items ; run
// lists / ] (OL@n[..] when its first number is n), T[rows ; cells , ] with "^" before a header row; a block's id follows "#".
inline QString describeBlock(const ContentBlock &block) {
    if (const auto *p = blockAs<TextParagraph>(block)) {
        const QString indent = p->leftIndentEm ? u'>' + QString::number(*p->leftIndentEm) : QString();
        return withId(QStringLiteral("P") + indent + u':' + describeRuns(p->runs), p->anchorId);
    }
    if (const auto *h = blockAs<HeadingBlock>(block)) {
        return withId(QStringLiteral("H:") + describeRuns(h->runs), h->anchorId);
    }
    if (const auto *img = blockAs<ImageBlock>(block)) {
        return withId(QStringLiteral("I:") + img->src + (img->alt.isEmpty() ? QString() : u'/' + img->alt),
                      img->anchorId);
    }
    if (blockAs<DividerBlock>(block)) {
        return QStringLiteral("HR");
    }
    if (const auto *q = blockAs<BlockQuoteBlock>(block)) {
        return withId(QStringLiteral("Q[") + describeBlocks(q->blocks) + u']', q->anchorId);
    }
    if (const auto *l = blockAs<ListBlock>(block)) {
        QStringList items;
        for (const ListBlock::Item &item : l->items) {
            QStringList lists;
            for (const RunList &runs : item) {
                lists << describeRuns(runs);
            }
            items << lists.join(u'/');
        }
        const QString start = l->firstNumber != 1 ? u'@' + QString::number(l->firstNumber) : QString();
        return withId((l->ordered ? QStringLiteral("OL") : QStringLiteral("UL")) + start + u'[' + items.join(u';') +
                          u']',
                      l->anchorId);
    }
    if (const auto *t = blockAs<SimpleTable>(block)) {
        QStringList rows;
        for (const TableRowBlock &row : t->rows) {
            QStringList cells;
            for (const TableCellBlock &cell : row.cells) {
                cells << describeRuns(cell.runs);
            }
            rows << (row.isHeader ? QStringLiteral("^") : QString()) + cells.join(u',');
        }
        return withId(QStringLiteral("T[") + rows.join(u';') + u']', t->anchorId);
    }
    return QStringLiteral("?");
}

inline QString describeBlocks(const BlockList &blocks) {
    QStringList parts;
    for (const ContentBlockPtr &block : blocks) {
        parts << describeBlock(*block);
    }
    return parts.join(QStringLiteral(" | "));
}

// A chapter document with the title "T" around the given body content.
inline QByteArray xhtml(const QString &body) {
    return (QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\""
                " xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
                "<head><title>T</title></head>\n<body>") +
            body + QStringLiteral("</body>\n</html>\n"))
        .toUtf8();
}

inline NormalizedChapter parseBody(const QString &body) {
    return ChapterXhtmlParser().parse(QStringLiteral("text/ch.xhtml"), xhtml(body));
}

} // namespace pagora::epub::test
