/*
 * Shows an image under a selection band and cuts out the banded part as PNG. crop() reads the
 * file, pushes a CropDialog and waits; confirm() or cancel() pops it, and the popped value tells
 * the outcome: a path, an error map, or nothing. CropCanvas keeps the band in image pixels and
 * converts it to screen coordinates for painting and hit tests, so resizing the window leaves it
 * unchanged. A drag is computed from a snapshot taken at the press, and setPreset() both locks the
 * ratio on the canvas and, for a fixed shape, replaces the band.
 */
#include "widgets/crop_dialog.h"

#include "core/app_exception.h"
#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "utils/image_format.h"
#include "utils/storage_helper.h"
#include "widgets/chip.h"
#include "widgets/icon_button.h"
#include "widgets/navigator.h"
#include "widgets/text_label.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pagora {
namespace {

// Wider than kHandleReach, so a handle on the image's edge can also be grabbed from outside the
// image.
constexpr qreal kCanvasMargin = 24;
constexpr qreal kHandleReach = 14; // how near a handle a press must land, in screen pixels
constexpr qreal kHandleSize = 10;
constexpr int kToolbarHeight = 56;

struct PresetLook {
    CropDialog::Preset preset;
    const char16_t *zh;
    const char16_t *en;
};
// Chips are created in this order and matched to it by index in _retranslate() and setPreset().
constexpr PresetLook kPresets[] = {
    {CropDialog::Preset::original, u"原始比例", u"Original"},
    {CropDialog::Preset::square, u"1:1", u"1:1"},
    {CropDialog::Preset::threeTwo, u"3:2", u"3:2"},
    {CropDialog::Preset::fourThree, u"4:3", u"4:3"},
    {CropDialog::Preset::sixteenNine, u"16:9", u"16:9"},
    {CropDialog::Preset::unlocked, u"自由", u"Free"},
};

std::optional<qreal> ratioOf(CropDialog::Preset preset, const QImage &image) {
    switch (preset) {
    case CropDialog::Preset::original:
        return qreal(image.width()) / qreal(image.height());
    case CropDialog::Preset::square:
        return 1.0;
    case CropDialog::Preset::threeTwo:
        return 3.0 / 2.0;
    case CropDialog::Preset::fourThree:
        return 4.0 / 3.0;
    case CropDialog::Preset::sixteenNine:
        return 16.0 / 9.0;
    case CropDialog::Preset::unlocked:
        break;
    }
    return std::nullopt;
}

// The error a failed confirmation hands back through the navigator.
const char *const kErrorKey = "error";

} // namespace

// --- canvas

