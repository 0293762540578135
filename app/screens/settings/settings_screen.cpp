/*
 * Shows the settings tab as cards of entries and turns their clicks into pages, sheets, dialogs
 * and data flows. The constructor builds the widgets mostly without texts and connects them;
 * _refresh() then fills them from the providers and the flow's state, and runs again when one of
 * these signals a change. The flow does the work on the data and puts its questions through Host,
 * which answers with overlays over the screen. Longer actions are coroutines started with
 * detach(), so a click handler returns without waiting for the user.
 */
#include "screens/settings/settings_screen.h"

#include "assistant/sources/mippo_model_provider.h"
#include "build_config.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/app_theme_provider.h"
#include "providers/locale_provider.h"
#include "providers/refresh_signals.h"
#include "providers/shelf_import_activity_provider.h"
#include "repositories/data_repository_provider.h"
#include "screens/settings/account_security_sheet.h"
#include "screens/settings/auto_scan_settings_screen.h"
#include "screens/settings/controller/settings_data_flow.h"
#include "screens/settings/feedback_screen.h"
#include "screens/settings/mippo_model_settings_screen.h"
#include "screens/settings/settings_dialogs.h"
#include "screens/settings/settings_page.h"
#include "screens/settings/theme_style_screen.h"
#include "services/auth_notifier.h"
#include "theme/app_scope.h"
#include "utils/logger.h"
#include "widgets/card.h"
#include "widgets/divider.h"
#include "widgets/file_dialog_picker.h"
#include "widgets/input_dialog.h"
#include "widgets/list_entry.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/pagora_pressable.h"
#include "widgets/share_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_label.h"
#include "providers/assistant_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pagora {

// Answers the data flows' dialogs with the screen's overlays.
class SettingsScreen::Host final : public SettingsDataHost {
public:
    explicit Host(SettingsScreen *screen) : _screen(screen) {}

