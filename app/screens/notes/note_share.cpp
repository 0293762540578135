/*
 * Lets the user pick a look for a note's share picture, renders it to a PNG, saves it and hands it
 * on for sharing. The flow is one coroutine: it awaits the preview dialog, shows a spinner, draws,
 * writes the file and awaits the share service. Preview and export both draw through
 * PosterRenderer from the same note and options, so the picture sent follows the one seen. The
 * dialog holds the current options and brings its chips and live poster into line with them after
 * a choice. Widgets can vanish while the coroutine is suspended, so it holds them through
 * QPointer.
 */
#include "screens/notes/note_share.h"

#include "core/app_exception.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "theme/app_scope.h"
#include "theme/motion.h"
#include "utils/logger.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_button.h"
#include "widgets/share_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/text_label.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {
namespace {

// A function-local static, built on first use. The QPointer turns null by itself when the dialog
// is deleted, so nothing has to clear it on close.
QPointer<ShareCardPreviewDialog> &shown() {
    static QPointer<ShareCardPreviewDialog> dialog;
    return dialog;
}

// A modal spinner while the poster is made; it does not close on a tap outside.
class ProgressOverlay : public Overlay {
public:
    explicit ProgressOverlay(QWidget *anchor) : Overlay(anchor, motion::kDialogEnterMs, motion::kDialogExitMs) {
        auto *panel = new OverlayPanel(ColorRole::surfaceContainerHigh, 28, false, this);
        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(new BusyIndicator(36, panel), 0, Qt::AlignCenter);
        setPanel(panel);
    }
    QCoro::Task<QVariant> run() { return open(); }

protected:
    // The 84 pixel square is the 36 pixel indicator plus a margin of 24 on both sides. In an
    // overlay 400 pixels wide it sits at x = (400 - 84) / 2 = 158. `v` only switches the
    // visibility here; the panel does not slide or grow.
    void layoutPanel(qreal v) override {
        panel()->setGeometry((width() - 84) / 2, (height() - 84) / 2, 84, 84);
        panel()->setVisible(v > 0);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    // Keys that reach the overlay stop here and skip the base class's handling, the keyboard
    // counterpart of the swallowed mouse press above.
    void keyPressEvent(QKeyEvent *) override {}
};

QCoro::Task<> waitForOverlay(ProgressOverlay *overlay) {
    co_await overlay->run();
}

} // namespace

NotePoster::NotePoster(const Note &note, ShareCardOptions options, bool appZh, QWidget *parent)
    : QWidget(parent), _note(note), _appZh(appZh), _renderer(note, options, appZh) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The renderer takes its options at construction, so a change replaces it whole. Another style may
// need another height, so the size is renewed before the repaint; otherwise the new card would be
// drawn into the old size.
void NotePoster::setOptions(ShareCardOptions options) {
    _renderer = PosterRenderer(_note, options, _appZh);
    updateGeometry();
    adjustSize();
    update();
}

QSize NotePoster::sizeHint() const {
    // The height is rounded up so a fractional last row is not cut: a card 700.4 high gives 701 +
    // 32 + 12 = 745. paintEvent starts the card at (16, 16), so the extra 12 falls below it.
    return QSize(int(PosterRenderer::kWidth) + 2 * kShadowRoom, int(std::ceil(_renderer.height())) + 2 * kShadowRoom + 12);
}

void NotePoster::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    _renderer.paint(painter, QPointF(kShadowRoom, kShadowRoom));
}

ShareCardPreviewDialog::ShareCardPreviewDialog(QWidget *anchor, const Note &note)
    : CentredDialog(anchor, 0, 560) {
    const AppLocalizations &l = AppLocalizations::of(anchor);
    const bool zh = l.isZh();
    const QString title = l.text(QStringLiteral("分享卡片预览"), QStringLiteral("Share Card Preview"));
    setAccessibleName(title);
    QWidget *panel = this->panel();

    auto *heading = new TextLabel(TextRole::headlineSmall, ColorRole::onSurface, panel);
    heading->setText(title);
    // Builds a caption and a wrapping row of chips and returns both for the layout below. `chips`
    // is filled in the order of `values`, and refreshChips depends on that order.
    auto chipGroup = [&](const QString &label, QList<Chip *> &chips, auto values, auto labelOf, auto apply) {
        auto *caption = new TextLabel(TextRole::labelLarge, ColorRole::onSurfaceVariant, panel);
        caption->setText(label);
        auto *row = new QWidget(panel);
        auto *flow = new FlowLayout(row, 8, 8);
        for (auto value : values) {
            auto *chip = new Chip(labelOf(value, zh), row);
            // `value` and `apply` are captured by copy because the click comes long after this
            // loop. `_options` is read at the click, so choosing a style keeps the language chosen
            // before it.
            connect(chip, &QAbstractButton::clicked, this, [this, value, apply] { choose(apply(_options, value)); });
            flow->addWidget(chip);
            chips.append(chip);
        }
        return std::pair<QWidget *, QWidget *>(caption, row);
    };
    // Both value lists must follow the numeric order of their enum, counted from zero, because
    // refreshChips compares the enum's number with the chip's index.
    const auto styles = chipGroup(
        l.text(QStringLiteral("设计风格"), QStringLiteral("Style")), _styleChips,
        std::initializer_list<ShareCardStyle>{ShareCardStyle::classic, ShareCardStyle::focus, ShareCardStyle::magazine},
        shareCardStyleLabel, [](ShareCardOptions o, ShareCardStyle v) { return o.copyWith(v); });
    const auto languages = chipGroup(
        l.text(QStringLiteral("分享文案"), QStringLiteral("Language")), _languageChips,
        std::initializer_list<ShareCardLanguage>{ShareCardLanguage::system, ShareCardLanguage::zh,
                                                 ShareCardLanguage::en},
        shareCardLanguageLabel, [](ShareCardOptions o, ShareCardLanguage v) { return o.copyWith(std::nullopt, v); });

    // Poster and holder are created without a parent; the holder's layout and the scroll area take
    // them over when they are added.
    _poster = new NotePoster(note, _options, zh);
    auto *holder = new QWidget();
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(_poster, 0, Qt::AlignHCenter | Qt::AlignTop);
    auto *scroll = new QScrollArea(panel);
    scroll->setWidget(holder);
    // The scroll area makes its widget fill its background; the sheet's own colour shows through.
    holder->setAutoFillBackground(false);
    // The holder stretches to the viewport, which keeps the poster centred, while the poster's
    // fixed size policy leaves it at its own size and a tall card scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setMinimumHeight(120);

    auto *cancel = new KitButton(KitButton::Kind::text, l.text(texts::cancel), panel);
    auto *share = new KitButton(KitButton::Kind::filled, l.text(QStringLiteral("分享"), QStringLiteral("Share")), panel);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(share);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(8);
    layout->addWidget(heading);
    layout->addWidget(styles.first);
    layout->addWidget(styles.second);
    layout->addWidget(languages.first);
    layout->addWidget(languages.second);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, [this] { finish(); });
    connect(share, &QAbstractButton::clicked, this, &ShareCardPreviewDialog::share);
    refreshChips();
    shown() = this;
}