CropCanvas::CropCanvas(const QImage &image, QWidget *parent)
    : QWidget(parent), _image(image), _selection(QRectF(QPointF(0, 0), QSizeF(image.size()))) {
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CropCanvas::setSelection(const QRectF &selection) {
    _selection = selection;
    update();
}

// Fits the image into the canvas less its margins, keeping its proportions and enlarging small
// images too. In an 848 x 648 canvas the area is 800 x 600; a 1600 x 600 image gets the scale
// min(0.5, 1) = 0.5 and is drawn 800 x 300 from (24, 174). Empty when there is no image or no
// room.
QRectF CropCanvas::imageRect() const {
    const QRectF area = QRectF(rect()).adjusted(kCanvasMargin, kCanvasMargin, -kCanvasMargin, -kCanvasMargin);
    if (_image.isNull() || area.width() <= 0 || area.height() <= 0) {
        return QRectF();
    }
    const qreal scale = std::min(area.width() / _image.width(), area.height() / _image.height());
    const QSizeF size(_image.width() * scale, _image.height() * scale);
    return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QRectF CropCanvas::selectionOnScreen() const {
    const QRectF shown = imageRect();
    if (shown.isEmpty()) {
        return QRectF();
    }
    const qreal scale = shown.width() / _image.width();
    return QRectF(shown.topLeft() + _selection.topLeft() * scale, _selection.size() * scale);
}

QPointF CropCanvas::_toImage(const QPointF &point) const {
    const QRectF shown = imageRect();
    const qreal scale = shown.width() / _image.width();
    return (point - shown.topLeft()) / scale;
}

// Combines at most one bit per axis. For a band from (100, 100) to (300, 200), a press at (290,
// 195) is 10 from the right edge and 5 from the bottom: right | bottom = 12. On a band so narrow
// that both sides are within reach, left and top win, as they are tested first.
unsigned CropCanvas::_hit(const QPointF &point) const {
    const QRectF band = selectionOnScreen();
    if (band.isEmpty()) {
        return none;
    }
    unsigned edges = none;
    const bool inRows = point.y() > band.top() - kHandleReach && point.y() < band.bottom() + kHandleReach;
    const bool inColumns = point.x() > band.left() - kHandleReach && point.x() < band.right() + kHandleReach;
    if (inRows && std::abs(point.x() - band.left()) <= kHandleReach) {
        edges |= left;
    } else if (inRows && std::abs(point.x() - band.right()) <= kHandleReach) {
        edges |= right;
    }
    if (inColumns && std::abs(point.y() - band.top()) <= kHandleReach) {
        edges |= top;
    } else if (inColumns && std::abs(point.y() - band.bottom()) <= kHandleReach) {
        edges |= bottom;
    }
    // A locked shape resizes by its corners only.
    const bool corner = (edges & (left | right)) && (edges & (top | bottom));
    if (edges != none && (!_ratio || corner)) {
        return edges;
    }
    // A locked band pressed near a single edge ends up here, so it moves if the point is inside it
    // and otherwise nothing is dragged.
    return band.contains(point) ? inside : none;
}

void CropCanvas::_updateCursor(const QPointF &point) {
    const unsigned hit = _drag != none ? _drag : _hit(point);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hit == inside) {
        shape = _drag != none ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    } else if (hit == (left | top) || hit == (right | bottom)) {
        shape = Qt::SizeFDiagCursor;
    } else if (hit == (right | top) || hit == (left | bottom)) {
        shape = Qt::SizeBDiagCursor;
    } else if (hit & (left | right)) {
        shape = Qt::SizeHorCursor;
    } else if (hit & (top | bottom)) {
        shape = Qt::SizeVerCursor;
    }
    setCursor(shape);
}

void CropCanvas::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Set before _updateCursor(), which shows the closed hand only during a drag. The two values
    // below stay fixed until the next press. Each move is computed from them, so clamping at a
    // border does not add up and the band returns with the pointer.
    _drag = _hit(event->position());
    _pressImage = _toImage(event->position());
    _pressSelection = _selection;
    _updateCursor(event->position());
}

void CropCanvas::mouseMoveEvent(QMouseEvent *event) {
    if (_drag == none) {
        _updateCursor(event->position());
        return;
    }
    const QPointF point = _toImage(event->position());
    if (_drag == inside) {
        const QPointF delta = point - _pressImage;
        QRectF moved = _pressSelection.translated(delta);
        // The band slides along the border instead of shrinking: 400 wide in an image 1000 wide,
        // it keeps its left within 0 to 600.
        moved.moveLeft(std::clamp(moved.left(), 0.0, _image.width() - moved.width()));
        moved.moveTop(std::clamp(moved.top(), 0.0, _image.height() - moved.height()));
        setSelection(moved);
        return;
    }
    _resizeTo(point);
}

void CropCanvas::mouseReleaseEvent(QMouseEvent *event) {
    _drag = none;
    _updateCursor(event->position());
}

void CropCanvas::_resizeTo(const QPointF &imagePoint) {
    const qreal width = _image.width();
    const qreal height = _image.height();
    const qreal minSide = std::min<qreal>({16.0, width, height});
    const QPointF p(std::clamp(imagePoint.x(), 0.0, width), std::clamp(imagePoint.y(), 0.0, height));
    const QRectF s = _pressSelection;
    if (!_ratio) {
        qreal l = s.left(), t = s.top(), r = s.right(), b = s.bottom();
        if (_drag & left) {
            // A dragged edge stops minSide short of the opposite one, so the band cannot turn
            // inside out.
            l = std::min(p.x(), r - minSide);
        }
        if (_drag & right) {
            r = std::max(p.x(), l + minSide);
        }
        if (_drag & top) {
            t = std::min(p.y(), b - minSide);
        }
        if (_drag & bottom) {
            b = std::max(p.y(), t + minSide);
        }
        setSelection(QRectF(QPointF(l, t), QPointF(r, b)));
        return;
    }
    // The opposite corner stays; the band follows the pointer as far as the image and the shape allow.
    const qreal ratio = *_ratio;
    // With a lock _hit() yields corners only, so a missing left or top bit means that right or
    // bottom is dragged. The anchor is the opposite corner, and the room is what lies between it
    // and the image border on the dragged side.
    const qreal ax = (_drag & left) ? s.right() : s.left();
    const qreal ay = (_drag & top) ? s.bottom() : s.top();
    const qreal roomW = (_drag & left) ? ax : width - ax;
    const qreal roomH = (_drag & top) ? ay : height - ay;
    // The axis that asks for the larger band decides, then the room caps it. With ratio 1.5, a 600
    // x 400 image and the anchor at (100, 100), a pointer at (300, 300) gives max(200, 200 * 1.5)
    // = 300 wide and 200 high; at (600, 400) it gives max(500, 450) = 500, capped to 300 * 1.5 =
    // 450.
    qreal w = std::max(std::abs(p.x() - ax), std::abs(p.y() - ay) * ratio);
    w = std::min({w, roomW, roomH * ratio});
    // The minimum yields to the room, so near a border the band may end up narrower than minSide.
    w = std::max(w, std::min({minSide, roomW, roomH * ratio}));
    const qreal h = w / ratio;
    const qreal x = (_drag & left) ? ax - w : ax;
    const qreal y = (_drag & top) ? ay - h : ay;
    setSelection(QRectF(x, y, w, h));
}

