/*
 * Shows the assistant's information, persona choice and memory as bottom sheets, and carries out
 * what the user picks there. The sheet widgets change no assistant state themselves: a click or a
 * confirmed dialog finishes the enclosing BottomSheet with a short string. The coroutines in
 * MippoInfoSheets at the end create a sheet, wait for that string and then open the next sheet or
 * page, select a persona or clear the memory. The strings are thus a contract between the two
 * halves and must be changed on both sides together. The memory sheets work on a copy of the user
 * memory taken before they open, while the persona comes from a notifier that the information
 * sheet keeps listening to.
 */
#include "screens/home/mippo_info_sheets.h"

#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "assistant/assistant_notifier.h"
#include "theme/app_scope.h"
#include "widgets/app_logo.h"
#include "widgets/chip.h"
#include "widgets/divider.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {
namespace {

// Upper limits for the memory details, applied with mid(0, n): nine keywords give the first six in
// their stored order, and four give all four.
constexpr int kTopicChips = 6;
constexpr int kDifficultyLines = 3;

// Text in a rounded box of the theme's container colour.
class TextBox : public QWidget {
public:
    // The label is the box's only TextLabel, which MippoInfoSheet relies on when it looks the
    // label up with findChild.
    TextBox(const QString &text, QWidget *parent) : QWidget(parent) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 12);
        auto *label = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, this);
        label->setWordWrap(true);
        label->setText(text);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is read from the theme at each paint and not stored, so a repaint is enough
        // to pick up a changed theme.
        painter.setBrush(AppScope::themeOf(this).scheme.surfaceContainerHighest);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A line behind a small dot.
class DotLine : public QWidget {
public:
    DotLine(const QString &text, QWidget *parent) : QWidget(parent) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 2, 0, 2);
        layout->setSpacing(10);
        // Together with the left margin of 4 this keeps x from 4 to 10 free, exactly the width of
        // the dot that paintEvent draws (centre 7, radius 3).
        layout->addSpacing(6);
        auto *label = new TextLabel(TextRole::bodyMedium, ColorRole::onSurface, this);
        label->setWordWrap(true);
        label->setText(text);
        layout->addWidget(label, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppScope::themeOf(this).scheme.primary);
        // The height is the layout's top margin of 2 plus half a line, so the dot stays beside the
        // first line when the text wraps. With a line box of 20 the centre is at y = 12. A change
        // to the margins in the constructor has to be made here too.
        painter.drawEllipse(QPointF(7, 2 + AppScope::themeOf(this).style(TextRole::bodyMedium).lineBox() / 2), 3, 3);
    }
};

// A chip that only shows a text.
Chip *labelChip(const QString &text, QWidget *parent) {
    auto *chip = new Chip(text, parent);
    // Without focus and mouse events the chip can't be tabbed to or clicked, and the pointer's
    // events go to the widget beneath it.
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    return chip;
}

// Falls back to the catalog's default unless the status is present and a persona is really set, so
// callers need no case for a state without one. The result is a reference, and the callers here
// read one field from it at once and don't keep it.
const MippoPersonaProfile &personaOf(const MippoPersonaNotifier &personas) {
    const MippoPersonaState &state = personas.state();
    return state.status == MippoPersonaState::Status::present && state.persona ? *state.persona
                                                                                 : MippoPersonaCatalog::defaultPersona();
}

} // namespace

// ---------------------------------------------------------------------------------------------------

