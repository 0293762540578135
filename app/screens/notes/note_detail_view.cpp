/*
 * Shows one note as a scrolling column of widgets, either in a bottom sheet or as a pane that
 * paints its own background. rebuild() makes the whole column from the stored note: title, blocks,
 * comment, tags, source and actions. It runs at construction, when setNote() brings a different
 * note and when the language changes. The view edits nothing itself; its buttons emit request
 * signals that carry the current note, and a changed note comes back through setNote(). Text and
 * pictures get their height from their width, so the column's layout decides how tall they are.
 */
#include "screens/notes/note_detail_view.h"

#include "core/text.h"
#include "l10n/app_localizations.h"
#include "models/tag_display.h"
#include "theme/app_scope.h"
#include "utils/image_format.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"
#include "widgets/text_label.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

namespace pagora {

namespace {

// Text in a rounded box, wrapped to the box's width with a given line height; selectable or not.
class TextBox : public QWidget {
public:
    // A read-only QTextEdit does the wrapping and the selection, while the box itself paints the
    // rounded ground. The editor's scroll bars are off because the widget is meant to grow to the
    // height of its text.
    TextBox(const QString &text, TextRole role, qreal lineHeight, qreal radius, bool selectable, QWidget *parent)
        : QWidget(parent), _radius(radius) {
        _edit = new QTextEdit(this);
        _edit->setReadOnly(true);
        _edit->setFrameShape(QFrame::NoFrame);
        _edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _edit->viewport()->setAutoFillBackground(false);
        _edit->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                  : Qt::NoTextInteraction);
        _edit->setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
        const ThemeData &theme = AppScope::themeOf(parent);
        _edit->document()->setDefaultFont(theme.style(role).font());
        // Without a margin of the document's own, kPadding is the only inset, as heightForWidth()
        // assumes.
        _edit->document()->setDocumentMargin(0);
        _edit->setPlainText(text);
        // The line height belongs to the paragraphs, so it is merged after the text is set and
        // with the whole document selected; otherwise only the cursor's own paragraph would get
        // it.
        QTextCursor cursor(_edit->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        // Proportional height is given in percent, so a lineHeight of 1.8 becomes 180.
        format.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(format);
        QPalette palette = _edit->palette();
        // A transparent base lets the rounded ground painted by paintEvent() show behind the text.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, theme.scheme.onSurface);
        palette.setColor(QPalette::Highlight, theme.scheme.primary);
        palette.setColor(QPalette::HighlightedText, theme.scheme.onPrimary);
        _edit->setPalette(palette);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(text);
    }
    QString text() const { return _edit->toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    // Lays the document out at the width inside the padding and adds the padding to the height it
    // needs. For a width of 300 the text gets 300 - 28 = 272; if it then needs 100.4, the result
    // is 101 + 28 = 129. Although const, the call changes the text width of the document the
    // editor displays.
    int heightForWidth(int width) const override {
        // At least 1, because a negative text width would tell the document not to wrap.
        _edit->document()->setTextWidth(std::max(1, width - 2 * kPadding));
        return int(std::ceil(_edit->document()->size().height())) + 2 * kPadding;
    }
    QSize sizeHint() const override { return QSize(300, heightForWidth(std::max(width(), 300))); }

protected:
    void resizeEvent(QResizeEvent *) override {
        _edit->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
        // If the text needs another height at the new width, the layout is asked to measure again.
        // Once the two agree nothing is requested, so the exchange comes to an end.
        const int wanted = heightForWidth(width());
        if (wanted != height()) {
            updateGeometry();
        }
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppScope::themeOf(this).scheme.surfaceContainerHigh);
        painter.drawRoundedRect(QRectF(rect()), _radius, _radius);
    }

private:
    static constexpr int kPadding = 14;
    qreal _radius;
    QTextEdit *_edit;
};

// A note's picture at the full width, scaled to fit whole, with rounded corners.
class PictureView : public QWidget {
public:
    PictureView(QImage image, QWidget *parent) : QWidget(parent), _image(std::move(image)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    // Keeps the picture's proportions: 600 x 400 shown 300 wide gives 300 * 400 / 600 = 200. An
    // empty image gives 0, which also avoids dividing by zero.
    int heightForWidth(int width) const override {
        return _image.width() > 0 ? int(std::round(width * double(_image.height()) / _image.width())) : 0;
    }
    QSize sizeHint() const override { return QSize(300, heightForWidth(std::max(width(), 300))); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        painter.setClipPath(clip);
        // The picture is stretched over the whole widget, so its proportions are right only while
        // the layout grants the height from heightForWidth().
        painter.drawImage(QRectF(rect()), _image);
    }

private:
    QImage _image;
};

// A pill with an outline and a label in the error colour: the delete action.
class DestructiveOutlinedButton : public KitAbstractButton {
public:
    DestructiveOutlinedButton(const QString &label, QWidget *parent) : KitAbstractButton(parent) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const TextStyle style = AppScope::themeOf(this).style(TextRole::labelLarge);
        // Leaves 24 on each side of the label: a text 61.2 wide is rounded up to 62 and gives a
        // button 110 wide.
        return QSize(int(std::ceil(textWidth(style, text()))) + 48, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemeData &theme = AppScope::themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn one pixel inside the widget so that the outline is not cut at the edges. At a
        // height of 40 the box is 38 high and its ends have a radius of 19.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(theme.scheme.error, 1));
        // Pressed is tested before hovered, since the mouse is usually over the button while it is
        // held down; it gets the stronger tint.
        painter.setBrush(isDown() ? withOpacity(theme.scheme.error, 0.12)
                                  : underMouse() ? withOpacity(theme.scheme.error, 0.08) : QColor(Qt::transparent));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        if (showsFocusRing(this)) {
            QPainterPath ring;
            ring.addRoundedRect(box, box.height() / 2, box.height() / 2);
            paintFocusRing(painter, ring, theme);
        }
        drawTextLine(painter, QRectF(rect()), theme.style(TextRole::labelLarge).withColor(theme.scheme.error), text(),
                     Qt::AlignCenter);
    }
};

} // namespace

// Builds the fixed frame, the heading and the scroll area, once; what depends on the note is left
// to rebuild(), which needs _content and its layout and therefore comes last.
NoteDetailView::NoteDetailView(const Note &note, bool isBottomSheet, QWidget *parent)
    : QWidget(parent), _note(note), _isBottomSheet(isBottomSheet) {
    _heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    auto *scroll = new QScrollArea(this);
    _content = new QWidget();
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(20, 4, 20, 24);
    _contentLayout->setSpacing(16);
    // The content already has its layout at this point, and the scroll area becomes its owner.
    scroll->setWidget(_content);
    // The scroll area makes its widget fill its background; the sheet's own colour shows through.
    _content->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, isBottomSheet ? 0 : 16, 0, 0);
    layout->setSpacing(8);
    auto *headingRow = new QHBoxLayout();
    headingRow->setContentsMargins(20, 0, 20, 0);
    headingRow->addWidget(_heading);
    layout->addLayout(headingRow);
    layout->addWidget(scroll, 1);
    rebuild();
}

// An equal note returns early, which keeps the existing widgets and with them the scroll position
// and any selected text.
void NoteDetailView::setNote(const Note &note) {
    if (note == _note) {
        return;
    }
    _note = note;
    rebuild();
}

// Lists what the last rebuild() put on screen, in block order: blank texts and pictures that do
// not decode are left out, and each picture shown appears as "[image]".
QStringList NoteDetailView::blockTexts() const {
    return _blockTexts;
}

QSize NoteDetailView::sizeHint() const {
    if (_isBottomSheet) {
        // 80 % of the window's height, the sheet's handle included.
        const QWidget *host = BottomSheet::of(this) ? BottomSheet::of(this)->parentWidget() : nullptr;
        // A host 1000 high gives 800 - kHandleArea. Without a sheet around the view 560 is used,
        // and the hint is never lower than 240.
        const int height = host ? int(host->height() * 0.8) - BottomSheet::kHandleArea : 560;
        return QSize(BottomSheet::kMaxWidth, std::max(240, height));
    }
    return QWidget::sizeHint();
}

// Discards the column and builds it anew from _note. The button members point at new widgets
// afterwards, so a pointer to one of them must not be kept across a call.
void NoteDetailView::rebuild() {
    // takeAt() hands over the layout item but not its widget, so both have to be disposed of here.
    // The widget is hidden at once because deleteLater() acts only when control is back in the
    // event loop, and until then it would lie under the new column. The delay also matters when a
    // button's own click leads to this call: the button must outlive its signal.
    while (QLayoutItem *item = _contentLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    _blockTexts.clear();
    const AppLocalizations &l = AppLocalizations::of(this);
    const bool zh = l.isZh();
    _heading->setText(l.text(QStringLiteral("笔记详情"), QStringLiteral("Note Details")));

    if (!_note.title.isEmpty()) {
        auto *title = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, _content);
        title->setWordWrap(true);
        title->setText(_note.title);
        _contentLayout->addWidget(title);
    }

    auto *blocks = new QWidget(_content);
    auto *blocksLayout = new QVBoxLayout(blocks);
    blocksLayout->setContentsMargins(0, 0, 0, 0);
    blocksLayout->setSpacing(16);
    for (const NoteBlock &block : _note.blocks()) {
        switch (block.kind) {
        case NoteBlockKind::text:
        case NoteBlockKind::ocrText: {
            const QString text = block.text.value_or(QString());
            // Trimming serves only the test for blankness; a text that is shown keeps its own
            // leading and trailing blanks. The break leaves the switch, not the loop, so the
            // blocks after it are still shown.
            if (trimUnicode(text).isEmpty()) {
                break;
            }
            blocksLayout->addWidget(new TextBox(text, TextRole::bodyLarge, 1.8, 8, true, blocks));
            _blockTexts << text;
            break;
        }
        case NoteBlockKind::image: {
            const std::optional<QByteArray> bytes = block.bytes();
            // Missing bytes and bytes that do not decode both end in a null image, and such a
            // block gets neither a widget nor an entry in _blockTexts.
            const QImage image = bytes ? imageFromBytes(*bytes) : QImage();
            if (image.isNull()) {
                break;
            }
            blocksLayout->addWidget(new PictureView(image, blocks));
            _blockTexts << QStringLiteral("[image]");
            break;
        }
        case NoteBlockKind::comment: {
            const QString text = block.text.value_or(QString());
            if (trimUnicode(text).isEmpty()) {
                break;
            }
            // Comments are set smaller and tighter than the note's text, at 1.6 instead of 1.8,
            // and cannot be selected.
            blocksLayout->addWidget(new TextBox(text, TextRole::bodyMedium, 1.6, 10, false, blocks));
            _blockTexts << text;
            break;
        }
        }
    }
    _contentLayout->addWidget(blocks);

    // Whether there is a comment decides both the button's label, Edit or Add Note, and whether a
    // text follows below the row.
    const std::optional<QString> comment = _note.comment();
    auto *commentRow = new QWidget(_content);
    auto *commentRowLayout = new QHBoxLayout(commentRow);
    commentRowLayout->setContentsMargins(0, 0, 0, 0);
    auto *noteLabel = new TextLabel(TextRole::titleMedium, ColorRole::onSurface, commentRow);
    noteLabel->setText(l.text(QStringLiteral("笔记"), QStringLiteral("Note")));
    _editComment = new KitButton(KitButton::Kind::text,
                                 comment ? l.text(QStringLiteral("编辑"), QStringLiteral("Edit"))
                                         : l.text(QStringLiteral("添加笔记"), QStringLiteral("Add Note")),
                                 commentRow);
    commentRowLayout->addWidget(noteLabel, 1);
    commentRowLayout->addWidget(_editComment);
    _contentLayout->addWidget(commentRow);
    if (comment) {
        auto *commentText = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _content);
        commentText->setWordWrap(true);
        commentText->setText(*comment);
        _contentLayout->addWidget(commentText);
    }