    bool isShown() const override { return _screen != nullptr; }
    bool isZh() const override { return AppLocalizations::of(_screen).isZh(); }
    void showMessage(const QString &text, std::optional<int> durationMs) override {
        if (_screen) {
            _screen->_showMessage(text, durationMs);
        }
    }
    QCoro::Task<std::optional<std::optional<QString>>> askBackupPassword() override {
        return BackupPasswordForm::ask(_screen);
    }
    // Keeps at most one progress dialog. After `exporting`, a call with `none` finishes that
    // dialog and opens no other, while `restoring` finishes it and opens a new one with its own
    // texts.
    void setProgress(SettingsProgress progress) override {
        // The same dialog again stays as it is (a restore that waited for an import goes on under it).
        if (_progress && progress == _shown) {
            return;
        }
        _shown = progress;
        if (_progress) {
            // The old dialog goes before a new one opens, and the cleared pointer keeps a later
            // call from finishing it a second time.
            _progress->finish();
            _progress = nullptr;
        }
        if (progress == SettingsProgress::none || !_screen) {
            return;
        }
        const AppLocalizations &l = AppLocalizations::of(_screen);
        // Both texts stay empty for a kind other than exporting and restoring, which leaves the
        // spinner alone.
        QString title;
        QString text;
        if (progress == SettingsProgress::exporting) {
            title = l.text(QStringLiteral("正在导出备份"), QStringLiteral("Exporting backup"));
            text = l.text(QStringLiteral("书籍较多时请耐心等待，请勿关闭应用..."),
                          QStringLiteral("Please wait, do not close the app..."));
        } else if (progress == SettingsProgress::restoring) {
            title = l.text(QStringLiteral("正在恢复数据"), QStringLiteral("Restoring data"));
            text = l.text(QStringLiteral("正在解密并还原数据，请勿关闭应用..."),
                          QStringLiteral("Decrypting and restoring, do not close the app..."));
        }
        // The dialog is not awaited: its pointer is kept so that a later setProgress() can finish
        // it while the flow goes on working.
        _progress = Dialog::showBlocking(_screen, new ProgressDialogContent(title, text, _screen));
    }
    QCoro::Task<bool> showExportSuccess(QString fileName) override {
        return showExportSuccessSheet(_screen, fileName);
    }
    // `wrongPassword` changes just the title and the message; the hint, the buttons and the
    // password mode are the same for a first and a repeated question.
    QCoro::Task<std::optional<QString>> promptRestorePassword(bool wrongPassword) override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        InputDialogOptions options;
        options.title = wrongPassword ? l.text(QStringLiteral("输入的密码不正确，请重新输入"),
                                               QStringLiteral("The password is incorrect. Please re-enter:"))
                                      : l.text(QStringLiteral("输入密码"), QStringLiteral("Enter Password"));
        options.message =
            wrongPassword
                ? l.text(QStringLiteral("输入的密码不正确，请重新输入："),
                         QStringLiteral("The password is incorrect. Please re-enter:"))
                : l.text(QStringLiteral("此备份文件已加密，请输入密码以解密："),
                         QStringLiteral("This backup is encrypted. Enter the password to decrypt:"));
        options.hint = l.text(QStringLiteral("输入密码"), QStringLiteral("Enter Password"));
        options.password = true;
        return InputDialog::show(_screen, QString(), l.text(texts::cancel),
                                 l.text(texts::confirm), options);
    }
    QCoro::Task<bool> confirmClear(bool books) override {
        const AppLocalizations &l = AppLocalizations::of(_screen);
        const QString message =
            books ? l.text(QStringLiteral("确定要清除全部书籍吗？此操作不可撤销，但不会自动删除已经导入到应用"
                                          "沙盒中的本地文件。"),
                           QStringLiteral(
                               "Are you sure to clear all books? This cannot be undone. Local files in the "
                               "app sandbox will not be deleted."))
                  : l.text(QStringLiteral("确定要清除全部笔记吗？此操作不可撤销。"),
                           QStringLiteral("Are you sure to clear all notes? This cannot be undone."));
        // The order matters: the dialog answers with an action's index, so cancel is 0 and clear
        // is 1.
        const QList<DialogAction> actions{
            {l.text(texts::cancel)},
            {l.text(QStringLiteral("确定清除"), QStringLiteral("Confirm Clear")), false, true}};
        const int chosen = co_await Dialog::show(
            _screen, l.text(QStringLiteral("危险操作"), QStringLiteral("Dangerous Operation")), message,
            actions);
        // Index 1 alone confirms. Any other answer leaves the data as it is.
        co_return chosen == 1;
    }
    QCoro::Task<std::optional<QString>> chooseLogFile(QList<LogFileEntry> files) override {
        return chooseLogFileSheet(_screen, std::move(files));
    }
    QCoro::Task<> showLogViewer(QString name, QString text) override {
        auto *page = new LogViewerPage(name, text, _screen);
        // The page knows nothing of the flow and just signals the wish to copy. Connected before
        // the push, so the signal has its receiver when the page appears.
        QObject::connect(page, &LogViewerPage::copyRequested, _screen->_flow, &SettingsDataFlow::copyLog);
        co_await Navigator::of(_screen).push(page);
    }

private:
    // A guarded pointer that owns nothing: the screen owns this host.
    QPointer<SettingsScreen> _screen;
    // Goes null by itself when the dialog is deleted; the next setProgress() then opens a new one
    // even for the same kind.
    QPointer<Dialog> _progress;
    // Has a meaning for the comparison in setProgress() only together with a live `_progress`.
    SettingsProgress _shown = SettingsProgress::none;
};

