#include "screens/home/assistant_markdown_view.h"

#include "core/text.h"
#include "services/url_opener.h"
#include "theme/app_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <QWheelEvent>
#include <cmath>

namespace pagora {

namespace {

// Marks the blocks whose rule the view paints itself.
constexpr int kRuleProperty = QTextFormat::UserProperty + 1;
// The place of a run of code in the text: an object standing for the code view of that index.
constexpr int kCodePlaceObject = QTextFormat::UserObject + 1;
constexpr int kCodeIndexProperty = QTextFormat::UserProperty + 2;
constexpr int kQuoteIndent = 14;
constexpr int kCodePadding = 10;
// Between a code box and the text above and below it.
constexpr int kCodeGap = 4;

QStringList monospaceFamilies() {
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("monospace")};
}

bool isCodeBlock(const QTextBlockFormat &format) {
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage) ||
           format.nonBreakableLines();
}

// Draws an image's alternative text in its place. It replaces the layout's own image handler, which
// would read the image's path from the disk (a device or a pipe there blocks the window).
class AltTextImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override {
        const QString alt = altOf(format);
        if (alt.isEmpty()) {
            return QSizeF(0, 0);
        }
        const QFontMetricsF metrics(fontOf(format));
        return QSizeF(metrics.horizontalAdvance(alt), metrics.height());
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override {
        const QString alt = altOf(format);
        if (alt.isEmpty()) {
            return;
        }
        painter->save();
        painter->setFont(fontOf(format));
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, alt);
        painter->restore();
    }

private:
    static QString altOf(const QTextFormat &format) {
        return format.property(QTextFormat::ImageAltText).toString();
    }
    static QFont fontOf(const QTextFormat &format) {
        QFont font = format.toCharFormat().font();
        font.setItalic(true);
        return font;
    }
};

// The width a line of this block leaves its content when the document is laid out at its width.
int roomIn(const QTextDocument &document, const QTextBlock &block) {
    if (document.textWidth() < 0) {
        // Not laid out at a width: as wide as the content wants.
        return 1 << 20;
    }
    const QTextBlockFormat format = block.blockFormat();
    const qreal room = document.textWidth() - 2 * document.documentMargin() - format.leftMargin() -
                       format.rightMargin() - format.indent() * document.indentWidth();
    return std::max(1, int(std::floor(room)));
}

// One run of code blocks, in a box bordered in the divider colour. Its lines never wrap: when the
// longest is wider than the box, the box's text scrolls sideways, just far enough to show its end.
class CodeBlockView : public BubbleTextView {
public:
    explicit CodeBlockView(QWidget *parent) : BubbleTextView(parent) { setLineWrapMode(QTextEdit::NoWrap); }

    // Shows the lines of these blocks (of the parsed reply) in the code's face.
    void setCode(const QList<QTextBlock> &blocks) {
        QTextCharFormat face;
        face.setFontFamilies(monospaceFamilies());
        face.setProperty(QTextFormat::FontPixelSize, _base.size - 2);
        QTextDocument *doc = document();
        doc->clear();
        doc->setDefaultFont(_base.font());
        // The box's inner space around the lines (a block's own margins at the document's edges
        // would collapse).
        doc->setDocumentMargin(kCodePadding);
        QTextCursor out(doc);
        out.beginEditBlock();
        QTextBlockFormat format;
        format.setNonBreakableLines(true);
        format.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
        for (int i = 0; i < blocks.size(); ++i) {
            if (i == 0) {
                out.setBlockFormat(format);
                out.setBlockCharFormat(face);
            } else {
                out.insertBlock(format, face);
            }
            for (auto it = blocks[i].begin(); !it.atEnd(); ++it) {
                QTextCharFormat chars = it.fragment().charFormat();
                chars.merge(face);
                out.insertText(it.fragment().text(), chars);
            }
        }
        out.endEditBlock();
        textReplaced();
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        const ThemeData &theme = AppScope::themeOf(this);
        const QRectF box = QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        {
            QPainter painter(viewport());
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(theme.scheme.onSurface, 0.04));
            painter.drawRoundedRect(box, 8, 8);
        }
        BubbleTextView::paintEvent(event);
        // The border over the text that scrolls under it.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme.divider, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 8, 8);
    }
};

// Sizes the place of a run of code in the text: as tall as its view at the width the line leaves,
// and as wide as its code up to that width. The view draws the code over it.
class CodePlaceHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit CodePlaceHandler(AssistantMarkdownView *reply) : QObject(reply), _reply(reply) {}

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override {
        const BubbleTextView *view = _reply->codeViews().value(format.intProperty(kCodeIndexProperty));
        if (!view) {
            return QSizeF(0, 0);
        }
        const int room = roomIn(*document, document->findBlock(position));
        return QSizeF(std::min(view->idealWidthFor(room), room), view->heightForWidth(room));
    }

    void drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &) override {}

