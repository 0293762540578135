/*
 * Lays out and paints one chat row: the assistant's round logo with a filled bubble beside it, or
 * a user's bubble at the far end. The setters and change events update the child widgets, drop the
 * cached height, call updateGeometry() and then place(). place() stores the result of arrange() in
 * _bubble, moves the children there and asks for a repaint, and paintEvent() draws from that
 * stored geometry. heightForWidth() runs the same arrange(), so the height reported to a parent
 * layout agrees with what is drawn. Taps leave as signals and are not acted on here.
 */
#include "screens/home/mippo_message_bubble.h"

#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "screens/home/assistant_markdown_view.h"
#include "theme/app_scope.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_button.h"
#include "widgets/text_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>

namespace pagora {

namespace {

constexpr int kGap = 8;
constexpr int kPaddingH = 14;
constexpr int kPaddingV = 10;
constexpr int kSpacing = 8;
constexpr qreal kRadius = 16;
// arrange() takes these two heights as given instead of asking the widgets, so the button is fixed
// to the first and the 16 px ring has to fit in the second.
constexpr int kSpeakHeight = 32;
constexpr int kWaitingHeight = 24;

// The round logo beside the assistant's bubbles, drawn once per device pixel ratio.
QPixmap avatarPixmap(qreal dpr) {
    // One pixmap serves all bubbles. It is replaced when a bubble asks for another ratio, so just
    // the last ratio used is kept.
    static QPixmap cached;
    if (cached.isNull() || !qFuzzyCompare(cached.devicePixelRatio(), dpr)) {
        // Rounded up to whole device pixels: 36 at a ratio of 1.25 gives 45, at 1.3 it gives 47
        // (from 46.8).
        const int side = int(std::ceil(MippoMessageBubble::kAvatarSize * dpr));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, side, side));
        painter.setClipPath(circle);
        painter.fillRect(image.rect(), Qt::white);
        // Leaves a white rim around the logo: at 36 px the inset is about 5 px and the logo about
        // 26 px wide.
        const qreal inset = side * 0.14;
        QSvgRenderer(QStringLiteral(":/icons/app.svg")).render(&painter, QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
        painter.end();
        cached = QPixmap::fromImage(image);
        // Without the ratio the pixmap would be painted at its pixel size, twice too large on a
        // screen with ratio 2.
        cached.setDevicePixelRatio(dpr);
    }
    return cached;
}

// This type decides the text and fill colours, whether the words are translated and whether a
// read-aloud button may exist, so setMessage() redoes all of these when the answer flips.
bool isErrorReply(const AssistantMessage &message) {
    return message.messageType == QLatin1String("assistant_error");
}

// An error reply keeps the conversation's own (Chinese) words; in English its fixed parts are shown
// in English, and a message from elsewhere (the backend's) as it came.
QString shownErrorReply(const AppLocalizations &l, const QString &content) {
    static const QString prefix = QStringLiteral("小渡云端对话暂时不可用：");
    if (l.isZh() || !content.startsWith(prefix)) {
        return content;
    }
    static const QList<QPair<QString, QString>> known{
        {QStringLiteral("请先登录账号后再使用小渡云端对话。"),
         QStringLiteral("Sign in to use Mippo's cloud chat.")},
        {QStringLiteral("网络请求失败，请稍后再试。"),
         QStringLiteral("The network request failed. Try again later.")},
        {QStringLiteral("网络请求失败，请检查网络后再试。"),
         QStringLiteral("The network request failed. Check the network and try again.")},
    };
    // The remainder must equal a known sentence exactly to be translated. Prefix plus
    // "网络请求失败，请稍后再试。" becomes the English prefix plus "The network request failed. Try again
    // later."; a remainder not in the table stays as it is after the English prefix.
    QString rest = content.mid(prefix.size());
    for (const auto &[zh, en] : known) {
        if (rest == zh) {
            rest = en;
        }
    }
    return QStringLiteral("Mippo's cloud chat is temporarily unavailable: ") + rest;
}

// The natural width of a row of chips on one line.
int chipsWidth(const QList<Chip *> &chips, int spacing) {
    // The gap is added before a chip once something precedes it: widths 60, 80 and 50 with a
    // spacing of 8 give 60 + 88 + 58 = 206. No chips give 0.
    int width = 0;
    for (const Chip *chip : chips) {
        width += chip->sizeHint().width() + (width > 0 ? spacing : 0);
    }
    return width;
}

} // namespace