MippoInfoSheet::MippoInfoSheet(const MippoUserMemory &memory, MippoPersonaNotifier &personas, QWidget *parent)
    : QWidget(parent), _personas(personas) {
    // The texts are looked up once, during construction. Of what the sheet shows, only the
    // persona's name is set again later, by _showPersona.
    const AppLocalizations &l = AppLocalizations::of(parent);
    const QString name = l.text(texts::assistantName);
    setAccessibleName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(24, 0, 24, 16);
    header->setSpacing(16);
    header->addWidget(new AppLogo(56, this, AppLogo::Shape::circle));
    auto *names = new QVBoxLayout();
    names->setSpacing(2);
    auto *title = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    title->setText(name);
    _persona = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    // The equal stretches above and below keep the two lines centred beside the logo.
    names->addStretch(1);
    names->addWidget(title);
    names->addWidget(_persona);
    names->addStretch(1);
    header->addLayout(names, 1);
    layout->addLayout(header);

    auto *memoryArea = new QVBoxLayout();
    memoryArea->setContentsMargins(24, 0, 24, 16);
    // Both branches must set _memory, because memoryText() reads it without a check.
    if (!memory.learningFocusSummary.isEmpty()) {
        auto *box = new TextBox(memory.learningFocusSummary, this);
        memoryArea->addWidget(box);
        // findChild searches the box's descendants and gives the TextLabel made in TextBox's
        // constructor. A second label in TextBox would make it uncertain which text memoryText()
        // returns.
        _memory = box->findChild<TextLabel *>();
    } else {
        _memory = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, this);
        _memory->setText(l.text(QStringLiteral("还没有记忆"), QStringLiteral("No memory yet")));
        memoryArea->addWidget(_memory);
    }
    layout->addLayout(memoryArea);
    layout->addWidget(new Divider(this));
    layout->addSpacing(4);

    // Each answer is compared literally in _showInfoSheet. An entry added here without a branch
    // there would close the sheet and do nothing more.
    const struct {
        const char *answer;
        const char *icon;
        QString title;
    } entries[] = {
        {"persona", "favorite_border", l.text(QStringLiteral("选择小渡角色"), QStringLiteral("Select Mippo Role"))},
        {"model", "settings", l.text(QStringLiteral("使用的模型"), QStringLiteral("Model settings"))},
        {"memory", "edit_note", l.text(QStringLiteral("记忆管理"), QStringLiteral("Memory management"))},
    };
    for (const auto &entry : entries) {
        auto *item = new ListEntry(QString::fromLatin1(entry.icon), entry.title, QString(), this);
        item->setTrailingIcon(QStringLiteral("chevron_right"));
        const QString answer = QString::fromLatin1(entry.answer);
        // The handler runs long after the loop and the local array are gone, so it captures its
        // own copy of the answer.
        connect(item, &ListEntry::clicked, this, [this, answer] {
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(answer);
            }
        });
        layout->addWidget(item);
        _entries << item;
    }
    // With this as the context object the connection ends when the sheet is destroyed. The
    // notifier is held by reference and must outlive the sheet.
    connect(&_personas, &NotifierSignals::changed, this, &MippoInfoSheet::_showPersona);
    // The signal reports only later changes, so the first name has to be filled in by hand.
    _showPersona();
}

void MippoInfoSheet::_showPersona() {
    _persona->setText(personaOf(_personas).name);
}

QString MippoInfoSheet::personaName() const {
    return _persona->text();
}

// For an empty summary this is the localized placeholder, not an empty string.
QString MippoInfoSheet::memoryText() const {
    return _memory->text();
}

// ---------------------------------------------------------------------------------------------------

QString MippoPersonaSheet::_personaIcon(const QString &id) {
    if (id == QLatin1String("study_coach")) {
        return QStringLiteral("sports");
    }
    if (id == QLatin1String("calm_reliable")) {
        return QStringLiteral("psychology");
    }
    // Also the icon for an id not named above, so a persona added to the catalog gets a usable
    // entry without a change here.
    return QStringLiteral("favorite_border");
}

MippoPersonaSheet::MippoPersonaSheet(const QString &currentId, QWidget *parent) : QWidget(parent) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    const QString title = l.text(QStringLiteral("选择小渡角色"), QStringLiteral("Select Mippo Role"));
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(24, 0, 24, 12);
    texts->setSpacing(8);
    auto *heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    heading->setText(title);
    texts->addWidget(heading);
    auto *intro = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    intro->setWordWrap(true);
    intro->setText(l.text(QStringLiteral("角色类型由你来选，小渡会在这个角色里逐步更懂你，但不会自动变成另一种风格。"),
                          QStringLiteral("You choose the role type; Mippo will gradually understand you better within "
                                         "that role without automatically switching styles.")));
    texts->addWidget(intro);
    layout->addLayout(texts);
    for (const MippoPersonaProfile &persona : MippoPersonaCatalog::all()) {
        auto *item = new ListEntry(_personaIcon(persona.id), persona.name, persona.description, this);
        // If currentId matches no persona in the catalog, no entry is selected or ticked, and the
        // list still works.
        const bool current = persona.id == currentId;
        item->setSelected(current);
        if (current) {
            item->setTrailingIcon(QStringLiteral("check"));
        }
        const QString id = persona.id;
        // The current persona's entry answers like the others, so choosing it again yields its id
        // and not a dismissal. The id is copied because the loop's reference is gone when the
        // click arrives.
        connect(item, &ListEntry::clicked, this, [this, id] {
            if (BottomSheet *sheet = BottomSheet::of(this)) {
                sheet->finish(id);
            }
        });
        layout->addWidget(item);
        _entries << item;
    }
}

// ---------------------------------------------------------------------------------------------------