// Cancel finishes without a value, which arrives here as an invalid QVariant and becomes nullopt.
// share() finishes with the options, which are unpacked again below.
QCoro::Task<std::optional<ShareCardOptions>> ShareCardPreviewDialog::show(QWidget *anchor, const Note &note) {
    auto *dialog = new ShareCardPreviewDialog(anchor, note);
    const QVariant answer = co_await dialog->open();
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.value<ShareCardOptions>();
}

ShareCardPreviewDialog *ShareCardPreviewDialog::current() {
    return shown();
}

void ShareCardPreviewDialog::choose(ShareCardOptions options) {
    _options = options;
    _poster->setOptions(options);
    refreshChips();
}

void ShareCardPreviewDialog::share() {
    finish(QVariant::fromValue(_options));
}

// Checks the chip whose index equals the option's number and unchecks the rest: style number 1
// leaves only the second style chip checked.
void ShareCardPreviewDialog::refreshChips() {
    for (int i = 0; i < _styleChips.size(); ++i) {
        _styleChips[i]->setChecked(int(_options.style) == i);
    }
    for (int i = 0; i < _languageChips.size(); ++i) {
        _languageChips[i]->setChecked(int(_options.language) == i);
    }
}

QRect ShareCardPreviewDialog::panelGeometry() const {
    // At most 560 by 840, with at least 16 pixels free on each side. A 1000 by 700 window gives
    // min(968, 560) = 560 and min(668, 840) = 668, placed at (220, 16).
    const int width = std::min(this->width() - 32, 560);
    const int height = std::min(this->height() - 32, 840);
    return QRect((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

// `note` is taken by value so the coroutine owns its copy across the waits. `container` is only a
// reference and must outlive the whole share.
QCoro::Task<> shareNotePoster(QWidget *context, ProviderContainer &container, Note note) {
    QPointer<QWidget> screen(context);
    const std::optional<ShareCardOptions> options = co_await ShareCardPreviewDialog::show(context, note);
    if (!options || !screen) {
        Logger::log(QStringLiteral("[Notes][Poster] User cancelled poster preview"));
        co_return;
    }
    // The window takes any shape the desktop gives it: there is no orientation to hold.
    const bool appZh = AppLocalizations::of(screen).isZh();
    // Declared outside the try block so that the catch block can still close the spinner.
    QPointer<ProgressOverlay> progress;
    try {
        const PosterRenderer renderer(note, *options, appZh);
        progress = new ProgressOverlay(screen);
        // Detached rather than awaited: this task ends when the overlay closes, and the call that
        // closes it comes further down, so waiting here would never get there.
        detach(waitForOverlay(progress));
        Logger::log(QStringLiteral("[Notes][Poster] Generating poster for note: ") + QString::number(note.id) +
                    QStringLiteral(", style: ") + shareCardStyleName(options->style) + QStringLiteral(", language: ") +
                    shareCardLanguageName(options->language));
        // Let the spinner show before the picture is drawn.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const QByteArray png = renderer.renderPng(kPosterExportScale);
        // Events ran during the short wait above, so the screen may have gone by now.
        if (!screen) {
            co_return;
        }
        if (progress) {
            progress->finish();
        }
        Logger::log(QStringLiteral("[Notes][Poster] Poster generation success, size: ") + QString::number(png.size()) +
                    QStringLiteral(" bytes"));
        const QString path = documentsDirectory() + QStringLiteral("/poster_") +
                             QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
        // The file must be complete before its path is handed to the share service. From here on
        // the screen is not needed, so the share goes on even if it closes.
        writeFileAtomically(path, png);
        co_await container.read(shareServiceProvider).shareFile(path, renderer.texts().caption);
        Logger::log(QStringLiteral("[Notes][Poster] Share completed"));
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        Logger::log(QStringLiteral("[Notes][Poster] ERROR during poster generation/sharing: ") + error);
        if (progress) {
            progress->finish();
        }
        if (screen) {
            const AppLocalizations &l = AppLocalizations::of(screen);
            SnackBar::post(screen, l.text(QStringLiteral("分享失败: "), QStringLiteral("Share failed: ")) + error);
        }
    }
}

} // namespace pagora