MippoMessageBubble::MippoMessageBubble(const AssistantMessage &message, bool speaking, bool canSpeak,
                                       UrlOpener &opener, QWidget *parent)
    : QWidget(parent), _message(message), _isUser(message.role == QLatin1String("user")), _speaking(speaking),
      _canSpeak(canSpeak) {
    // A parent layout asks heightForWidth() only if the size policy says the height depends on the
    // width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The role is read once. For a user the assistant's widgets stay null, which is why the
    // methods below test _isUser or the pointer first.
    if (_isUser) {
        _text = new BubbleTextView(this);
    } else {
        _text = new AssistantMarkdownView(opener, this);
        _operations = new QWidget(this);
        new FlowLayout(_operations, kSpacing, kSpacing);
        _actions = new QWidget(this);
        new FlowLayout(_actions, kSpacing, kSpacing);
        _operations->layout()->setContentsMargins(0, 0, 0, 0);
        _actions->layout()->setContentsMargins(0, 0, 0, 0);
        _notice = new TextLabel(TextRole::bodySmall, ColorRole::error, this);
        _notice->setWordWrap(true);
        _waiting = new QWidget(this);
        auto *waitingLayout = new QHBoxLayout(_waiting);
        waitingLayout->setContentsMargins(0, 0, 0, 0);
        waitingLayout->setSpacing(8);
        waitingLayout->addWidget(new BusyIndicator(16, _waiting));
        _waitingText = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, _waiting);
        waitingLayout->addWidget(_waitingText);
        waitingLayout->addStretch(1);
        _waiting->hide();
    }
    // The style comes before the content, as in changeEvent(), so that the text is built with the
    // right colours. retranslate() comes last and fills in the waiting text, the notice and the
    // speak button.
    applyStyle();
    showContent();
    rebuildChips();
    retranslate();
}

void MippoMessageBubble::retranslate() {
    if (_isUser) {
        return;
    }
    _waitingText->setText(
        AppLocalizations::of(this).text(QStringLiteral("正在回复…"), QStringLiteral("Replying...")));
    updateNotice();
    updateSpeakButton();
}

void MippoMessageBubble::updateNotice() {
    if (!_notice) {
        return;
    }
    const bool shown = _message.modelFailure.has_value();
    _notice->setText(shown ? modelFailureNotice(AppLocalizations::of(this), *_message.modelFailure)
                           : QString());
    _notice->setVisible(shown);
}

void MippoMessageBubble::setWaiting(bool waiting) {
    if (_isUser || waiting == _waitingShown) {
        return;
    }
    // Set before updateSpeakButton(), which reads it to remove the button while waiting and to
    // make it again afterwards.
    _waitingShown = waiting;
    _waiting->setVisible(waiting);
    updateSpeakButton();
    _cachedWidth = -1;
    updateGeometry();
    place();
}

AssistantMarkdownView *MippoMessageBubble::markdownView() const {
    return _isUser ? nullptr : static_cast<AssistantMarkdownView *>(_text);
}

void MippoMessageBubble::setMessage(const AssistantMessage &message, bool speaking) {
    // Copied before _message is overwritten, since each step below compares old with new. _isUser
    // is not worked out again, so the new message must have the same role as the first.
    const AssistantMessage previous = _message;
    const bool wasSpeaking = _speaking;
    _message = message;
    _speaking = speaking;
    // Turning into an error reply, or back, changes both colour and wording even when the content
    // is equal, so this case is tested before the content.
    if (isErrorReply(previous) != isErrorReply(message)) {
        applyStyle();
        showContent();
    } else if (previous.content != message.content) {
        showContent();
    }
    if (previous.proposedOperations != message.proposedOperations ||
        previous.suggestedActions != message.suggestedActions) {
        rebuildChips();
    }
    if (previous.modelFailure != message.modelFailure) {
        updateNotice();
    }
    if (wasSpeaking != speaking || isErrorReply(previous) != isErrorReply(message)) {
        updateSpeakButton();
    }
    // The content may have another height at an unchanged width, so the cache is dropped before
    // the parent layout is told. place() then arranges the children at once, because no resize
    // event comes if the bubble keeps its size.
    _cachedWidth = -1;
    updateGeometry();
    place();
}

void MippoMessageBubble::applyStyle() {
    const ThemeData &theme = AppScope::themeOf(this);
    TextStyle style = theme.style(TextRole::bodyLarge);
    // arrange() repeats 15 and 1.5 for the height of a bubble without items; change them together.
    style.size = 15;
    style.lineHeight = 1.5;
    style.color = _isUser                  ? theme.scheme.onPrimary
                  : isErrorReply(_message) ? theme.scheme.onErrorContainer
                                           : theme.scheme.onSurface;
    _text->setBaseStyle(style);
}

void MippoMessageBubble::showContent() {
    if (AssistantMarkdownView *markdown = markdownView()) {
        markdown->setMarkdown(isErrorReply(_message)
                                  ? shownErrorReply(AppLocalizations::of(this), _message.content)
                                  : _message.content);
    } else {
        _text->setText(_message.content);
    }
}