QString MemoryDetailSheet::_formatDate(const DateTime &time) {
    // The stored instant is turned into the device's local time, and the pattern is the same in
    // both languages. For example, 0 milliseconds shows as 1970-01-01 08:00 in a zone eight hours
    // ahead of UTC.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

MemoryDetailSheet::MemoryDetailSheet(const MippoUserMemory &memory, QWidget *parent) : QWidget(parent) {
    const AppLocalizations &l = AppLocalizations::of(parent);
    const QString title = l.text(QStringLiteral("记忆详情"), QStringLiteral("Memory Details"));
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(24, 0, 16, 8);
    auto *heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, this);
    heading->setText(title);
    header->addWidget(heading, 1);
    _clear = new KitButton(KitButton::Kind::text, l.text(QStringLiteral("清空记忆"), QStringLiteral("Clear Memory")), this);
    _clear->setIconName(QStringLiteral("delete"));
    _clear->setLabelColor(AppScope::themeOf(parent).scheme.error);
    header->addWidget(_clear);
    layout->addLayout(header);
    // A click handler can't wait for a coroutine, so detach lets the confirmation run on by itself
    // while the handler returns.
    connect(_clear, &KitButton::clicked, this, [this] { detach(_confirmClear()); });

    // The summary alone decides whether there is a memory to show: when it is empty, keywords,
    // difficulties and the update time are left out as well. The header with its clear button is
    // already in the layout by now, so it appears in both cases.
    if (memory.learningFocusSummary.isEmpty()) {
        _empty = l.text(QStringLiteral("暂时还没有记忆，先读几本书、记几条笔记吧。"),
                        QStringLiteral("No memory yet. Start reading and taking notes."));
        auto *empty = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setText(_empty);
        auto *centre = new QVBoxLayout();
        centre->setContentsMargins(24, 0, 24, 0);
        centre->addWidget(empty);
        layout->addStretch(1);
        layout->addLayout(centre);
        layout->addStretch(1);
        // _topics, _difficulties and _updated are not filled on this path.
        return;
    }

    auto *scroll = new QScrollArea(this);
    // The content takes the viewport's width, so long texts wrap instead of being cut off, as
    // there is no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(24, 4, 24, 16);
    column->setSpacing(8);
    column->addWidget(new TextBox(memory.learningFocusSummary, list));
    // Captures locals by reference, so it may only be called inside this constructor. The added 8
    // comes on top of the column's own spacing of 8, leaving 16 above a caption and 8 below it.
    const auto label = [&](const QString &text) {
        auto *caption = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, list);
        caption->setText(text);
        column->addSpacing(8);
        column->addWidget(caption);
    };
    // The caption is added inside the condition, so an empty list leaves no heading without
    // content.
    if (!memory.recentTopicKeywords.isEmpty()) {
        label(l.text(QStringLiteral("最近话题"), QStringLiteral("Recent Topics")));
        auto *chips = new QWidget(list);
        auto *flow = new FlowLayout(chips, 8, 8);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setWrapping(true);
        _topics = memory.recentTopicKeywords.mid(0, kTopicChips);
        // as_const keeps the loop from detaching the implicitly shared list, which would copy it
        // for nothing.
        for (const QString &topic : std::as_const(_topics)) {
            flow->addWidget(labelChip(topic, chips));
        }
        column->addWidget(chips);
    }
    if (!memory.difficultyPatterns.isEmpty()) {
        label(l.text(QStringLiteral("常见难点"), QStringLiteral("Common Difficulties")));
        _difficulties = memory.difficultyPatterns.mid(0, kDifficultyLines);
        for (const QString &pattern : std::as_const(_difficulties)) {
            column->addWidget(new DotLine(pattern, list));
        }
    }
    _updated = l.text(QStringLiteral("上次更新"), QStringLiteral("Last updated")) + QStringLiteral("：") +
               _formatDate(memory.updatedAt);
    auto *updated = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, list);
    updated->setText(_updated);
    column->addSpacing(8);
    column->addWidget(updated);
    // Takes up the spare height, so that short content stays at the top instead of being spread
    // over the sheet.
    column->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on: the sheet's colour shows through
    layout->addWidget(scroll, 1);
}

