/*
 * Builds the capture sheet once and then keeps it in step with its controller. Input from the
 * fields, buttons and segments goes to the controller, whose changed signal runs render(), and
 * render() writes the whole state back into the widgets. Texts that depend on the language are set
 * in retranslate(), which ends in render(), so all widgets must exist before it is called. show()
 * puts the sheet into a BottomSheet and waits; save() ends that wait by finishing the sheet with
 * true.
 */
#include "screens/notes/note_capture_sheet.h"

#include "assistant/memory/assistant_event_logger.h"
#include "core/app_exception.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "models/tag_display.h"
#include "providers/assistant_providers.h"
#include "providers/image_ocr_providers.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository_provider.h"
#include "theme/app_scope.h"
#include "utils/image_format.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/chip_row.h"
#include "widgets/image_dialog_picker.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/segmented_control.h"
#include "widgets/snack_bar.h"
#include "widgets/tag_selection_sheet.h"
#include "widgets/text_area.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace pagora {

// The picture of the note under capture: the full width, 220 high, cropped to fill.
class NoteImagePreview : public QWidget {
public:
    // The height is fixed, so the fields below do not move when a picture of other proportions
    // arrives.
    explicit NoteImagePreview(QWidget *parent) : QWidget(parent) {
        setFixedHeight(220);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // render() calls this on every state change, so equal bytes return early and a picture is
    // decoded only when it changes. No bytes means an empty image, which clears the old picture.
    void setBytes(const std::optional<QByteArray> &bytes) {
        if (bytes == _bytes) {
            return;
        }
        _bytes = bytes;
        _image = bytes ? imageFromBytes(*bytes) : QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        painter.setClipPath(clip);
        // Filled before the picture is drawn: this ground is all that shows when the bytes give no
        // image, and it lies behind transparent parts of one that does.
        painter.fillRect(rect(), AppScope::themeOf(this).scheme.surfaceContainerHighest);
        if (_image.isNull()) {
            return;
        }
        // Scales until both sides cover the widget, then centres the result so that the clip cuts
        // the excess evenly. A 1000 x 1000 picture in a widget of 400 x 220 becomes 400 x 400 and
        // starts at y = (220 - 400) / 2 = -90, losing 90 at the top and 90 at the bottom.
        const QSizeF scaled = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.drawImage(target, _image);
    }

private:
    std::optional<QByteArray> _bytes;
    QImage _image;
};

namespace {

// The order must match the segments set in the constructor: an index into this table is the
// segment's index, both when the user chooses one and when render() selects one.
constexpr NoteImageSaveMode kModes[] = {NoteImageSaveMode::rich, NoteImageSaveMode::textOnly,
                                        NoteImageSaveMode::imageOnly};

} // namespace

NoteCaptureServices noteCaptureServices(ProviderContainer &container) {
    return NoteCaptureServices{container.read(dataRepositoryProvider), container.read(nativeOcrPlatformProvider),
                               container.read(assistantEventLoggerProvider),
                               container.read(notesRefreshSignalProvider),
                               container.read(assistantHomeRefreshSignalProvider)};
}

NoteCaptureSheet::NoteCaptureSheet(ProviderContainer &container, NoteCaptureArgs args, QWidget *parent)
    : QWidget(parent), _container(container) {
    // Made before any widget because the connections and retranslate() below use it. As a child of
    // the sheet it is destroyed with it.
    _controller = new NoteCaptureController(noteCaptureServices(container), container.read(imagePickerProvider), std::move(args), this);
    setAccessibleName(QStringLiteral("note_capture"));

    _title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    _save = new KitButton(KitButton::Kind::filled, QString(), this);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(16, 0, 16, 0);
    header->addWidget(_title, 1);
    header->addWidget(_save);

    // Has no parent here; setWidget() below hands it to the scroll area, which then owns it.
    auto *content = new QWidget();
    _pickRow = new QWidget(content);
    // The same words in both languages.
    _camera = new KitButton(KitButton::Kind::text, QStringLiteral("拍照"), _pickRow);
    _gallery = new KitButton(KitButton::Kind::text, QStringLiteral("相册"), _pickRow);
    auto *pickLayout = new QHBoxLayout(_pickRow);
    pickLayout->setContentsMargins(0, 0, 0, 0);
    pickLayout->setSpacing(8);
    pickLayout->addWidget(_camera);
    pickLayout->addWidget(_gallery);
    pickLayout->addStretch(1);
    _preview = new NoteImagePreview(content);
    _modes = new SegmentedControl(content);
    _modes->setSegments({{QString(), QStringLiteral("图文")},
                         {QString(), QStringLiteral("仅文字")},
                         {QString(), QStringLiteral("仅图片")}});
    _progressRow = new QWidget(content);
    _progressText = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _progressRow);
    _progressText->setText(QStringLiteral("正在识别图片文字"));
    auto *progressLayout = new QHBoxLayout(_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    progressLayout->addWidget(new BusyIndicator(18, _progressRow));
    progressLayout->addWidget(_progressText, 1);
    _ocrNotice = new TextLabel(TextRole::bodyMedium, ColorRole::error, content);
    _ocrNotice->setWordWrap(true);
    _ocrNotice->setText(QStringLiteral("未能识别文字，仍可保存图片笔记。"));
    _body = new TextArea(3, 8, content);
    _engineLine = new TextLabel(TextRole::labelMedium, ColorRole::onSurfaceVariant, content);
    _comment = new TextArea(2, 3, content);
    _tags = new ChipRow(content);
    // The row scrolls sideways and never wraps.
    _tags->setToggleThreshold(1 << 20);

    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 12, 0, 16);
    outer->setSpacing(12);
    auto *column = new QVBoxLayout();
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(12);
    // A braced list in a for loop needs one element type, hence the casts of the other widget
    // classes to QWidget.
    for (QWidget *widget : {_pickRow, static_cast<QWidget *>(_preview), static_cast<QWidget *>(_modes), _progressRow,
                            static_cast<QWidget *>(_ocrNotice), static_cast<QWidget *>(_body),
                            static_cast<QWidget *>(_engineLine), static_cast<QWidget *>(_comment)}) {
        column->addWidget(widget);
    }
    outer->addLayout(column);
    // The chip row keeps its own side insets, the same as the fields'.
    outer->addWidget(_tags);
    outer->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    // The scroll area makes its widget fill its background; the sheet's own colour shows through.
    content->setAutoFillBackground(false);
    // The content follows the viewport's width, so the word-wrapped notice and the fields adapt to
    // it and only vertical scrolling is left.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);