void MippoMessageBubble::rebuildChips() {
    if (_isUser) {
        return;
    }
    // Deleting a chip also takes it out of its layout. The lists are cleared right after so that
    // chipsWidth() meets no dangling pointers.
    qDeleteAll(_operationChips);
    qDeleteAll(_actionChips);
    _operationChips.clear();
    _actionChips.clear();
    for (size_t i = 0; i < _message.proposedOperations.size(); ++i) {
        auto *chip = new Chip(_message.proposedOperations[i].label, _operations);
        chip->setFocusPolicy(Qt::StrongFocus);
        // The chip remembers its index, not a copy, so the signal carries the operation the
        // message holds at the time of the tap. The check covers an index beyond the current list.
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (i < _message.proposedOperations.size()) {
                emit operationTapped(_message.proposedOperations[i]);
            }
        });
        _operations->layout()->addWidget(chip);
        _operationChips << chip;
    }
    for (size_t i = 0; i < _message.suggestedActions.size(); ++i) {
        auto *chip = new Chip(_message.suggestedActions[i].label, _actions);
        chip->setFocusPolicy(Qt::StrongFocus);
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (i < _message.suggestedActions.size()) {
                emit actionTapped(_message.suggestedActions[i]);
            }
        });
        _actions->layout()->addWidget(chip);
        _actionChips << chip;
    }
    // A hidden row is left out by arrange(), together with the spacing it would take.
    _operations->setVisible(!_operationChips.isEmpty());
    _actions->setVisible(!_actionChips.isEmpty());
}