private:
    AssistantMarkdownView *_reply;
};

} // namespace

BubbleTextView::BubbleTextView(QWidget *parent) : QTextBrowser(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    // Lines that may not wrap (code) scroll sideways; the text is always as tall as the view.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BubbleTextView::setBaseStyle(const TextStyle &style) {
    _base = style;
    QPalette palette = this->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, style.color);
        palette.setColor(group, QPalette::Base, Qt::transparent);
    }
    setPalette(palette);
    document()->setDefaultFont(style.font());
}

void BubbleTextView::setText(const QString &text) {
    document()->setDefaultFont(_base.font());
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(_base.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    textReplaced();
}

void BubbleTextView::textReplaced() {
    _measured.clear();
    _measuring.reset();
    if (viewport()->width() > 0 && isVisible() && lineWrapMode() != NoWrap) {
        document()->setTextWidth(viewport()->width());
    }
    // New text starts at its first line, whatever the cursor's place.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

QSize BubbleTextView::measure(int width) const {
    width = std::max(1, width);
    if (const auto it = _measured.constFind(width); it != _measured.cend()) {
        return *it;
    }
    // Measured on a copy: the view's own document is laid out by the view as well (whenever its
    // scroll bars or viewport change, also while hidden), which would undo or spoil a measurement.
    if (!_measuring) {
        // As QTextDocument::clone, but with the copy's object handlers in place before its first
        // layout (which asks them the objects' sizes).
        const QTextDocument *shown = document();
        _measuring = std::make_unique<QTextDocument>();
        prepareMeasuring(*_measuring);
        _measuring->setDefaultFont(shown->defaultFont());
        _measuring->setDefaultTextOption(shown->defaultTextOption());
        _measuring->rootFrame()->setFrameFormat(shown->rootFrame()->frameFormat());
        QTextCursor copy(_measuring.get());
        if (shown->isEmpty()) {
            const QTextCursor from(const_cast<QTextDocument *>(shown));
            copy.setBlockFormat(from.blockFormat());
            copy.setBlockCharFormat(from.blockCharFormat());
        } else {
            copy.insertFragment(QTextDocumentFragment(shown));
        }
    }
    _measuring->setTextWidth(width);
    // A line wider than the view (code does not wrap) adds the sideways scroll bar under the text.
    const qreal ideal = _measuring->idealWidth();
    const int bar = ideal > width + 0.5 ? horizontalScrollBar()->sizeHint().height() : 0;
    const QSize size(int(std::ceil(ideal)), int(std::ceil(_measuring->size().height())) + bar);
    _measured.insert(width, size);
    return size;
}

int BubbleTextView::idealWidthFor(int width) const {
    return measure(width).width();
}

int BubbleTextView::heightForWidth(int width) const {
    return measure(width).height();
}

QSize BubbleTextView::sizeHint() const {
    const int width = this->width() > 1 ? this->width() : 480;
    return QSize(idealWidthFor(width), heightForWidth(width));
}

QSize BubbleTextView::minimumSizeHint() const {
    return QSize(0, 0);
}

QVariant BubbleTextView::loadResource(int, const QUrl &) {
    // Nothing a message names is fetched: not images, not style sheets, not other documents.
    return QVariant();
}

void BubbleTextView::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    // Shown at the viewport's width (unless its lines never wrap), from its first line: the view is
    // as tall as its text.
    if (lineWrapMode() != NoWrap) {
        document()->setTextWidth(std::max(1, viewport()->width()));
    }
    verticalScrollBar()->setValue(0);
}

void BubbleTextView::scrollContentsBy(int dx, int dy) {
    QTextBrowser::scrollContentsBy(dx, dy);
    // Never up or down (a cursor kept in view would hide the first lines): only sideways. Going back
    // to the top scrolls the contents back through this same function.
    if (verticalScrollBar()->value() != 0) {
        verticalScrollBar()->setValue(0);
    }
}

void BubbleTextView::wheelEvent(QWheelEvent *event) {
    // A sideways wheel (or Shift with the wheel) scrolls wide lines; the list around takes the rest.
    QScrollBar *bar = horizontalScrollBar();
    const QPoint delta = event->angleDelta();
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    if (sideways && bar->maximum() > 0) {
        const int units = delta.x() != 0 ? delta.x() : delta.y();
        // One notch (120) moves three steps.
        bar->setValue(bar->value() - units * 3 * bar->singleStep() / 120);
        event->accept();
        return;
    }
    event->ignore();
}

AssistantMarkdownView::AssistantMarkdownView(UrlOpener &opener, QWidget *parent)
    : BubbleTextView(parent), _opener(opener) {
    _altText = new AltTextImageHandler(this);
    _codePlaces = new CodePlaceHandler(this);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, _altText);
    document()->documentLayout()->registerHandler(kCodePlaceObject, _codePlaces);
    // The code views follow the text wherever it is laid out anew.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            [this] { placeCodeViews(); });
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { handleLinkTap(url.toString(QUrl::FullyEncoded)); });
}