    connect(_save, &QAbstractButton::clicked, this, &NoteCaptureSheet::save);
    connect(_camera, &QAbstractButton::clicked, this,
            [this] { detach(_controller->pickImage(ImageSource::camera)); });
    connect(_gallery, &QAbstractButton::clicked, this,
            [this] { detach(_controller->pickImage(ImageSource::gallery)); });
    // The clamp keeps the index inside kModes: -1 would give the first mode and 5 the last.
    connect(_modes, &SegmentedControl::segmentChosen, this,
            [this](int index) { _controller->setSaveMode(kModes[std::clamp(index, 0, 2)]); });
    // render() writes the state's body and comment back into these two fields, so each edit has to
    // reach the controller; otherwise the next render would replace it with the older text.
    connect(_body, &TextArea::textChanged, _controller, &NoteCaptureController::setBody);
    connect(_comment, &TextArea::textChanged, _controller, &NoteCaptureController::setComment);
    connect(_controller, &NotifierSignals::changed, this, &NoteCaptureSheet::render);

    // Runs after everything is built, since it fills the labels and then renders the controller's
    // first state.
    retranslate();
    // Availability, then the picker or the recognition of a given picture, once the sheet is up.
    QTimer::singleShot(0, this, [this] { detach(_controller->initialize()); });
}

// Waits for the sheet's answer and turns it into a plain bool. The anchor may be destroyed during
// the wait, so it is held in a QPointer and used afterwards only if it still exists.
QCoro::Task<bool> NoteCaptureSheet::show(QWidget *anchor, ProviderContainer &container, NoteCaptureArgs args) {
    QPointer<QWidget> host(anchor);
    // Made inside the anchor's scope so that it takes the language in force; the sheet adopts it.
    auto *sheet = new NoteCaptureSheet(container, std::move(args), anchor);
    const QVariant answer = co_await BottomSheet::show(anchor, sheet);
    // An invalid answer counts as not saved, so it gives false just as an explicit false does.
    const bool saved = answer.isValid() && answer.toBool();
    if (saved && host) {
        const AppLocalizations &l = AppLocalizations::of(host);
        SnackBar::post(host, l.text(QStringLiteral("笔记已采集"), QStringLiteral("Note saved")));
    }
    co_return saved;
}

QSize NoteCaptureSheet::sizeHint() const {
    // The sheet may take the full height; the content scrolls inside.
    const QWidget *host = BottomSheet::of(this) ? BottomSheet::of(this)->parentWidget() : nullptr;
    // Nine tenths of the host's height less the handle: a host 1000 high gives 900 - kHandleArea.
    // Outside a BottomSheet 560 is used, and the result below is never less than 320.
    const int height = host ? int(host->height() * 0.9) - BottomSheet::kHandleArea : 560;
    return QSize(BottomSheet::kMaxWidth, std::max(320, height));
}