void CropCanvas::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), Qt::black);
    const QRectF shown = imageRect();
    if (shown.isEmpty()) {
        return;
    }
    painter.drawImage(shown, _image);
    const QRectF band = selectionOnScreen();
    QPainterPath outside;
    outside.addRect(shown);
    QPainterPath inner;
    inner.addRect(band);
    painter.fillPath(outside.subtracted(inner), QColor(0, 0, 0, 140));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 110), 1));
    for (int i = 1; i < 3; ++i) {
        const qreal x = band.left() + band.width() * i / 3;
        const qreal y = band.top() + band.height() * i / 3;
        painter.drawLine(QPointF(x, band.top()), QPointF(x, band.bottom()));
        painter.drawLine(QPointF(band.left(), y), QPointF(band.right(), y));
    }
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(band);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    QList<QPointF> handles = {band.topLeft(), band.topRight(), band.bottomLeft(), band.bottomRight()};
    // Edge handles appear only without a lock, in step with what _hit() accepts.
    if (!_ratio) {
        handles += {QPointF(band.center().x(), band.top()), QPointF(band.center().x(), band.bottom()),
                    QPointF(band.left(), band.center().y()), QPointF(band.right(), band.center().y())};
    }
    for (const QPointF &handle : handles) {
        painter.drawRect(
            QRectF(handle - QPointF(kHandleSize / 2, kHandleSize / 2), QSizeF(kHandleSize, kHandleSize)));
    }
}

// --- dialog

CropDialog::CropDialog(QImage image, QWidget *parent) : QWidget(parent), _image(std::move(image)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("框选提取内容"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolbar = new QWidget(this);
    toolbar->setFixedHeight(kToolbarHeight);
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(8, 0, 8, 0);
    auto *close = new IconButton(QStringLiteral("close"), QString(), toolbar);
    close->setColorRole(ColorRole::onPrimary);
    auto *title = new TextLabel(TextRole::titleLarge, ColorRole::onPrimary, toolbar);
    title->setText(QStringLiteral("框选提取内容"));
    auto *done = new IconButton(QStringLiteral("check"), QString(), toolbar);
    done->setColorRole(ColorRole::onPrimary);
    // _retranslate() tells the buttons apart by these names.
    close->setObjectName(QStringLiteral("cropCancel"));
    done->setObjectName(QStringLiteral("cropConfirm"));
    bar->addWidget(close);
    bar->addSpacing(8);
    bar->addWidget(title, 1);
    bar->addWidget(done);
    connect(close, &QAbstractButton::clicked, this, &CropDialog::cancel);
    connect(done, &QAbstractButton::clicked, this, &CropDialog::confirm);
    layout->addWidget(toolbar);

    // The canvas keeps a reference, so it needs the member and not the parameter, which has been
    // moved from.
    _canvas = new CropCanvas(_image, this);
    layout->addWidget(_canvas, 1);

    auto *presets = new QWidget(this);
    auto *row = new QHBoxLayout(presets);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addStretch(1);
    for (const PresetLook &look : kPresets) {
        auto *chip = new Chip(QString(), presets);
        chip->setCheckable(true);
        connect(chip, &QAbstractButton::clicked, this, [this, preset = look.preset] { setPreset(preset); });
        row->addWidget(chip);
        _chips.append(chip);
    }
    row->addStretch(1);
    layout->addWidget(presets);
    _retranslate();
    // Comes last because it uses the chips and the canvas. A free shape leaves the band alone, so
    // it still covers the whole image.
    setPreset(Preset::unlocked);
}

void CropDialog::_retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    for (int i = 0; i < _chips.size(); ++i) {
        _chips[i]->setText(l.text(QString::fromUtf16(kPresets[i].zh), QString::fromUtf16(kPresets[i].en)));
        _chips[i]->setAccessibleName(_chips[i]->text());
        _chips[i]->updateGeometry();
    }
    // A button not named cropConfirm gets the cancel label, so a third button would need a case of
    // its own.
    for (auto *button : findChildren<IconButton *>()) {
        button->setLabel(button->objectName() == QStringLiteral("cropConfirm")
                             ? l.text(QStringLiteral("完成"), QStringLiteral("Done"))
                             : l.text(texts::cancel));
    }
}

