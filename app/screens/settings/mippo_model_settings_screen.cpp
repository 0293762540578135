/*
 * Shows the stored model profiles as cards and lets the user add, edit, test, delete and choose
 * among them, with a form in a bottom sheet for editing. The screen draws from the notifier's
 * state: an action awaits a call on the notifier, and the notifier's changed signal leads to
 * _rebuild, which makes the widgets again. Cards and the editor emit requests and expose their
 * widgets; checking the input and calling the notifier is the screen's work. The actions are
 * coroutines that can outlive the widgets they started from, so they hold QPointers and test them
 * after a wait before using a widget. A running connection test locks the controls through
 * _isTesting, which has to be applied again whenever the widgets are remade.
 */
#include "screens/settings/mippo_model_settings_screen.h"

#include "core/app_exception.h"
#include "core/date_time.h"
#include "core/task.h"
#include "core/text.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "assistant/sources/mippo_model_provider.h"
#include "assistant/sources/native_open_ai_compatible_client.h"
#include "theme/app_scope.h"
#include "widgets/app_bar.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/divider.h"
#include "widgets/drop_down.h"
#include "widgets/flow_layout.h"
#include "widgets/input_dialog.h"
#include "widgets/kit_button.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace pagora {
namespace {

// A scroll area as tall as its content wants to be, so that a sheet holding it takes the height it
// needs (the sheet caps it) and scrolls only beyond that.
class FittingScrollArea : public QScrollArea {
public:
    // The content follows the viewport's width, so the form needs no horizontal scrolling. The
    // viewport paints no background of its own and lets the colour behind it show.
    explicit FittingScrollArea(QWidget *parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
    }
    // QScrollArea's own hint is capped at a multiple of the font height, so a long form would ask
    // for too little room. The content's hint is passed on uncapped. Until setWidget has been
    // called there is no content and the base hint has to do.
    QSize sizeHint() const override {
        return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
    }
};

// A whole number, or the fallback when the text is not one.
int64_t readInteger(const QString &text, int64_t fallback) {
    // toLongLong returns 0 for "0" as well as for a failure, so ok decides: "0" gives 0, while an
    // empty text, "4.5" and "45s" give the fallback.
    bool ok = false;
    const qlonglong value = trimUnicode(text).toLongLong(&ok);
    return ok ? value : fallback;
}

// A finite number, or the fallback: "NaN" and the infinities would be stored as JSON null, which the
// next load refuses.
double readDecimal(const QString &text, double fallback) {
    bool ok = false;
    const double value = trimUnicode(text).toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// The usual decimal text of a number: 45, 0.7, 1.0.
QString decimalText(double value) {
    // 15 significant digits bring back the decimal that was typed: 0.7 stays "0.7", where 17
    // digits would show 0.69999999999999996. The format drops a trailing ".0", so 1.0 comes out as
    // "1" and gets it back below. Text with an exponent, such as "1e+20", is left alone, and the
    // finite test keeps "inf" from becoming "inf.0".
    QString text = QString::number(value, 'g', 15);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");
    }
    return text;
}

const AppLocalizations &l10n(const QWidget *view) {
    return AppLocalizations::of(view);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The card of a profile.

MippoModelProfileCard::MippoModelProfileCard(const MippoModelProfile &profile, QWidget *parent)
    : Card(parent), _profile(profile) {
    // The texts are fixed when the card is made. A change of language reaches them because the
    // screen's _rebuild replaces the cards.
    const AppLocalizations &l = l10n(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 12);
    layout->setSpacing(4);
    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    _title = new TextLabel(TextRole::titleMedium, ColorRole::onSurface, this);
    _title->setText(profile.name);
    head->addWidget(_title, 1);
    // The chip is a plain badge here: without focus and transparent to the mouse, it cannot be
    // toggled by the user. For a profile that is not the default, _chip is not assigned.
    if (profile.isDefault) {
        auto *chip = new Chip(l.text(QStringLiteral("默认"), QStringLiteral("Default")), this);
        chip->setChecked(true);
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        _chip = chip;
        head->addWidget(chip, 0, Qt::AlignTop);
    }
    layout->addLayout(head);
    _subtitle = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    _subtitle->setWordWrap(true);
    _subtitle->setText(profile.model + u'\n' + profile.baseUrl);
    layout->addWidget(_subtitle);
    layout->addSpacing(4);

    auto *row = new QWidget(this);
    // The buttons wrap onto further lines when the card is too narrow for one row, which long
    // translated labels make likely.
    auto *flow = new FlowLayout(row, 4, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setWrapping(true);
    // Makes a button whose click is forwarded directly as a signal of the card, so the card
    // decides nothing itself. The button is also kept in _buttons, through which the screen's
    // _applyTesting disables it during a test. It is returned so that a caller can style it, as is
    // done for the delete button.
    const auto add = [&](const QString &zh, const QString &en, void (MippoModelProfileCard::*signal)()) {
        auto *button = new KitButton(KitButton::Kind::text, l.text(zh, en), row);
        flow->addWidget(button);
        connect(button, &KitButton::clicked, this, signal);
        _buttons << button;
        return button;
    };
    // The order of these calls is the order on screen and in _buttons: 0 set default, 1 test, 2
    // edit, 3 delete.
    add(QStringLiteral("设为默认"), QStringLiteral("Set Default"), &MippoModelProfileCard::setDefaultRequested);
    add(QStringLiteral("测试连接"), QStringLiteral("Test Connection"), &MippoModelProfileCard::testRequested);
    add(QStringLiteral("编辑模型档案"), QStringLiteral("Edit Model Profile"), &MippoModelProfileCard::editRequested);
    add(QStringLiteral("删除"), QStringLiteral("Delete"), &MippoModelProfileCard::deleteRequested)
        ->setLabelColor(AppScope::themeOf(parent).scheme.error);
    layout->addWidget(row);
}

QString MippoModelProfileCard::title() const {
    return _title->text();
}

// Two lines as shown: the model, a line break, then the base URL.
QString MippoModelProfileCard::subtitle() const {
    return _subtitle->text();
}

// ---------------------------------------------------------------------------------------------------
// The editor.

MippoModelProfileEditor::MippoModelProfileEditor(const std::optional<MippoModelProfile> &profile, QWidget *parent)
    : QWidget(parent), _profile(profile) {
    const AppLocalizations &l = l10n(parent);
    // Without a profile the form is filled from a default-constructed one, so the fields start
    // with that type's own defaults. _save later makes the same distinction through profile().
    const bool isNew = !profile;
    const MippoModelProfile shown = profile.value_or(MippoModelProfile());
    const QString title = isNew ? l.text(QStringLiteral("新增模型档案"), QStringLiteral("Add Model Profile"))
                                : l.text(QStringLiteral("编辑模型档案"), QStringLiteral("Edit Model Profile"));
    setAccessibleName(title);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _scroll = new FittingScrollArea(this);
    auto *form = new QWidget(_scroll);
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(24, 0, 24, 16);
    layout->setSpacing(6);
    auto *heading = new TextLabel(TextRole::titleLarge, ColorRole::onSurface, form);
    heading->setText(title);
    layout->addWidget(heading);
    layout->addSpacing(10);

    // Adds a caption and an outlined field under it. The caption is a separate widget, so the
    // label is also given to the line edit as its accessible name. A submitted signal from one of
    // these fields asks for a save just as the Save button does.
    const auto field = [&](const QString &label, const QString &text, Qt::InputMethodHints hints = Qt::ImhNone) {
        auto *caption = new TextLabel(TextRole::labelLarge, ColorRole::onSurfaceVariant, form);
        caption->setText(label);
        layout->addWidget(caption);
        auto *edit = new TextField(TextField::Look::outlined, form);
        edit->setText(text);
        edit->lineEdit()->setAccessibleName(label);
        if (hints != Qt::ImhNone) {
            edit->lineEdit()->setInputMethodHints(hints);
        }
        layout->addWidget(edit);
        layout->addSpacing(8);
        connect(edit, &TextField::submitted, this, &MippoModelProfileEditor::saveRequested);
        return edit;
    };
    _name = field(l.text(QStringLiteral("档案名称"), QStringLiteral("Profile Name")), shown.name);
    _baseUrl = field(QStringLiteral("Base URL"), shown.baseUrl, Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // The stored key is never shown: the field starts empty, also when editing.
    _apiKey = field(QStringLiteral("API Key"), QString());
    _apiKey->setPassword(true);
    // Hidden and sensitive: input methods neither predict, learn nor change what is typed.
    _apiKey->lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                             Qt::ImhNoAutoUppercase);
    // An empty key means two things, and the placeholder tells which: for a new profile _save
    // refuses it, while for an existing one it means that no new key is handed over.
    _apiKey->setPlaceholderText(
        isNew ? l.text(QStringLiteral("请输入可用的 API Key"), QStringLiteral("Enter a valid API key"))
              : l.text(QStringLiteral("如需更新 API Key，请重新输入"),
                       QStringLiteral("Re-enter only when you want to update the API key")));
    _apiKey->lineEdit()->setAccessibleName(QStringLiteral("API Key"));
    _model = field(l.text(QStringLiteral("模型名称"), QStringLiteral("Model")), shown.model, Qt::ImhNoAutoUppercase);
    _path = field(l.text(QStringLiteral("请求路径"), QStringLiteral("Request Path")), shown.path,
                  Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // Plain fields with numeric hints: text that is not a number falls back to the default on save.
    _timeout = field(l.text(QStringLiteral("超时（秒）"), QStringLiteral("Timeout (seconds)")),
                     QString::number(shown.timeoutSeconds), Qt::ImhDigitsOnly);
    // decimalText and readDecimal form a pair: what is written here is read back unchanged by
    // _save when the user leaves the field alone.
    _temperature = field(QStringLiteral("Temperature"), decimalText(shown.temperature), Qt::ImhFormattedNumbersOnly);
    _topP = field(QStringLiteral("Top P"), decimalText(shown.topP), Qt::ImhFormattedNumbersOnly);

    // Adds a caption with a switch at the right end. The caption is a label of its own, so the
    // switch needs the text as its accessible name.
    const auto switchRow = [&](const QString &label, bool on) {
        auto *row = new QHBoxLayout();
        auto *caption = new TextLabel(TextRole::bodyLarge, ColorRole::onSurface, form);
        caption->setText(label);
        row->addWidget(caption, 1);
        auto *control = new Switch(form);
        control->setAccessibleName(label);
        control->setChecked(on);
        row->addWidget(control, 0, Qt::AlignVCenter);
        layout->addLayout(row);
        return control;
    };
    _streaming = switchRow(l.text(QStringLiteral("启用流式输出"), QStringLiteral("Enable Streaming")),
                           shown.supportsStreaming);
    _reasoning = switchRow(l.text(QStringLiteral("启用思考模式"), QStringLiteral("Enable Reasoning")),
                           shown.enableReasoning);
    layout->addSpacing(8);
    const QString depthLabel = l.text(QStringLiteral("思考深度"), QStringLiteral("Reasoning Depth"));
    auto *depthCaption = new TextLabel(TextRole::labelLarge, ColorRole::onSurfaceVariant, form);
    depthCaption->setText(depthLabel);
    layout->addWidget(depthCaption);
    // The second string of a pair is the value that _save puts into reasoningEffort, the first is
    // just its translated label. Changing a value would leave profiles stored with the old one
    // without a matching entry, while labels can be changed freely.
    _depth = new DropDown(depthLabel,
                          {{l.text(QStringLiteral("极低"), QStringLiteral("Minimal")), QStringLiteral("minimal")},
                           {l.text(QStringLiteral("低"), QStringLiteral("Low")), QStringLiteral("low")},
                           {l.text(QStringLiteral("中"), QStringLiteral("Medium")), QStringLiteral("medium")},
                           {l.text(QStringLiteral("高"), QStringLiteral("High")), QStringLiteral("high")}},
                          form);
    _depth->setValue(shown.reasoningEffort);
    layout->addWidget(_depth);
    _scroll->setWidget(form);
    form->setAutoFillBackground(false); // setWidget turned it on: the sheet's colour shows through
    outer->addWidget(_scroll, 1);

    // The buttons are in the outer layout, below the scroll area, so they stay in view however far
    // the form is scrolled.
    auto *foot = new QHBoxLayout();
    foot->setContentsMargins(24, 12, 24, 0);
    foot->setSpacing(8);
    foot->addStretch(1);
    _cancel = new KitButton(KitButton::Kind::text, l.text(texts::cancel), this);
    _save = new KitButton(KitButton::Kind::filled, l.text(QStringLiteral("保存"), QStringLiteral("Save")), this);
    foot->addWidget(_cancel);
    foot->addWidget(_save);
    outer->addLayout(foot);
    // The sheet is looked up at the click because the editor is constructed before it is placed in
    // one. The false given here is the answer _openProfileEditor is waiting for.
    connect(_cancel, &KitButton::clicked, this, [this] {
        if (BottomSheet *sheet = BottomSheet::of(this)) {
            sheet->finish(false);
        }
    });
    connect(_save, &KitButton::clicked, this, &MippoModelProfileEditor::saveRequested);
    // This signal reports focus changes of the whole application, so _keepVisible has to sort out
    // those outside the form. Passing this as the context ends the connection together with the
    // editor.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { _keepVisible(now); });
}

// Scrolls the form to the widget that has just received the focus, for example when the user tabs
// to a field below the visible part. The focused widget is null when the application loses the
// focus; that case, and widgets outside the form such as the Save button, change nothing.
void MippoModelProfileEditor::_keepVisible(QWidget *focused) {
    if (focused && _scroll->widget() && _scroll->widget()->isAncestorOf(focused)) {
        QWidget *shown = focused;
        // A field's line edit sits inside the field; the whole field (and its caption's gap) stays in view.
        if (auto *field = qobject_cast<TextField *>(focused->parentWidget())) {
            shown = field;
        }
        _scroll->ensureWidgetVisible(shown, 16, 16);
    }
}

// ---------------------------------------------------------------------------------------------------
// The screen.

MippoModelSettingsScreen::MippoModelSettingsScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _notifier(container.read(mippoModelProvider)), _store(container.read(mippoModelStoreProvider)) {
    // Lets the screen itself take the keyboard focus, without which keyPressEvent would not get
    // Escape while no child has the focus.
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _appBar = new AppBar(this);
    layout->addWidget(_appBar);
    connect(_appBar, &AppBar::backRequested, this, [this] { Navigator::of(this).pop(this); });
    // The space below the bar has two alternative occupants: _centre for the busy indicator or an
    // error, _scroll for the list. _rebuild shows one and hides the other. The layout created on
    // the next line is installed by its parent argument, and _rebuild finds it again through
    // layout().
    _centre = new QWidget(this);
    new QVBoxLayout(_centre);
    layout->addWidget(_centre);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // The list keeps a readable width on a wide window, centred.
    auto *content = new QWidget(_scroll);
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    _column = new QWidget(content);
    // A column at its maximum width is centred in what is left: in a viewport 1240 wide, 200
    // remain on either side.
    _column->setMaximumWidth(840);
    centring->addWidget(_column, 1);
    _list = new QVBoxLayout(_column);
    _list->setContentsMargins(0, 8, 0, 24);
    _list->setSpacing(0);
    _scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on: the page's colour shows through
    layout->addWidget(_scroll, 1);
    // A change is not patched into the existing widgets; it makes the list anew. The signal brings
    // later states, so the current one needs the direct call below.
    connect(&_notifier, &NotifierSignals::changed, this, &MippoModelSettingsScreen::_rebuild);
    _rebuild();
}

// The two numbers are joined as text, not added: 1700000000000000 and 42 give
// "170000000000000042". The random part runs from 0 to 9998, since bounded() excludes its limit,
// and helps to tell apart ids made in the same microsecond, such as the two that _save asks for in
// a row.
QString MippoModelSettingsScreen::_generateProfileId() {
    return QString::number(DateTime::now().microsecondsSinceEpoch()) +
           QString::number(QRandomGenerator::global()->bounded(9999));
}

void MippoModelSettingsScreen::_rebuild() {
    const AppLocalizations &l = l10n(this);
    // Remembered so that showEvent can tell whether the texts were built in another language.
    _builtInZh = l.isZh();
    _appBar->setTitle(l.text(QStringLiteral("小渡模型"), QStringLiteral("Mippo Models")));
    _appBar->showBackButton(l.text(texts::readerBack));

    // Everything below the bar is made again from the state; widgets that may be running a slot
    // (a card's button) go later.
    while (QLayoutItem *item = _list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater leaves the widget alive until control is back in the event loop. Hidden
            // at once, it does not show beside its replacement in the meantime.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item but not the widget in it, so the two are disposed of
        // separately. Spacings and stretches have no widget and end here.
        delete item;
    }
    QLayout *centre = _centre->layout();
    while (QLayoutItem *item = centre->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    // These point at widgets that are about to be deleted. In the loading and error states they
    // stay null or empty, which is why _applyTesting and _setCustomModelEnabled test _switch
    // before using it.
    _cards.clear();
    _switch = nullptr;
    _defaultEntry = nullptr;
    _addEntry = nullptr;
    _message = nullptr;

    const MippoModelState &state = _notifier.state();
    // Without a configuration there is either a busy indicator or the error text, held in the
    // middle by a stretch above and below. The early return also keeps the dereference of
    // state.config further down from running in these states.
    if (state.status != MippoModelState::Status::present) {
        _scroll->hide();
        _centre->show();
        // _centre was added to the page without a stretch, so it needs an expanding policy to fill
        // the space that the hidden scroll area gives up.
        _centre->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        static_cast<QVBoxLayout *>(centre)->addStretch(1);
        if (state.status == MippoModelState::Status::loading) {
            centre->addWidget(new BusyIndicator(32, _centre));
            centre->setAlignment(Qt::AlignHCenter);
        } else {
            _message = new TextLabel(TextRole::bodyLarge, ColorRole::onSurfaceVariant, _centre);
            _message->setWordWrap(true);
            _message->setAlignment(Qt::AlignCenter);
            _message->setText(state.error);
            centre->addWidget(_message);
        }
        static_cast<QVBoxLayout *>(centre)->addStretch(1);
        return;
    }
    _centre->hide();
    _scroll->show();
    QWidget *content = _column;
    // A status of present is taken to mean that config is set. The reference points into the
    // notifier's state and serves for this one pass; the slots connected below must not capture
    // it, because the state may have changed by the time they run.
    const MippoModelConfigState &config = *state.config;

    auto *switchRow = new QWidget(content);
    auto *rowLayout = new QHBoxLayout(switchRow);
    rowLayout->setContentsMargins(24, 8, 16, 8);
    auto *captions = new QVBoxLayout();
    captions->setSpacing(2);
    const QString switchTitle = l.text(QStringLiteral("启用自定义模型"), QStringLiteral("Use Custom Model"));
    auto *title = new TextLabel(TextRole::bodyLarge, ColorRole::onSurface, switchRow);
    title->setText(switchTitle);
    auto *subtitle = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, switchRow);
    subtitle->setWordWrap(true);
    subtitle->setText(l.text(QStringLiteral("原生端优先直连你配置的模型服务，不依赖书帆后端"),
                             QStringLiteral("On native platforms, Mippo connects to your configured model service "
                                            "directly instead of Pagora's backend")));
    captions->addWidget(title);
    captions->addWidget(subtitle);
    rowLayout->addLayout(captions, 1);
    _switch = new Switch(switchRow);
    _switch->setAccessibleName(switchTitle);
    _switch->setChecked(config.customModelEnabled);
    rowLayout->addWidget(_switch, 0, Qt::AlignVCenter);
    // A slot cannot await, so the coroutine is started and detached. It puts the switch back
    // itself if the change does not go through.
    connect(_switch, &Switch::clicked, this, [this](bool on) { detach(_setCustomModelEnabled(on)); });
    _list->addWidget(switchRow);

    // This entry just informs: no click is connected to it, and the default is changed on the
    // cards. Without a default profile it says so instead of showing a name.
    const std::optional<MippoModelProfile> fallback = config.defaultProfile();
    _defaultEntry = new ListEntry(QStringLiteral("check"),
                                  l.text(QStringLiteral("当前默认模型"), QStringLiteral("Current Default Model")),
                                  fallback ? fallback->name : l.text(QStringLiteral("未配置"), QStringLiteral("Not configured")),
                                  content);
    _list->addWidget(_defaultEntry);
    _addEntry = new ListEntry(QStringLiteral("add"), l.text(QStringLiteral("新增模型档案"), QStringLiteral("Add Model Profile")),
                              QString(), content);
    connect(_addEntry, &ListEntry::clicked, this, [this] {
        // The editor's answer is of no use here, since _openProfileEditor shows the message
        // itself; the continuation drops the bool.
        detach(_openProfileEditor(std::nullopt).then([](bool) {}));
    });
    _list->addWidget(_addEntry);
    _list->addSpacing(8);
    _list->addWidget(new Divider(content));
    _list->addSpacing(8);

    if (config.profiles.empty()) {
        auto *holder = new QWidget(content);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(24, 8, 24, 8);
        _message = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, holder);
        _message->setWordWrap(true);
        _message->setText(l.text(QStringLiteral("还没有模型档案。先新增一个，再让小渡使用你的模型。"),
                                 QStringLiteral("No model profiles yet. Add one first to let Mippo use your model.")));
        holderLayout->addWidget(_message);
        _list->addWidget(holder);
    }
    for (const MippoModelProfile &profile : config.profiles) {
        auto *holder = new QWidget(content);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(16, 6, 16, 6);
        auto *card = new MippoModelProfileCard(profile, holder);
        holderLayout->addWidget(card);
        _list->addWidget(holder);
        _cards << card;
        // The slots capture the profile by value, and the coroutines take it by value too. A
        // rebuild may delete this card and the state may be replaced while a dialog is open, yet
        // the action keeps the profile it was started for.
        connect(card, &MippoModelProfileCard::setDefaultRequested, this,
                [this, profile] { detach(_setDefaultProfile(profile)); });
        connect(card, &MippoModelProfileCard::testRequested, this, [this, profile] { detach(_testProfile(profile)); });
        connect(card, &MippoModelProfileCard::editRequested, this,
                [this, profile] { detach(_openProfileEditor(profile).then([](bool) {})); });
        connect(card, &MippoModelProfileCard::deleteRequested, this, [this, profile] { detach(_deleteProfile(profile)); });
    }
    _list->addStretch(1);
    // The new controls know nothing of a running test. If the rebuild happens during one, this
    // locks them again.
    _applyTesting();
}

// Brings the controls in line with _isTesting. It is called when a test starts and ends and after
// the list was rebuilt, and it works on the widgets present at that moment. The null tests cover
// the loading and error states, in which there is neither a switch nor an add entry.
void MippoModelSettingsScreen::_applyTesting() {
    if (_switch) {
        _switch->setEnabled(!_isTesting);
    }
    if (_addEntry) {
        _addEntry->setEnabled(!_isTesting);
    }
    for (MippoModelProfileCard *card : std::as_const(_cards)) {
        for (KitButton *button : card->buttons()) {
            button->setEnabled(!_isTesting);
        }
    }
}

void MippoModelSettingsScreen::_showSnackBar(const QString &message) {
    SnackBar::post(this, message);
}

QCoro::Task<> MippoModelSettingsScreen::_setCustomModelEnabled(bool enabled) {
    QPointer<MippoModelSettingsScreen> self(this);
    // The switch always ends showing the stored value: a refused or failed change moves it back.
    struct ShowStored {
        QPointer<MippoModelSettingsScreen> screen;
        ~ShowStored() {
            // The switch is looked up now and not remembered from the click: the change may have
            // caused a rebuild, and the switch the user pressed is then on its way to deletion. A
            // missing configuration counts as off.
            if (screen && screen->_switch) {
                const MippoModelState &state = screen->_notifier.state();
                screen->_switch->setChecked(state.config && state.config->customModelEnabled);
            }
        }
    } showStored{self};
    const MippoModelState &state = _notifier.state();
    const bool hasDefault = state.config && state.config->defaultProfile();
    // Switching on needs a default profile to work with; switching off is let through without one.
    // showStored already exists at this point, so the refusal also moves the switch back.
    if (enabled && !hasDefault) {
        _showSnackBar(l10n(this).text(QStringLiteral("请先创建并保存一个模型档案"),
                                      QStringLiteral("Create and save a model profile first")));
        co_return;
    }
    MippoModelNotifier &notifier = _notifier;
    co_await notifier.setCustomModelEnabled(enabled);
}

// Opens the form in a sheet and waits until the sheet has closed; the result is true when a
// profile was saved. Saving runs beside this wait: saveRequested starts _save, and _save finishes
// the sheet with true, which resumes this coroutine. A failed save leaves the sheet open, so the
// user can try again.
QCoro::Task<bool> MippoModelSettingsScreen::_openProfileEditor(std::optional<MippoModelProfile> profile) {
    auto *editor = new MippoModelProfileEditor(profile, this);
    QPointer<MippoModelProfileEditor> guard(editor);
    connect(editor, &MippoModelProfileEditor::saveRequested, this, [this, guard] { detach(_save(guard)); });
    QPointer<MippoModelSettingsScreen> self(this);
    // The task is kept instead of being awaited at once. Awaiting it here would hold the coroutine
    // until the sheet has closed, too late to put the focus into the name field.
    auto shown = BottomSheet::show(this, editor);
    if (guard) {
        guard->nameField()->setFocus(Qt::OtherFocusReason);
    }
    const QVariant answer = co_await std::move(shown);
    if (guard) {
        // The closing sheet fades out for a moment: the key it was given goes now.
        guard->apiKeyField()->setText(QString());
    }
    // An answer without a value counts as not saved, the same as Cancel.
    const bool saved = answer.isValid() && answer.toBool();
    if (saved && self) {
        self->_showSnackBar(l10n(self).text(QStringLiteral("模型档案已保存"), QStringLiteral("Model profile saved")));
    }
    co_return saved;
}

// Checks the form, builds the profile, writes it and closes the sheet with true. The editor comes
// as a QPointer because the sheet may go away before or during the write.
QCoro::Task<> MippoModelSettingsScreen::_save(QPointer<MippoModelProfileEditor> editor) {
    // One save at a time: each new profile takes a fresh id, so a second click would store a copy.
    if (!editor || editor->isSaving()) {
        co_return;
    }
    const QString name = trimUnicode(editor->nameField()->text());
    const QString baseUrl = trimUnicode(editor->baseUrlField()->text());
    const QString model = trimUnicode(editor->modelField()->text());
    const QString apiKey = trimUnicode(editor->apiKeyField()->text());
    // The profile the editor was opened with, or nothing for a new one. It decides below whether a
    // key is required and whether new ids are made.
    const std::optional<MippoModelProfile> existing = editor->profile();
    // The key is required just for a new profile. Path and numbers are not checked here: the path
    // is taken as typed apart from trimming, and numbers have fallbacks.
    if (name.isEmpty() || baseUrl.isEmpty() || model.isEmpty() || (!existing && apiKey.isEmpty())) {
        _showSnackBar(l10n(this).text(QStringLiteral("请完整填写必填项"), QStringLiteral("Please fill in all required fields")));
        co_return;
    }
    MippoModelProfile profile;
    // An existing profile is the starting point for its own update, so values that the form does
    // not offer, such as its id, are carried over.
    if (existing) {
        profile = *existing;
    } else {
        // Two separate ids: one for the profile, one as the reference to its key. The key itself
        // is not put into the profile but handed to saveProfile beside it.
        const QString id = _generateProfileId();
        const QString apiKeyRef = _generateProfileId();
        const MippoModelState &state = _notifier.state();
        // True for a missing configuration as well as for an empty list of profiles.
        const bool first = !state.config || state.config->profiles.empty();
        profile = MippoModelProfile::create(id, name, baseUrl, model, apiKeyRef, first);
    }
    MippoModelProfile::Changes changes;
    changes.name = name;
    changes.baseUrl = baseUrl;
    changes.model = model;
    changes.path = trimUnicode(editor->pathField()->text());
    changes.supportsStreaming = editor->streamingSwitch()->isChecked();
    changes.enableReasoning = editor->reasoningSwitch()->isChecked();
    changes.reasoningEffort = editor->reasoningDepth()->value();
    // The fallbacks are fixed values, not the profile's earlier ones: a timeout of 60 that the
    // user clears is saved as 45, and " 90 " is saved as 90.
    changes.timeoutSeconds = readInteger(editor->timeoutField()->text(), 45);
    changes.temperature = readDecimal(editor->temperatureField()->text(), 0.7);
    changes.topP = readDecimal(editor->topPField()->text(), 1.0);
    const MippoModelProfile saved = profile.copyWith(changes);
    // An empty field becomes no value instead of an empty string, so that saveProfile can tell "no
    // new key" from a key. This happens just when editing, since a new profile without a key was
    // turned away above.
    const std::optional<QString> key = apiKey.isEmpty() ? std::nullopt : std::optional<QString>(apiKey);

    editor->setSaving(true);
    struct Release {
        QPointer<MippoModelProfileEditor> editor;
        // Runs on success and when the write throws, so a failed save does not leave the editor
        // locked against the next try. The editor may have been closed during the write, hence the
        // test.
        ~Release() {
            if (editor) {
                editor->setSaving(false);
            }
        }
    } release{editor};
    // A failed write passes on (reported, not shown): the editor stays open with its values.
    co_await _notifier.saveProfile(saved, key);
    // After the wait nothing of the screen is used, just the editor, so one QPointer is enough. If
    // the sheet was closed during the write there is nothing left to finish.
    if (editor) {
        if (BottomSheet *sheet = BottomSheet::of(editor)) {
            sheet->finish(true);
        }
    }
}

QCoro::Task<> MippoModelSettingsScreen::_setDefaultProfile(MippoModelProfile profile) {
    QPointer<MippoModelSettingsScreen> self(this);
    // If this throws, the message below is skipped, so the user is not told of a change that
    // failed.
    co_await _notifier.setDefaultProfile(profile.id);
    if (self) {
        self->_showSnackBar(l10n(self).text(QStringLiteral("模型档案已保存"), QStringLiteral("Model profile saved")));
    }
}

QCoro::Task<> MippoModelSettingsScreen::_deleteProfile(MippoModelProfile profile) {
    QPointer<MippoModelSettingsScreen> self(this);
    const AppLocalizations &l = l10n(this);
    const QString message = l.text(QStringLiteral("确定删除模型档案「") + profile.name + QStringLiteral("」吗？"),
                                   QStringLiteral("Delete model profile \"") + profile.name + QStringLiteral("\"?"));
    // Named before the wait: GCC 12 can destroy a temporary inside co_await twice.
    const QString title = l.text(QStringLiteral("删除模型档案"), QStringLiteral("Delete Model Profile"));
    // The answer is the index in this list: 0 cancels, 1 deletes. The comparison with 1 below
    // depends on this order, and other answers leave the profile alone.
    const QList<DialogAction> actions{{l.text(texts::cancel)},
                                      {l.text(QStringLiteral("删除"), QStringLiteral("Delete")), false, true}};
    const int answer = co_await Dialog::show(this, title, message, actions);
    if (answer != 1 || !self) {
        co_return;
    }
    // Reached after the user confirmed and with the screen still there. The next wait can outlast
    // the screen, so self is tested once more before the message.
    MippoModelNotifier &notifier = self->_notifier;
    co_await notifier.deleteProfile(profile.id);
    if (self) {
        self->_showSnackBar(l10n(self).text(QStringLiteral("模型档案已删除"), QStringLiteral("Model profile deleted")));
    }
}

// Asks for a key when none could be read. Cancelling gives no value, confirming gives the trimmed
// text, which may be empty; _testProfile treats both as having no key. What is typed goes to that
// one test and is not handed to the store here.
QCoro::Task<std::optional<QString>> MippoModelSettingsScreen::_promptApiKeyForTest() {
    const AppLocalizations &l = l10n(this);
    InputDialogOptions options;
    options.title = l.text(QStringLiteral("测试连接"), QStringLiteral("Test Connection"));
    options.hint = l.text(QStringLiteral("如需更新 API Key，请重新输入"),
                          QStringLiteral("Re-enter only when you want to update the API key"));
    options.password = true;
    // As locals of the coroutine these strings live through the whole wait, however the dialog
    // holds on to them.
    const QString cancel = l.text(texts::cancel);
    const QString confirm = l.text(texts::confirm);
    const QString empty;
    const std::optional<QString> typed = co_await InputDialog::show(this, empty, cancel, confirm, options);
    if (!typed) {
        co_return std::nullopt;
    }
    co_return trimUnicode(*typed);
}

// Claims the test, reads the stored key, asks the user if there is none, runs the request and
// reports the result. After each wait on the way self is tested, since the user may have left the
// page.
QCoro::Task<> MippoModelSettingsScreen::_testProfile(MippoModelProfile profile) {
    // One test at a time, claimed before the key is read: a second click while the key is read or
    // asked for would start another request.
    if (_isTesting) {
        co_return;
    }
    _isTesting = true;
    _applyTesting();
    QPointer<MippoModelSettingsScreen> self(this);
    // Taken before the first wait, so the request below does not have to reach the notifier
    // through the screen.
    MippoModelNotifier &notifier = _notifier;
    struct Release {
        QPointer<MippoModelSettingsScreen> screen;
        ~Release() {
            // Lifts the lock on every way out: no key, a failed request or success. _applyTesting
            // reaches the current cards, which may not be those the test began with if the list
            // was rebuilt meanwhile.
            if (screen) {
                screen->_isTesting = false;
                screen->_applyTesting();
            }
        }
    } release{self};

    std::optional<QString> key;
    try {
        key = co_await _store.readApiKey(profile);
    } catch (const std::exception &) {
        // A keyring that cannot be reached: the user may still type a key for this test.
        key.reset();
    }
    if (!self) {
        co_return;
    }
    // The prompt comes after the try block because co_await is not allowed inside a handler. This
    // way a failed read, a missing key and a blank one all lead to the same question.
    if (!key || trimUnicode(*key).isEmpty()) {
        key = co_await self->_promptApiKeyForTest();
        if (!self) {
            co_return;
        }
    }
    const AppLocalizations &l = l10n(self);
    // Still without a key: the prompt was cancelled or confirmed with nothing but blanks. No
    // request is made then.
    if (!key || trimUnicode(*key).isEmpty()) {
        self->_showSnackBar(l.text(QStringLiteral("请提供可用的 API Key"), QStringLiteral("Please provide a valid API key")));
        co_return;
    }
    // Success and failure both end as a text shown in one place below. A std::exception from the
    // request becomes a message and does not leave the coroutine. A latency of 120 gives
    // "Connection successful in 120 ms".
    QString message;
    try {
        const NativeLlmConnectionResult result = co_await notifier.testProfile(profile, *key);
        message = l.text(QStringLiteral("连接成功，耗时 %1 ms"), QStringLiteral("Connection successful in %1 ms"))
                      .arg(result.latencyMs);
    } catch (const std::exception &e) {
        message = l.text(QStringLiteral("连接失败："), QStringLiteral("Connection failed: ")) +
                  modelRequestFailureText(l, e, modelServiceFailureOf(e));
    }
    if (self) {
        self->_showSnackBar(message);
    }
}

// The screen paints the page colour itself; the scroll area's viewport and content have their own
// filling turned off so that it shows through.
void MippoModelSettingsScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), AppScope::themeOf(this).pageBackground);
}

// Escape closes the page like the back button. Returning without the base class keeps the event
// accepted; QWidget's handler would ignore it and pass it on to the parent, which might react to
// the same key. Other keys take that normal way.
void MippoModelSettingsScreen::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        Navigator::of(this).pop(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MippoModelSettingsScreen::showEvent(QShowEvent *event) {
    // Made before it was pushed into the application view: shown in the view's language.
    if (l10n(this).isZh() != _builtInZh) {
        _rebuild();
    }
    QWidget::showEvent(event);
}

// The texts are set while the widgets are built, so a new language means building them again. A
// running test is not disturbed: its lock is applied again at the end of _rebuild.
void MippoModelSettingsScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        _rebuild();
    }
    QWidget::changeEvent(event);
}

} // namespace pagora