    auto *tags = new QWidget(_content);
    auto *flow = new FlowLayout(tags, 8, 8);
    for (const Tag &tag : _note.tags) {
        auto *chip = new Chip(tagDisplayName(tag, zh), tags);
        // The code's 32 bits are alpha, red, green and blue, so the tag's own opacity is part of
        // the colour.
        chip->setLook(Chip::Look::tinted, QColor::fromRgba(quint32(tag.colorCode)));
        chip->setFocusPolicy(Qt::NoFocus);
        flow->addWidget(chip);
    }
    auto *editTags = new Chip(l.text(QStringLiteral("编辑标签"), QStringLiteral("Edit Tags")), tags);
    editTags->setIconName(QStringLiteral("edit"));
    // Added after the tags, so it always ends the row; for a note without tags it is the only
    // chip.
    flow->addWidget(editTags);
    _editTags = editTags;
    _contentLayout->addWidget(tags);

    auto *sourceRow = new QWidget(_content);
    auto *sourceLayout = new QHBoxLayout(sourceRow);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    auto *source = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, sourceRow);
    // The book title is put in as it stands, so "Walden" reads "出处: 《Walden》" in Chinese and
    // "Source: Walden" otherwise.
    source->setText(zh ? QStringLiteral("出处: 《") + _note.bookTitle + QStringLiteral("》")
                       : QStringLiteral("Source: ") + _note.bookTitle);
    _backToBook = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("回到原书"), QStringLiteral("Back to Book")),
                                sourceRow);
    sourceLayout->addWidget(source, 1);
    sourceLayout->addWidget(_backToBook);
    _contentLayout->addWidget(sourceRow);

    auto *actions = new QWidget(_content);
    auto *actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 8, 0, 0);
    actionsLayout->setSpacing(12);
    _share = new KitButton(KitButton::Kind::filled,
                           l.text(QStringLiteral("生成分享海报"), QStringLiteral("Share as Poster")), actions);
    // Expanding with a stretch of 1, this button takes the width that the fixed-size delete button
    // leaves.
    _share->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *remove = new DestructiveOutlinedButton(l.text(QStringLiteral("删除"), QStringLiteral("Delete")), actions);
    actionsLayout->addWidget(_share, 1);
    actionsLayout->addWidget(remove);
    _contentLayout->addWidget(actions);
    // Takes up spare height, so a short note stays at the top instead of being spread over the
    // pane.
    _contentLayout->addStretch(1);

    // The handlers read _note when clicked, not when connected. The connections need no clearing
    // on a rebuild, because each one ends with the button it starts from.
    connect(_editComment, &QAbstractButton::clicked, this, [this] { emit editCommentRequested(_note); });
    connect(editTags, &QAbstractButton::clicked, this, [this] { emit editTagsRequested(_note); });
    connect(_backToBook, &QAbstractButton::clicked, this, [this] { emit backToBookRequested(_note); });
    connect(_share, &QAbstractButton::clicked, this, [this] { emit shareRequested(_note); });
    connect(remove, &QAbstractButton::clicked, this, [this] { emit deleteRequested(_note); });
    _delete = remove;
}

void NoteDetailView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // The texts are set only while the column is built, so a new language needs a full
        // rebuild.
        rebuild();
    }
    QWidget::changeEvent(event);
}

void NoteDetailView::paintEvent(QPaintEvent *) {
    // In a sheet nothing is painted here, so the sheet's own colour shows; only the pane fills its
    // ground.
    if (_isBottomSheet) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).pageBackground);
}

} // namespace pagora