void NoteCaptureSheet::save() {
    bool saved = false;
    // This runs as a slot, and an exception must not escape into Qt's event loop, so it is caught
    // and reported here.
    try {
        saved = _controller->save(AppLocalizations::of(this).isZh());
    } catch (const std::exception &e) {
        // The sheet stays open; the failure goes to the application's error handling.
        reportUnhandledError(QStringLiteral("zone_error"), errorText(e));
        return;
    }
    // A false result leaves the sheet open with its contents. Only true finishes it, and that
    // value is what show() reads as saved.
    if (saved) {
        if (BottomSheet *sheet = BottomSheet::of(this)) {
            sheet->finish(true);
        }
    }
}

// Opens the picker with the current selection and waits for it. The sheet may be gone when the
// picker answers, which is why it is checked through a QPointer before the controller is touched.
QCoro::Task<> NoteCaptureSheet::editTags() {
    QPointer<NoteCaptureSheet> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    const std::optional<std::vector<Tag>> tags =
        co_await TagSelectionSheet::show(this, _container.read(dataRepositoryProvider), _controller->state().selectedTags,
                                         l.text(QStringLiteral("添加标签"), QStringLiteral("Add Tags")));
    // No answer keeps the selection as it was, while an empty list is an answer and clears it.
    if (self && tags) {
        _controller->setSelectedTags(*tags);
    }
}

// Sets every widget from the state without regard to what changed, so it can be called at any time
// after construction and repeated calls give the same view.
void NoteCaptureSheet::render() {
    const NoteCaptureState &s = _controller->state();
    const bool hasImage = s.image.has_value();
    _save->setEnabled(!s.isSaving);
    // Picking is offered only while there is no picture and the note does not start from selected
    // text.
    _pickRow->setVisible(!hasImage && !_controller->args().selectedText);
    _camera->setVisible(_controller->offersCamera());
    _preview->setVisible(hasImage);
    _preview->setBytes(s.image);
    _modes->setVisible(s.showsOcrModes());
    // Turns the mode back into its segment: textOnly is found at position 1 of kModes, so the
    // second segment is selected.
    _modes->setSelectedIndex(int(std::find(std::begin(kModes), std::end(kModes), s.saveMode) - std::begin(kModes)));
    _progressRow->setVisible(s.isRecognizing);
    // The failure notice stays hidden while a recognition is running, so it is not shown together
    // with the progress row.
    _ocrNotice->setVisible(s.ocrError && !s.isRecognizing);
    _body->setText(s.body);
    _comment->setText(s.comment);
    _engineLine->setVisible(s.recognizedText.has_value());
    // The separator appears only with a non-empty engine name: "设备识别 · X" for an engine X,
    // otherwise just "设备识别".
    _engineLine->setText(QStringLiteral("设备识别") +
                         (s.ocrEngine && !s.ocrEngine->isEmpty() ? QStringLiteral(" · ") + *s.ocrEngine : QString()));
    renderTags();
}

void NoteCaptureSheet::renderTags() {
    const std::vector<Tag> &tags = _controller->state().selectedTags;
    // The chips are rebuilt only when the tags differ from those last shown. The flag is needed
    // because an empty selection equals the initial empty _shownTags, and without it the first
    // call would leave out the add chip.
    if (_tagsShown && tags == _shownTags) {
        return;
    }
    _tagsShown = true;
    _shownTags = tags;
    const AppLocalizations &l = AppLocalizations::of(this);
    QList<Chip *> chips;
    auto *add = new Chip(l.text(QStringLiteral("标签"), QStringLiteral("Tags")));
    add->setIconName(QStringLiteral("add"));
    connect(add, &QAbstractButton::clicked, this, [this] { detach(editTags()); });
    chips.append(add);
    for (const Tag &tag : tags) {
        auto *chip = new Chip(tagDisplayName(tag, l.isZh()));
        // The colour code is read as 32 bits of alpha, red, green and blue, so 0xFF336699 is an
        // opaque colour with red 0x33.
        chip->setLook(Chip::Look::tinted, QColor::fromRgba(quint32(tag.colorCode)));
        // These chips have no action here, so the keyboard focus passes them by; the add chip is
        // the one that opens the picker.
        chip->setFocusPolicy(Qt::NoFocus);
        chips.append(chip);
    }
    _tags->setChips(chips);
}

void NoteCaptureSheet::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    _title->setText(l.text(QStringLiteral("笔记"), QStringLiteral("Note")));
    _save->setText(l.text(QStringLiteral("保存"), QStringLiteral("Save")));
    _body->setPlaceholderText(_controller->args().selectedText
                                  ? l.text(QStringLiteral("笔记"), QStringLiteral("Note"))
                                  : QStringLiteral("输入正文或修改 OCR 结果"));
    _comment->setPlaceholderText(l.text(QStringLiteral("写点什么..."), QStringLiteral("Write something...")));
    // The chips carry translated text, but the tags themselves have not changed; clearing the flag
    // makes renderTags() build them again in the new language.
    _tagsShown = false;
    render();
}

void NoteCaptureSheet::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