void AssistantMarkdownView::prepareMeasuring(QTextDocument &copy) const {
    copy.documentLayout()->registerHandler(QTextFormat::ImageObject, _altText);
    copy.documentLayout()->registerHandler(kCodePlaceObject, _codePlaces);
}

void AssistantMarkdownView::setMarkdown(const QString &markdown) {
    const QString text = trimUnicode(markdown);
    setVisible(!text.isEmpty());
    document()->setDefaultFont(_base.font());
    // Parsed and styled as one change: laid out once.
    QTextCursor batch(document());
    batch.beginEditBlock();
    document()->setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                  QTextDocument::MarkdownNoHTML));
    applyStyles();
    // Links are reached with Tab only in replies that have some.
    bool hasLinks = false;
    for (QTextBlock block = document()->begin(); block.isValid() && !hasLinks; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd() && !hasLinks; ++it) {
            hasLinks = it.fragment().charFormat().isAnchor();
        }
    }
    setFocusPolicy(hasLinks ? Qt::StrongFocus : Qt::ClickFocus);
    // What a screen reader announces when Tab reaches a reply with links.
    setAccessibleName(hasLinks ? document()->toPlainText().left(200) : QString());
    takeOutCode();
    batch.endEditBlock();
    textReplaced();
    placeCodeViews();
}

void AssistantMarkdownView::takeOutCode() {
    QTextDocument *doc = document();
    QList<QList<QTextBlock>> runs;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (isCodeBlock(block.blockFormat())) {
            if (runs.isEmpty() || runs.last().last().next() != block) {
                runs.append(QList<QTextBlock>());
            }
            runs.last().append(block);
        }
    }
    while (_codeViews.size() > runs.size()) {
        delete _codeViews.takeLast();
    }
    while (_codeViews.size() < runs.size()) {
        auto *view = new CodeBlockView(viewport());
        view->show();
        _codeViews.append(view);
    }
    for (int i = 0; i < runs.size(); ++i) {
        auto *view = static_cast<CodeBlockView *>(_codeViews[i]);
        view->setBaseStyle(_base);
        view->setCode(runs[i]);
    }
    // Each run leaves one line holding its place, indented as the run was (in a list or a quote).
    // From the last run to the first: the places of the runs before stay where they are.
    QTextCursor cursor(doc);
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const QTextBlock first = runs[i].first();
        const QTextBlock last = runs[i].last();
        QTextBlockFormat line;
        line.setLeftMargin(first.blockFormat().leftMargin());
        line.setIndent(first.blockFormat().indent());
        line.setProperty(QTextFormat::BlockQuoteLevel,
                         first.blockFormat().intProperty(QTextFormat::BlockQuoteLevel));
        line.setTopMargin(kCodeGap);
        line.setBottomMargin(kCodeGap);
        QTextCharFormat place;
        place.setObjectType(kCodePlaceObject);
        place.setProperty(kCodeIndexProperty, int(i));
        cursor.setPosition(first.position());
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockFormat(line);
        cursor.setBlockCharFormat(QTextCharFormat());
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), place);
    }
}

void AssistantMarkdownView::placeCodeViews() {
    // Laying the text out to find a place tells of the new layout again.
    if (_placing || _codeViews.isEmpty()) {
        return;
    }
    const QScopedValueRollback placing(_placing, true);
    QTextDocument *doc = document();
    const QPoint offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextCharFormat place =
            block.begin().atEnd() ? QTextCharFormat() : block.begin().fragment().charFormat();
        BubbleTextView *view = place.objectType() == kCodePlaceObject
                                   ? _codeViews.value(place.intProperty(kCodeIndexProperty))
                                   : nullptr;
        if (!view) {
            continue;
        }
        // Lays the block out when it is not yet.
        doc->documentLayout()->blockBoundingRect(block);
        if (block.layout()->lineCount() == 0) {
            continue;
        }
        const QTextLine line = block.layout()->lineAt(0);
        const int room = roomIn(*doc, block);
        const int height = view->heightForWidth(room);
        const QPointF at =
            block.layout()->position() + QPointF(line.cursorToX(0), line.y() + line.ascent() - height);
        view->setGeometry(QRect(at.toPoint() + offset, QSize(room, height)));
    }
}

void AssistantMarkdownView::resizeEvent(QResizeEvent *event) {
    BubbleTextView::resizeEvent(event);
    placeCodeViews();
}