// The order in here counts: the host exists before the flow that is handed it, the widgets before
// their connections, and _refresh() comes last because it touches the entries, tiles and switches.
SettingsScreen::SettingsScreen(ProviderContainer &container, QWidget *parent)
    : TabScreen(texts::settingsTab, parent), _container(container), _host(std::make_unique<Host>(this)) {
    // The three notify callbacks keep a reference to the container, so it has to outlive the flow.
    // Through them the flow can announce changed data without knowing the providers.
    SettingsDataServices services{
        container.read(filePickerProvider),
        container.read(shareServiceProvider),
        container.read(shelfImportActivityProvider),
        [&container] { notifyLibraryDataImported(container); },
        [&container] { notifyBooksChanged(container); },
        [&container] { notifyNotesChanged(container); },
        [] { return Logger::getLogFiles(); },
        [] {
            return std::pair(QString::fromUtf8(build::kAppVersion), QString::fromUtf8(build::kBuildNumber));
        },
    };
    _flow = new SettingsDataFlow(container.read(dataRepositoryProvider), container.read(preferencesProvider),
                                 std::move(services), *_host, this);

    // The body: a scroll area over one centred column of sections.
    delete body()->takeAt(0);
    // The bottom margin is 0 because the column ends with its own spacing of 60 px.
    const CentredColumn page = addCentredColumn(body(), QMargins(16, 8, 16, 0), 0);
    _scroll = page.scroll;
    QWidget *columnWidget = page.widget;
    QVBoxLayout *column = page.layout;

    // Makes a heading without text and records its two wordings for _refresh(), so a language
    // change needs no new widgets. Without the last two arguments it goes into the main column;
    // the developer section passes its own widget and layout instead.
    const auto heading = [&](const char16_t *zh, const char16_t *en, ColorRole color = ColorRole::primary,
                             QWidget *parentWidget = nullptr, QVBoxLayout *into = nullptr) {
        auto *box = new QWidget(parentWidget ? parentWidget : columnWidget);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 20, 12, 8);
        auto *label = new TextLabel(TextRole::labelMedium, color, box);
        label->setStyleTweak(TextStyleTweak{std::nullopt, 700, false});
        boxLayout->addWidget(label);
        (into ? into : column)->addWidget(box);
        // The raw pointers are stored, not copies of the texts, so callers must pass string
        // literals, which last as long as the program.
        _headings.append({label, {zh, en}});
        return label;
    };
    // The entries are made as children of the column's widget; _card() moves them into the card.
    const auto section = [&](const QList<PagoraPressable *> &entries) { column->addWidget(_card(entries)); };

    heading(u"账号与安全", u"Account & Security");
    _account = _entry(columnWidget);
    tileOf(_account)->setTrailingIcon(QStringLiteral("chevron_right"));
    section({_account});

    heading(u"小渡与模型", u"Mippo & Models");
    _models = _entry(columnWidget);
    tileOf(_models)->setTrailingIcon(QStringLiteral("chevron_right"));
    section({_models});

    heading(u"界面外观", u"Appearance");
    _theme = _entry(columnWidget);
    _language = _entry(columnWidget);
    tileOf(_theme)->setTrailingIcon(QStringLiteral("chevron_right"));
    tileOf(_language)->setTrailingIcon(QStringLiteral("chevron_right"));
    section({_theme, _language});

    heading(u"数据与安全", u"Data & Security");
    // The false switches off the haptic feedback and nothing else: backup and restore are
    // connected to clicks below like the other entries.
    _backup = _entry(columnWidget, false);
    _restore = _entry(columnWidget, false);
    _autoScan = _entry(columnWidget);
    tileOf(_autoScan)->setTrailingIcon(QStringLiteral("chevron_right"));
    section({_backup, _restore, _autoScan});

    heading(u"关于", u"About");
    _version = _entry(columnWidget);
    _feedback = _entry(columnWidget);
    tileOf(_feedback)->setTrailingIcon(QStringLiteral("chevron_right"));
    section({_version, _feedback});

    // The developer section: a plain list after the About card.
    _developer = new QWidget(columnWidget);
    // The whole section sits in one widget, headings included, so _refresh() shows or hides it
    // with a single call.
    auto *developer = new QVBoxLayout(_developer);
    developer->setContentsMargins(0, 0, 0, 0);
    developer->setSpacing(0);
    heading(u"开发者选项 (已激活)", u"Developer Options (Active)", ColorRole::tertiary, _developer,
            developer);
    // Takes the members by reference and fills them in, so one helper makes both rows. The tile is
    // just the face here; the switch beside it is what gets connected.
    const auto switchRow = [&](ListEntry *&tile, Switch *&control) {
        auto *row = new QWidget(_developer);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 16, 0);
        tile = ListEntry::settingFace(row);
        control = new Switch(row);
        layout->addWidget(tile, 1);
        layout->addWidget(control);
        developer->addWidget(row);
    };
    switchRow(_layoutTile, _layoutSwitch);
    switchRow(_selectionTile, _selectionSwitch);
    _logs = _entry(_developer);
    _disableDev = _entry(_developer);
    tileOf(_disableDev)->setDangerous(true);
    developer->addWidget(_logs);
    developer->addWidget(_disableDev);
    heading(u"数据管理", u"Data Management", ColorRole::primary, _developer, developer);
    developer->addWidget(new Divider(_developer, Qt::Horizontal, QMargins(16, 0, 16, 0), ThemeData::kDividerThickness));
    _clearNotes = _entry(_developer);
    _clearBooks = _entry(_developer);
    tileOf(_clearNotes)->setDangerous(true);
    tileOf(_clearBooks)->setDangerous(true);
    developer->addWidget(_clearNotes);
    developer->addWidget(_clearBooks);
    column->addWidget(_developer);
    column->addSpacing(60);
    // Takes the spare height in a tall window, which keeps the cards at the top instead of
    // spreading them out.
    column->addStretch(1);

    // What the entries do.
    connect(_account, &PagoraPressable::clicked, this, [this] { detach(_showAccountSecuritySheet()); });
    connect(_models, &PagoraPressable::clicked, this,
            [this] { detach(_pushPage(new MippoModelSettingsScreen(_container))); });
    connect(_theme, &PagoraPressable::clicked, this,
            [this] { detach(_pushPage(new ThemeStyleScreen(_container, this))); });
    connect(_language, &PagoraPressable::clicked, this, [this] { detach(showLanguagePicker()); });
    // The flow's coroutines need a lambda that detaches them, whereas its plain slots, such as the
    // one for the version entry, are connected directly.
    connect(_backup, &PagoraPressable::clicked, this, [this] { detach(_flow->handleExport()); });
    connect(_restore, &PagoraPressable::clicked, this, [this] { detach(_flow->handleImport()); });
    connect(_autoScan, &PagoraPressable::clicked, this,
            [this] { detach(AutoScanSettingsScreen::open(this, _container)); });
    connect(_version, &PagoraPressable::clicked, _flow, &SettingsDataFlow::handleVersionClick);
    const auto upToDate = [this] {
        _showMessage(AppLocalizations::of(this).text(QStringLiteral("已是最新版本"),
                                                     QStringLiteral("Already up to date")));
    };
    connect(_version, &PagoraPressable::longPressed, this, upToDate);
    // Qt emits customContextMenuRequested only under this policy. With it, a right click on the
    // version gives the same message as a long press.
    _version->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_version, &QWidget::customContextMenuRequested, this, upToDate);
    connect(_feedback, &PagoraPressable::clicked, this, [this] {
        FeedbackScreenRequest args;
        args.sourcePage = QStringLiteral("settings");
        args.initialCategory = QStringLiteral("bug");
        detach(FeedbackScreen::open(_container, this, args));
    });
    // A click just tells the flow; the state the switch shows is set in _refresh() from the flow's
    // state.
    connect(_layoutSwitch, &Switch::clicked, _flow, &SettingsDataFlow::setDebugLayout);
    connect(_selectionSwitch, &Switch::clicked, _flow, &SettingsDataFlow::setDebugSelection);
    connect(_logs, &PagoraPressable::clicked, this, [this] { detach(_flow->showLogFiles()); });
    connect(_disableDev, &PagoraPressable::clicked, _flow, &SettingsDataFlow::disableDevMode);
    // The argument picks what is cleared: false stands for the notes and true for the books, as in
    // confirmClear().
    connect(_clearNotes, &PagoraPressable::clicked, this, [this] { detach(_flow->clearAll(false)); });
    connect(_clearBooks, &PagoraPressable::clicked, this, [this] { detach(_flow->clearAll(true)); });

    // What the entries show follows the holders.
    connect(_flow, &SettingsDataFlow::changed, this, &SettingsScreen::_refresh);
    // These holders belong to the container, not to the screen. With `this` as the receiver Qt
    // drops the connections when the screen is destroyed.
    connect(&container.read(localeProvider), &NotifierSignals::changed, this, &SettingsScreen::_refresh);
    connect(&container.read(appThemeProvider), &NotifierSignals::changed, this, &SettingsScreen::_refresh);
    connect(&container.read(authControllerProvider), &NotifierSignals::changed, this,
            &SettingsScreen::_refresh);
    connect(&container.read(mippoModelProvider), &NotifierSignals::changed, this, &SettingsScreen::_refresh);
    // Loaded after the connections are made, so a change signalled while loading already reaches
    // _refresh().
    _flow->load();
    // Fills the entries with what is known now, without waiting for a first signal.
    _refresh();
}

