#include "screens/home/assistant_markdown_view.h"

#include "core/text.h"
#include "services/url_opener.h"
#include "theme/app_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QWheelEvent>
#include <cmath>

namespace pagora {

namespace {

// Marks the blocks whose rule, quote bar or code box the view paints itself.
constexpr int kRuleProperty = QTextFormat::UserProperty + 1;
constexpr int kQuoteIndent = 14;
constexpr int kCodePadding = 10;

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
    if (viewport()->width() > 0 && isVisible()) {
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
    // Shown at the viewport's width, from its first line: the view is as tall as its text.
    document()->setTextWidth(std::max(1, viewport()->width()));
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
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, _altText);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { handleLinkTap(url.toString(QUrl::FullyEncoded)); });
}

void AssistantMarkdownView::prepareMeasuring(QTextDocument &copy) const {
    copy.documentLayout()->registerHandler(QTextFormat::ImageObject, _altText);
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
    batch.endEditBlock();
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
    textReplaced();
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
        } else if (code) {
            chars.setFontFamilies(monospaceFamilies());
            chars.setProperty(QTextFormat::FontPixelSize, _base.size - 2);
            format.setLeftMargin(format.leftMargin() + kCodePadding);
            format.setRightMargin(kCodePadding);
            lineHeight = 1.35;
            // The box's inner space above the first line and below the last.
            if (!isCodeBlock(block.previous().blockFormat())) {
                format.setTopMargin(kCodePadding + 4);
            }
            if (!isCodeBlock(block.next().blockFormat())) {
                format.setBottomMargin(kCodePadding + 4);
            }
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
    {
        // Code boxes first, under the text: one box around each run of code blocks.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box;
        auto drawBox = [&] {
            if (box.isValid()) {
                painter.setPen(QPen(theme.divider, 1));
                painter.setBrush(withOpacity(theme.scheme.onSurface, 0.04));
                painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            }
            box = QRectF();
        };
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat format = block.blockFormat();
            if (!isCodeBlock(format)) {
                drawBox();
                continue;
            }
            // The box spans the text's width and reaches the padding around the block's lines.
            const QTextLayout *lines = block.layout();
            const QRectF linesRect = lines->boundingRect().translated(lines->position() + offset);
            // (or the widest line's, when code runs past the view).
            const qreal width = std::max(document()->textWidth(), document()->size().width());
            QRectF rect(offset.x() + format.leftMargin() - kCodePadding, linesRect.top() - kCodePadding,
                        width - format.leftMargin() + kCodePadding, linesRect.height() + 2 * kCodePadding);
            box = box.isValid() ? box.united(rect) : rect;
        }
        drawBox();
    }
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