QMimeData *AssistantMarkdownView::createMimeDataFromSelection() const {
    // As plain text, what the view shows but the document does not hold as text: the number of each
    // item of a numbered list whose start is selected ("1. "), and the code of a selected run of
    // code in its place.
    const QTextCursor selection = textCursor();
    QString text;
    bool hasCode = false;
    for (QTextBlock block = document()->findBlock(selection.selectionStart());
         block.isValid() && block.position() <= selection.selectionEnd(); block = block.next()) {
        if (block.position() > selection.selectionStart()) {
            text += u'\n';
        }
        const QTextList *list = block.textList();
        if (list && list->format().style() <= QTextListFormat::ListDecimal &&
            block.position() >= selection.selectionStart()) {
            text += list->itemText(block) + u' ';
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), selection.selectionStart());
            const int to = std::min(fragment.position() + fragment.length(), selection.selectionEnd());
            if (from >= to) {
                continue;
            }
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == kCodePlaceObject) {
                if (const BubbleTextView *view = _codeViews.value(format.intProperty(kCodeIndexProperty))) {
                    text += view->document()->toPlainText();
                    hasCode = true;
                }
            } else {
                text += fragment.text()
                            .mid(from - fragment.position(), to - from)
                            .replace(QChar::LineSeparator, u'\n');
            }
        }
    }
    auto *data = new QMimeData;
    data->setText(text);
    // Without code the rich form goes too; the code's place would show in it as an empty object.
    if (!hasCode) {
        data->setHtml(selection.selection().toHtml());
    }
    return data;
}

void AssistantMarkdownView::handleLinkTap(const QString &target) {
    if (const std::optional<QUrl> url = UrlOpener::externalUrlFor(target)) {
        _opener.openUrl(*url);
    }
}

void AssistantMarkdownView::applyStyles() {
    const ThemeData &theme = AppScope::themeOf(this);
    QTextDocument *doc = document();
    QTextCursor cursor(doc);
    // One change of the document: it is laid out once, after all the formats.
    cursor.beginEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        QTextCharFormat chars;
        const int heading = format.headingLevel();
        const int quote = format.intProperty(QTextFormat::BlockQuoteLevel);
        const bool code = isCodeBlock(format);
        qreal lineHeight = _base.lineHeight;
        if (heading >= 1 && heading <= 3) {
            const TextStyle &style = theme.style(heading == 1   ? TextRole::titleLarge
                                                 : heading == 2 ? TextRole::titleMedium
                                                                : TextRole::titleSmall);
            chars.setProperty(QTextFormat::FontSizeAdjustment, 0);
            chars.setProperty(QTextFormat::FontPixelSize, style.size);
            chars.setFontWeight(heading == 3 ? QFont::Bold : QFont::ExtraBold);
            lineHeight = 1.3;
            format.setTopMargin(heading == 1 ? 8 : 6);
            format.setBottomMargin(4);
        }
        if (quote > 0) {
            chars.setFontItalic(true);
            chars.setForeground(theme.scheme.onSurfaceVariant);
            format.setLeftMargin(quote * kQuoteIndent);
        }
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            format.clearProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
            format.setProperty(kRuleProperty, true);
        }
        format.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(chars);
        // Inline code: the same monospace face, a little smaller, on a faint ground.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat fragmentFormat = fragment.charFormat();
            QTextCharFormat change;
            if (fragmentFormat.fontFixedPitch() && !code) {
                change.setFontFamilies(monospaceFamilies());
                change.setProperty(QTextFormat::FontPixelSize, _base.size - 1);
                change.setBackground(withOpacity(theme.scheme.onSurface, 0.08));
            }
            if (fragmentFormat.isAnchor()) {
                change.setForeground(theme.scheme.primary);
                change.setFontUnderline(true);
            }
            if (change.propertyCount() > 0) {
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(change);
            }
        }
    }
    cursor.endEditBlock();
}

void AssistantMarkdownView::paintEvent(QPaintEvent *event) {
    const ThemeData &theme = AppScope::themeOf(this);
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QTextBrowser::paintEvent(event);
    QPainter painter(viewport());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QRectF rect = layout->blockBoundingRect(block).translated(offset);
        if (!rect.intersects(event->rect())) {
            continue;
        }
        if (format.boolProperty(kRuleProperty)) {
            painter.fillRect(QRectF(offset.x(), std::round(rect.center().y()), document()->textWidth(), 1),
                             theme.divider);
        }
        const int quote = format.intProperty(QTextFormat::BlockQuoteLevel);
        for (int level = 0; level < quote; ++level) {
            painter.fillRect(QRectF(offset.x() + level * kQuoteIndent + 1, rect.top() + format.topMargin(), 3,
                                    rect.height() - format.topMargin() - format.bottomMargin()),
                             theme.scheme.primary);
        }
    }
}

} // namespace pagora

#include "assistant_markdown_view.moc"