void CropDialog::changeEvent(QEvent *event) {
    // crop() builds the dialog without a parent, so the texts are looked up again when it gets
    // one.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

void CropDialog::setPreset(Preset preset) {
    _preset = preset;
    for (int i = 0; i < _chips.size(); ++i) {
        // A click has already toggled its chip; setting each one here checks the current preset
        // again even when it was clicked twice.
        _chips[i]->setChecked(kPresets[i].preset == preset);
    }
    const std::optional<qreal> ratio = ratioOf(preset, _image);
    _canvas->setLockedRatio(ratio);
    if (!ratio || _image.isNull()) {
        return;
    }
    // The largest band of that shape, centred where the band was and kept inside the image.
    const qreal width = _image.width();
    const qreal height = _image.height();
    // The side that runs out first is filled. In a 4000 x 3000 image, 1:1 gives 3000 x 3000 and
    // 16:9 gives 4000 x 2250. A square centred at x = 3500 would start at 2000 and is moved back
    // to 1000.
    const QSizeF size =
        width / height > *ratio ? QSizeF(height * *ratio, height) : QSizeF(width, width / *ratio);
    QRectF band(QPointF(0, 0), size);
    band.moveCenter(_canvas->selection().center());
    band.moveLeft(std::clamp(band.left(), 0.0, width - band.width()));
    band.moveTop(std::clamp(band.top(), 0.0, height - band.height()));
    _canvas->setSelection(band);
}

QRect CropDialog::selection() const {
    const QRectF band = _canvas->selection();
    // A QRect built from two points includes its bottom right pixel, hence the - 1: edges at 10.4
    // and 20.6 round to 10 and 21 and cover pixels 10 to 20, 11 wide.
    const QRect rounded(QPoint(qRound(band.left()), qRound(band.top())),
                        QPoint(qRound(band.right()) - 1, qRound(band.bottom()) - 1));
    return rounded.intersected(_image.rect());
}

QImage CropDialog::croppedImage() const {
    return _image.copy(selection());
}

void CropDialog::confirm() {
    QVariant answer;
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const QImage cut = croppedImage();
        if (cut.isNull() || !cut.save(&buffer, "PNG")) {
            throw AppException(QStringLiteral("Failed to convert image to bytes"));
        }
        answer = StorageHelper::saveScreenCrop(bytes);
    } catch (const std::exception &e) {
        // The failure is not shown here but travels as a map, so crop() can throw it to its
        // caller; the screen closes either way.
        answer = QVariantMap{{QString::fromLatin1(kErrorKey), errorText(e)}};
    }
    Navigator::of(this).pop(this, answer);
}

void CropDialog::cancel() {
    Navigator::of(this).pop(this);
}

void CropDialog::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        confirm();
        return;
    case Qt::Key_Escape:
        cancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CropDialog::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.scheme.surface);
    painter.fillRect(QRect(0, 0, width(), kToolbarHeight), theme.scheme.primary);
}

QCoro::Task<std::optional<QString>> CropDialog::crop(QWidget *anchor, QString sourcePath) {
    QImageReader reader(sourcePath);
    readAsOwnFormat(reader);
    // Applies the orientation stored in the file, so the band and the cut both refer to the
    // picture as it is shown.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        throw AppException(QStringLiteral("Cannot read the captured image: ") + reader.errorString());
    }
    const QVariant answer = co_await Navigator::of(anchor).push(new CropDialog(std::move(image)));
    // An error map is a valid QVariant too, so it has to be ruled out before the answer is taken
    // for a path.
    if (answer.typeId() == QMetaType::QVariantMap) {
        throw AppException(answer.toMap().value(QString::fromLatin1(kErrorKey)).toString());
    }
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

} // namespace pagora