// Defined here because the unique_ptr needs the complete Host to delete it, and the header only
// declares that class.
SettingsScreen::~SettingsScreen() = default;

// Defined here for the same reason: the conversion to the base class needs Host's definition.
SettingsDataHost &SettingsScreen::dataHost() const {
    return *_host;
}

// The cast is unchecked. It holds for entries made by _entry(), whose content is a ListEntry;
// another kind of content would be undefined behaviour.
ListEntry *SettingsScreen::tileOf(PagoraPressable *entry) {
    return static_cast<ListEntry *>(entry->content());
}

// Makes an entry without texts; _refresh() sets them later. `pressable` decides the haptic
// feedback and has no effect on whether clicks arrive.
PagoraPressable *SettingsScreen::_entry(QWidget *parentWidget, bool pressable) {
    auto *tile = ListEntry::settingFace();
    auto *entry =
        new PagoraPressable(tile, pressable ? PagoraHaptic::selection : PagoraHaptic::none, parentWidget);
    // The width grows with the card, while the height stays at the size hint. A change of the
    // content's height therefore has to be announced, as _refresh() does.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    entry->setSizePolicy(policy);
    entry->setCornerRadius(ThemeData::kCardRadius);
    return entry;
}

QWidget *SettingsScreen::_card(const QList<PagoraPressable *> &entries) {
    // The list must not be empty, since the first entry supplies the card's parent. It is read
    // before the loop gives that entry a new parent.
    auto *card = new Card(entries.constFirst()->parentWidget());
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Dividers stand between entries, not at the edges: the three entries of the data card get
        // two, before indexes 1 and 2.
        if (i > 0) {
            layout->addWidget(new Divider(card, Qt::Horizontal, QMargins(16, 0, 16, 0), ThemeData::kDividerThickness));
        }
        // From here on the card owns the entry and deletes it along with itself.
        entries[i]->setParent(card);
        layout->addWidget(entries[i]);
    }
    return card;
}