void MippoMessageBubble::updateSpeakButton() {
    // The button exists exactly while it is wanted, so arrange() and speakButton() need to test
    // just the pointer.
    const bool wanted = !_isUser && _canSpeak && !isErrorReply(_message) && !_waitingShown;
    if (!wanted) {
        delete _speak;
        _speak = nullptr;
        return;
    }
    if (!_speak) {
        _speak = new KitButton(KitButton::Kind::text, QString(), this);
        _speak->setFixedHeight(kSpeakHeight);
        _speak->setFocusPolicy(Qt::StrongFocus);
        connect(_speak, &QAbstractButton::clicked, this, &MippoMessageBubble::speakTapped);
        // A child created under a parent that is already visible stays hidden until it is shown
        // explicitly.
        _speak->show();
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    _speak->setIconName(_speaking ? QStringLiteral("stop_circle") : QStringLiteral("volume_up"));
    _speak->setText(_speaking ? l.text(QStringLiteral("停止朗读"), QStringLiteral("Stop Reading"))
                              : l.text(QStringLiteral("播放"), QStringLiteral("Play")));
    _speak->setAccessibleName(_speak->text());
    // Icon and label differ by state and language, so the width is fixed anew each time; arrange()
    // reads it back through width().
    _speak->setFixedWidth(_speak->sizeHint().width());
}

// Works out positions without moving anything, which lets heightForWidth() try any width. A first
// pass collects the shown items and the widest natural width, a second stacks them from top to
// bottom, and the stack is then shifted to its side of the row.
MippoMessageBubble::Geometry MippoMessageBubble::arrange(int width) const {
    Geometry geometry;
    const int side = kAvatarSize + kGap;
    // The avatar's space is kept free for a user's bubble too, so long text stops short of the
    // other side. A row of 600 leaves 600 - 44 - 28 = 528; the floor of 24 keeps the width
    // positive in very narrow rows.
    const int contentMax = std::max(24, width - side - 2 * kPaddingH);
    QList<QWidget *> items;
    int natural = 0;
    // isHidden() rather than isVisible(): before the bubble itself is shown its children are not
    // visible, yet they must be counted.
    if (_notice && !_notice->isHidden()) {
        items << _notice;
        natural = std::max(natural, std::min(contentMax, _notice->sizeHint().width()));
    }
    if (!_text->isHidden()) {
        items << _text;
        natural = std::max(natural, std::min(contentMax, _text->idealWidthFor(contentMax)));
    }
    if (_operations && !_operations->isHidden()) {
        items << _operations;
        natural = std::max(natural, std::min(contentMax, chipsWidth(_operationChips, kSpacing)));
    }
    if (_actions && !_actions->isHidden()) {
        items << _actions;
        natural = std::max(natural, std::min(contentMax, chipsWidth(_actionChips, kSpacing)));
    }
    if (_waiting && !_waiting->isHidden()) {
        items << _waiting;
        natural = std::max(natural, std::min(contentMax, _waiting->sizeHint().width()));
    }
    if (_speak) {
        items << _speak;
        natural = std::max(natural, std::min(contentMax, _speak->width()));
    }
    // An empty reply (one being produced) is still a bubble of one line.
    const int contentWidth = std::max(natural, 20);
    int y = kPaddingV;
    for (QWidget *item : items) {
        const int h = item == _speak     ? kSpeakHeight
                      : item == _waiting ? kWaitingHeight
                      : item == _text    ? _text->heightForWidth(contentWidth)
                      : item == _notice  ? _notice->heightForWidth(contentWidth)
                                         : item->layout()->heightForWidth(contentWidth);
        const int w = item == _speak ? _speak->width() : contentWidth;
        geometry.items.append({item, QRect(kPaddingH, y, w, h)});
        y += h + kSpacing;
    }
    // Takes off the spacing after the last item and the top padding. Text 45 high with a speak
    // button: y runs 10, 63, 103, so the content is 103 - 8 - 10 = 85 and the bubble 105 high.
    const int contentHeight = items.isEmpty() ? int(std::ceil(15 * 1.5)) : y - kSpacing - kPaddingV;
    const int bubbleWidth = contentWidth + 2 * kPaddingH;
    const int bubbleHeight = contentHeight + 2 * kPaddingV;
    // With content 200 wide the bubble is 228 wide: in a row of 600 a user's starts at 372, an
    // assistant's at 44.
    const int left = _isUser ? width - bubbleWidth : side;
    geometry.bubble = QRect(left, 0, bubbleWidth, bubbleHeight);
    for (auto &item : geometry.items) {
        item.second.translate(left, 0);
    }
    // A row with the logo is at least as high as the logo.
    geometry.height = std::max(bubbleHeight, _isUser ? 0 : kAvatarSize);
    return geometry;
}

int MippoMessageBubble::heightForWidth(int width) const {
    // Remembers one width. Code that changes the content must set _cachedWidth to -1, or the old
    // height is returned for the same width.
    if (width != _cachedWidth) {
        _cachedHeight = arrange(width).height;
        _cachedWidth = width;
    }
    return _cachedHeight;
}

QSize MippoMessageBubble::sizeHint() const {
    // Uses the current width so that the hinted height fits it; 600 stands in while there is no
    // usable width.
    const int width = this->width() > 1 ? this->width() : 600;
    return QSize(width, heightForWidth(width));
}

QSize MippoMessageBubble::minimumSizeHint() const {
    return QSize(kAvatarSize * 3, kAvatarSize);
}

void MippoMessageBubble::resizeEvent(QResizeEvent *) {
    place();
}

void MippoMessageBubble::place() {
    // Kept for paintEvent(), so the painted bubble and the children come from the same
    // calculation.
    _bubble = arrange(width());
    for (const auto &item : _bubble.items) {
        item.first->setGeometry(item.second);
    }
    update();
}

void MippoMessageBubble::paintEvent(QPaintEvent *) {
    const ThemeData &theme = AppScope::themeOf(this);
    const Geometry &geometry = _bubble;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!_isUser) {
        const QRectF avatar(0, 0, kAvatarSize, kAvatarSize);
        painter.drawPixmap(avatar.topLeft(), avatarPixmap(devicePixelRatioF()));
        painter.setPen(QPen(theme.divider, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards keeps the 1 px line inside the avatar's square instead of being cut
        // at the widget's edge.
        painter.drawEllipse(avatar.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Rounded corners but the bottom one on the speaker's side.
    const QRectF box(geometry.bubble);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    const QRectF corner = _isUser ? QRectF(box.right() - kRadius, box.bottom() - kRadius, kRadius, kRadius)
                                  : QRectF(box.left(), box.bottom() - kRadius, kRadius, kRadius);
    QPainterPath square;
    square.addRect(corner);
    // United into one outline, not merely appended: with the path's default odd-even fill, the
    // overlap of the two shapes would be left unfilled.
    path = path.united(square);
    QColor fill;
    if (_isUser) {
        fill = theme.scheme.primary;
    } else if (isErrorReply(_message)) {
        fill = theme.scheme.errorContainer;
    } else {
        fill = theme.card;
        // A light shadow under the card.
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.scheme.shadow, theme.dark ? 0.30 : 0.08));
        // Painted before the fill, which covers all of it but a strip 1.5 px high along the
        // bottom.
        painter.drawPath(path.translated(0, 1.5));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(path);
}

void MippoMessageBubble::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Another theme: the text takes its colours again.
        applyStyle();
        showContent();
        _cachedWidth = -1;
        updateGeometry();
        place();
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Only an error reply's words depend on the language; other content is shown as it came
        // and need not be parsed again.
        if (isErrorReply(_message)) {
            showContent();
        }
        // Translated labels have other widths and may wrap differently, so the height is worked
        // out afresh.
        _cachedWidth = -1;
        updateGeometry();
        place();
    }
}

} // namespace pagora