// Asks first and, on a yes, finishes the sheet with "clear". The memory itself is cleared
// afterwards by _showMemoryDetailSheet, which waits for that answer.
QCoro::Task<> MemoryDetailSheet::_confirmClear() {
    // The sheet can be destroyed while the dialog is open. The guarded pointer turns null then,
    // whereas this would dangle after the wait.
    QPointer<MemoryDetailSheet> self(this);
    const AppLocalizations &l = AppLocalizations::of(this);
    // Named before the wait: GCC 12 can destroy a temporary inside co_await twice.
    const QString title = l.text(QStringLiteral("清空记忆"), QStringLiteral("Clear Memory"));
    const QString message = l.text(QStringLiteral("清空后小渡将忘记你的学习偏好，无法恢复。"),
                                   QStringLiteral("Mippo will forget your learning preferences. This cannot be undone."));
    // The order matters: the answer is compared with an index, where 0 is cancel and 1 is confirm.
    const QList<DialogAction> actions{{l.text(texts::cancel)},
                                      {l.text(texts::confirm)}};
    const int answer = co_await Dialog::show(this, title, message, actions);
    // Anything but the confirm index counts as a no and leaves the sheet open.
    if (answer != 1 || !self) {
        co_return;
    }
    if (BottomSheet *sheet = BottomSheet::of(self)) {
        sheet->finish(QStringLiteral("clear"));
    }
}

// ---------------------------------------------------------------------------------------------------

namespace MippoInfoSheets {
namespace {

// The user memory of the conversation now, or none while it has no value.
std::optional<MippoUserMemory> currentMemory(ProviderContainer &container) {
    // The value may only be read once hasValue() is true. The memory is returned as a copy, so a
    // sheet built from it doesn't depend on the controller's state staying unchanged during the
    // waits that follow.
    const AssistantControllerState &state = container.read(assistantControllerProvider).state();
    if (!state.hasValue()) {
        return std::nullopt;
    }
    return state.value.context.userMemory;
}

} // namespace

QCoro::Task<> _showInfoSheet(QWidget *screen, ProviderContainer &container) {
    const std::optional<MippoUserMemory> memory = currentMemory(container);
    // Without a conversation value no sheet opens at all. That differs from an empty memory, for
    // which the sheet opens with its placeholder.
    if (!memory) {
        co_return;
    }
    // The screen may be destroyed while the sheet is open, so it is used after the wait only
    // through this pointer. The container is a plain reference and has to outlive the whole
    // coroutine.
    QPointer<QWidget> anchor(screen);
    auto *sheet = new MippoInfoSheet(*memory, container.read(mippoPersonaProvider), screen);
    const QVariant answer = co_await BottomSheet::show(screen, sheet);
    if (!anchor) {
        co_return;
    }
    // An answer without a value becomes an empty string here and matches none of the branches, so
    // dismissing the sheet needs no check of its own.
    const QString chosen = answer.toString();
    if (chosen == QLatin1String("persona")) {
        // The follow-up opens from the screen, not from the sheet that gave the answer, and this
        // coroutine ends only when the follow-up does.
        co_await _showPersonaSheet(anchor, container);
    } else if (chosen == QLatin1String("model")) {
        auto *page = new MippoModelSettingsScreen(container);
        co_await Navigator::of(anchor).push(page);
    } else if (chosen == QLatin1String("memory")) {
        // Reads the memory again rather than passing on the copy from above, so changes made while
        // the first sheet was open are shown.
        co_await _showMemoryDetailSheet(anchor, container);
    }
}

QCoro::Task<> _showPersonaSheet(QWidget *screen, ProviderContainer &container) {
    QPointer<QWidget> anchor(screen);
    MippoPersonaNotifier &personas = container.read(mippoPersonaProvider);
    auto *sheet = new MippoPersonaSheet(personaOf(personas).id, screen);
    const QVariant answer = co_await BottomSheet::show(screen, sheet);
    // The validity check is needed here because the answer goes straight on as an id: a dismissed
    // sheet would otherwise select a persona with an empty id.
    if (!anchor || !answer.isValid()) {
        co_return;
    }
    // Choosing the current persona again also refreshes: the Home content is built for it anew.
    personas.selectPersona(answer.toString());
    co_await container.read(assistantControllerProvider).refreshHome();
}

QCoro::Task<> _showMemoryDetailSheet(QWidget *screen, ProviderContainer &container) {
    const std::optional<MippoUserMemory> memory = currentMemory(container);
    if (!memory) {
        co_return;
    }
    QPointer<QWidget> anchor(screen);
    auto *sheet = new MemoryDetailSheet(*memory, screen);
    // A named local, so that no SheetHeight temporary lives inside the co_await expression; see
    // the note in _confirmClear.
    const SheetHeight height{0.6, 0.4, 0.9};
    const QVariant answer = co_await BottomSheet::show(screen, sheet, height);
    // Only the exact answer from _confirmClear clears the memory. A sheet closed in another way,
    // or a screen that has gone meanwhile, leaves it as it is.
    if (anchor && answer.toString() == QLatin1String("clear")) {
        co_await container.read(assistantControllerProvider).clearUserMemory();
    }
}

} // namespace MippoInfoSheets

} // namespace pagora