QStringList SettingsScreen::headings() const {
    QStringList shown;
    for (const auto &[label, text] : _headings) {
        // Asks whether the label would show if this screen were shown, so the answer does not
        // depend on the tab being open. The developer headings drop out while their section is
        // hidden.
        if (label->isVisibleTo(this)) {
            shown << label->text();
        }
    }
    return shown;
}

// Sets everything anew from the current states and keeps no record of what changed. That lets one
// slot serve all the connected signals, and calling it once too often does no harm to what is
// shown.
void SettingsScreen::_refresh() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const auto set = [](PagoraPressable *entry, const QString &title, const QString &subtitle = QString()) {
        ListEntry *tile = tileOf(entry);
        tile->setTitle(title);
        // Set even when empty, so no earlier subtitle stays behind.
        tile->setSubtitle(subtitle);
        // Joins both texts for screen readers: "Data Backup" with its subtitle reads "Data Backup,
        // Export books, notes and tags", while "Theme" has no subtitle and stands alone.
        entry->setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
        // New texts can change the height, and with a fixed vertical policy the layout has to be
        // told to ask for the size hint again.
        entry->updateGeometry();
    };
    for (const auto &[label, text] : _headings) {
        // English headings read in capitals; Chinese has no case.
        const QString heading = l.text(QString::fromUtf16(text.first), QString::fromUtf16(text.second));
        // "Data & Security" is shown as "DATA & SECURITY". The stored wording stays in mixed case,
        // so the conversion starts from the same text each time.
        label->setText(l.isZh() ? heading : heading.toUpper());
    }

    const AuthState &auth = _container.read(authControllerProvider).state();
    // With a session the entry shows the phone number and the password's state, joined by a middle
    // dot; without one it invites to sign in. The click opens the same sheet in both cases.
    if (auth.session) {
        const AuthUser &user = auth.session->user;
        set(_account, l.text(texts::settingsTab),
            user.phone + QStringLiteral(" · ") +
                (user.hasPassword ? l.text(QStringLiteral("已设置密码"), QStringLiteral("Password set"))
                                  : l.text(QStringLiteral("未设置密码"), QStringLiteral("No password set"))));
    } else {
        set(_account, l.text(QStringLiteral("登录 / 注册"), QStringLiteral("Sign In / Register")),
            l.text(QStringLiteral("手机号验证码登录，密码可选设置"),
                   QStringLiteral("Phone verification login, password optional")));
    }

    // The default profile's name while the configuration is loaded; the fallback otherwise.
    const MippoModelState &models = _container.read(mippoModelProvider).state();
    // The status alone is not enough, because the configuration is dereferenced here. A loaded
    // configuration may still have no default profile, and then the fallback text is shown as
    // well.
    const std::optional<MippoModelProfile> profile =
        models.status == MippoModelState::Status::present && models.config ? models.config->defaultProfile()
                                                                           : std::nullopt;
    set(_models, l.text(QStringLiteral("小渡模型"), QStringLiteral("Mippo Models")),
        profile ? profile->name
                : l.text(QStringLiteral("配置你自己的 OpenAI 兼容模型服务"),
                         QStringLiteral("Configure your own OpenAI-compatible model service")));

    set(_theme, l.text(QStringLiteral("主题风格"), QStringLiteral("Theme")));
    // There is no default branch: a mode added to the enum needs its own case, or the badge would
    // keep its previous text.
    switch (_container.read(appThemeProvider).state().mode) {
    case ThemeMode::system:
        tileOf(_theme)->setBadge(l.text(texts::themeFollowSystem));
        break;
    case ThemeMode::light:
        tileOf(_theme)->setBadge(l.text(texts::themeLight));
        break;
    case ThemeMode::dark:
        tileOf(_theme)->setBadge(l.text(texts::themeDark));
        break;
    }
    set(_language, l.text(QStringLiteral("语言"), QStringLiteral("Language")));
    const std::optional<QLocale> &locale = _container.read(localeProvider).state();
    // No stored locale means the system's language is followed. With one, English is told apart
    // from the rest, and anything else reads as Chinese, matching the two languages of the picker.
    tileOf(_language)->setValue(!locale ? l.text(texts::languageFollowSystem)
                                : locale->language() == QLocale::English ? QStringLiteral("English")
                                                                         : QStringLiteral("中文"));

    set(_backup, l.text(QStringLiteral("数据备份"), QStringLiteral("Data Backup")),
        l.text(QStringLiteral("导出书籍、笔记与标签数据"), QStringLiteral("Export books, notes and tags")));
    set(_restore, l.text(QStringLiteral("数据恢复"), QStringLiteral("Data Restore")),
        l.text(QStringLiteral("从备份文件中恢复您的阅读数据"),
               QStringLiteral("Restore reading data from backup file")));

    set(_autoScan, l.text(QStringLiteral("自动扫描导入"), QStringLiteral("Auto Scan Import")),
        l.text(QStringLiteral("扫描本地目录，自动导入书籍"),
               QStringLiteral("Scan local directories to auto-import books")));

    const SettingsDataState &state = _flow->state();
    set(_version, l.text(QStringLiteral("软件版本"), QStringLiteral("App Version")));
    tileOf(_version)->setValue(state.appVersionText);
    set(_feedback, l.text(texts::feedbackTitle));

    // Hides the headings, switches, logs and clear entries together. The texts below are set even
    // while hidden, so the section is ready when it appears.
    _developer->setVisible(state.isDevMode);
    _layoutTile->setTitle(QStringLiteral("V3：布局调试覆盖层"));
    _layoutTile->setSubtitle(QStringLiteral("显示页边界、行盒和布局范围"));
    // The switch is given no text of its own, so it borrows the title of the tile beside it for
    // screen readers.
    _layoutSwitch->setAccessibleName(_layoutTile->title());
    _layoutSwitch->setChecked(state.v3DebugLayout);
    _selectionTile->setTitle(QStringLiteral("V3：选区调试覆盖层"));
    _selectionTile->setSubtitle(QStringLiteral("显示选区、坐标和字符范围映射"));
    _selectionSwitch->setAccessibleName(_selectionTile->title());
    _selectionSwitch->setChecked(state.v3DebugSelection);
    set(_logs, l.text(QStringLiteral("查看历史运行日志文件"), QStringLiteral("View Session Log Files")),
        l.text(QStringLiteral("以 .txt 格式查看历次启动的详细记录"),
               QStringLiteral("View logs from previous sessions in .txt format")));
    set(_disableDev, l.text(QStringLiteral("关闭开发者模式"), QStringLiteral("Disable Developer Mode")),
        l.text(QStringLiteral("关闭后将隐藏开发者选项与数据管理入口"),
               QStringLiteral("Hides dev options and data management after disable")));
    set(_clearNotes, l.text(QStringLiteral("清除全部笔记"), QStringLiteral("Clear All Notes")));
    set(_clearBooks, l.text(QStringLiteral("清除全部书籍"), QStringLiteral("Clear All Books")));
}

void SettingsScreen::changeEvent(QEvent *event) {
    // The base class goes first with its own part. The entries then look up their texts again,
    // because they hold finished strings in the old language.
    TabScreen::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _refresh();
    }
}

void SettingsScreen::_showMessage(const QString &text, std::optional<int> durationMs) {
    // Over the page pushed from here (the log viewer), else over this screen.
    QWidget *top = Navigator::of(this).top();
    // A message posted on this screen would lie beneath a pushed page. Without a top page the
    // screen itself carries it, and without a duration the usual one applies.
    SnackBar::post(top ? top : this, text, durationMs.value_or(motion::kSnackBarDurationMs));
}

// Nothing here touches the screen after the wait, so unlike showLanguagePicker() it needs no guard
// against the screen being gone by then.
QCoro::Task<> SettingsScreen::_pushPage(QWidget *page) {
    co_await Navigator::of(this).push(page);
}

QCoro::Task<> SettingsScreen::_showAccountSecuritySheet() {
    co_await AccountSecuritySheet::open(_container, this);
}

QCoro::Task<> SettingsScreen::showLanguagePicker() {
    const AppLocalizations &l = AppLocalizations::of(this);
    LocaleNotifier &locales = _container.read(localeProvider);
    // A copy, so the marks below are all worked out from the same value.
    const std::optional<QLocale> current = locales.state();
    // An option's position is also the dialog's answer: 0 follows the system, 1 is Chinese, 2 is
    // English. Reordering the list stays consistent, since the index is looked up in this same
    // list afterwards.
    const QList<std::pair<QString, std::optional<QLocale>>> options{
        {l.text(texts::languageFollowSystem), std::nullopt},
        {QStringLiteral("中文"), QLocale(QLocale::Chinese)},
        {QStringLiteral("English"), QLocale(QLocale::English)},
    };
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto *option = ListEntry::setting(content);
        // Both must be set or both unset, and just then are the languages compared. With no
        // locale, index 0 matches and the others fail the first test; with English, index 0 fails
        // that test, index 1 differs in language and index 2 is chosen. Country and script play no
        // part.
        const bool chosen = current.has_value() == options[i].second.has_value() &&
                            (!current || current->language() == options[i].second->language());
        option->setTitle(options[i].first);
        option->setChosen(chosen);
        option->setAccessibleName(options[i].first);
        option->setCheckable(true);
        option->setChecked(chosen);
        layout->addWidget(option);
        // The dialog does not exist yet while the options are built, so it is looked up from the
        // content at the time of the click.
        connect(option, &ListEntry::clicked, content,
                [content, i] { Dialog::of(content)->finish(int(i)); });
    }
    // The screen may be destroyed while the dialog is open; the guard goes null in that case.
    QPointer<SettingsScreen> self(this);
    const QVariant answer = co_await Dialog::showContent(
        this, l.text(QStringLiteral("选择语言"), QStringLiteral("Select Language")), content);
    // A choice arrives as an int. An answer of another type, such as an empty QVariant, means
    // nothing was chosen and the language stays.
    if (!self || answer.typeId() != QMetaType::Int) {
        co_return;
    }
    const int index = answer.toInt();
    // Keeps the lookup inside the list: with three options, 2 is the last valid index and 3 would
    // be refused.
    if (index >= 0 && index < options.size()) {
        // An empty value is a choice too: it returns to following the system. The provider's
        // change signal is connected to _refresh(), so nothing has to be updated here.
        locales.setLocale(options[index].second);
    }
}

} // namespace pagora
