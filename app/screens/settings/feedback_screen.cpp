/*
 * Builds a feedback form, gathers device details and optional logs for it, and submits the whole
 * as one draft. The constructor creates the widgets without texts; retranslate() fills the fixed
 * ones and ends in _refresh(), which derives everything that can change from _category,
 * _environment, _preview, _loadingLogs, _submitting and the account session. Handlers change a
 * field and call _refresh() rather than the widgets one by one. The environment is loaded once the
 * event loop runs, the logs when their switch is turned on. submit() needs a description and the
 * environment, and locks the form until it fails or the page closes.
 */
#include "screens/settings/feedback_screen.h"

#include "core/app_exception.h"
#include "core/platform_providers.h"
#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "l10n/failure_texts.h"
#include "repositories/data_repository_provider.h"
#include "repositories/feedback_repository.h"
#include "services/auth_notifier.h"
#include "services/error_reporter.h"
#include "services/feedback_log_service.h"
#include "theme/app_scope.h"
#include "widgets/busy_indicator.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_button.h"
#include "widgets/navigator.h"
#include "widgets/overlay.h"
#include "widgets/snack_bar.h"
#include "widgets/switch.h"
#include "widgets/text_area.h"
#include "widgets/text_field.h"
#include "widgets/text_label.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace pagora {
namespace {

// `key` is what the draft carries; `zh` and `en` are the texts on the chip.
struct Category {
    const char *key;
    const char16_t *zh;
    const char16_t *en;
};

// Chips, categoryKeys() and the translated texts share the index of this table. "bug" must stay in
// it, as the constructor falls back to that key.
constexpr Category kCategories[] = {
    {"bug", u"功能异常", u"Bug / Malfunction"},
    {"performance", u"崩溃 / 卡顿", u"Crash / Lag"},
    {"ui", u"界面问题", u"UI Issue"},
    {"suggestion", u"产品建议", u"Suggestion"},
    {"other", u"其它", u"Other"},
};

constexpr int kPreviewMaxWidth = 520;

} // namespace

// Built from the table on the first call and kept, so the order matches the chips.
const QStringList &FeedbackScreen::categoryKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const Category &c : kCategories) {
            list << QString::fromLatin1(c.key);
        }
        return list;
    }();
    return keys;
}

// 1023 gives "1023 B", 1536 gives "1.5 KB" and 1572864 gives "1.5 MB". The unit is chosen before
// rounding, so 1048575 reads "1024.0 KB".
QString FeedbackScreen::formatBytes(int64_t bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < 1048576) {
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// The repository takes a shared pointer, but the container owns the token source; the empty
// deleter keeps the pointer from deleting it. Labels are made without text here, since
// retranslate() sets them at the end and again when the language changes.
FeedbackScreen::FeedbackScreen(ProviderContainer &container, FeedbackScreenRequest args, QWidget *parent)
    : SettingsPage(parent), _container(container), _args(std::move(args)) {
    // The container outlives every page, so the repository borrows its token source.
    _repository = std::make_unique<FeedbackRepository>(std::shared_ptr<AccessTokenSource>(
        &container.read(accessTokenSourceProvider), [](AccessTokenSource *) {}));
    // An unknown or empty category from the caller becomes "bug", so that one chip is selected
    // from the start.
    _category =
        categoryKeys().contains(_args.initialCategory) ? _args.initialCategory : QStringLiteral("bug");

    const CentredColumn page = addCentredColumn(body(), QMargins(16, 8, 16, 24), 8);
    QWidget *columnWidget = page.widget;
    QVBoxLayout *column = page.layout;

    // Wrapping is on for these labels because their texts differ in length between the languages.
    const auto label = [&](TextRole role, ColorRole color) {
        auto *l = new TextLabel(role, color, columnWidget);
        l->setWordWrap(true);
        return l;
    };
    _intro = label(TextRole::bodyMedium, ColorRole::onSurfaceVariant);
    column->addWidget(_intro);
    column->addSpacing(8);
    _categoryLabel = label(TextRole::labelLarge, ColorRole::onSurface);
    column->addWidget(_categoryLabel);
    auto *chipBox = new QWidget(columnWidget);
    auto *chips = new FlowLayout(chipBox);
    for (const Category &c : kCategories) {
        auto *chip = new Chip(QString(), chipBox);
        chip->setCheckable(true);
        chips->addWidget(chip);
        _chips.append(chip);
        // The key is copied into the handler. setCategory() ends in _refresh(), which sets the
        // check of each chip from _category, so the chips act as a single choice.
        connect(chip, &Chip::clicked, this, [this, key = QString::fromLatin1(c.key)] { setCategory(key); });
    }
    column->addWidget(chipBox);
    column->addSpacing(8);
    _descriptionLabel = label(TextRole::labelLarge, ColorRole::onSurface);
    column->addWidget(_descriptionLabel);
    _description = new TextArea(6, 6, columnWidget);
    _description->setText(_args.initialDescription);
    column->addWidget(_description);
    _contactLabel = label(TextRole::labelLarge, ColorRole::onSurface);
    column->addWidget(_contactLabel);
    _contact = new TextField(TextField::Look::outlined, columnWidget);
    column->addWidget(_contact);
    column->addSpacing(12);
    _diagnosticHeading = label(TextRole::titleSmall, ColorRole::onSurface);
    column->addWidget(_diagnosticHeading);
    // Five rows of name and value, filled by index from the five entries of `lines` in _refresh().
    // A row added here needs an entry there, and the other way round.
    for (int i = 0; i < 5; ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        auto *name = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, columnWidget);
        auto *value = new TextLabel(TextRole::bodySmall, ColorRole::onSurface, columnWidget);
        value->setWordWrap(true);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(value, 1);
        column->addLayout(row);
        _info.append(std::pair(name, value));
    }
    column->addSpacing(12);
    auto *switchRow = new QHBoxLayout;
    auto *switchText = new QVBoxLayout;
    switchText->setSpacing(2);
    _includeTitle = label(TextRole::bodyLarge, ColorRole::onSurface);
    _includeLine = label(TextRole::bodySmall, ColorRole::onSurfaceVariant);
    switchText->addWidget(_includeTitle);
    switchText->addWidget(_includeLine);
    switchRow->addLayout(switchText, 1);
    _includeLogs = new Switch(columnWidget);
    switchRow->addWidget(_includeLogs, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);
    auto *logsRow = new QHBoxLayout;
    _logsBusy = new BusyIndicator(18, columnWidget);
    _logSummary = label(TextRole::bodySmall, ColorRole::onSurfaceVariant);
    _previewButton = new KitButton(KitButton::Kind::text, QString(), columnWidget);
    logsRow->addWidget(_logsBusy);
    logsRow->addWidget(_logSummary, 1);
    logsRow->addWidget(_previewButton);
    column->addLayout(logsRow);
    column->addSpacing(16);
    auto *submitRow = new QHBoxLayout;
    _submitBusy = new BusyIndicator(18, columnWidget);
    _submit = new KitButton(KitButton::Kind::filled, QString(), columnWidget);
    submitRow->addStretch(1);
    submitRow->addWidget(_submitBusy);
    submitRow->addWidget(_submit, 2);
    submitRow->addStretch(1);
    column->addLayout(submitRow);
    column->addStretch(1);

    // Turning the switch on is what starts the reading of logs; nothing before that collects them.
    connect(_includeLogs, &Switch::clicked, this, &FeedbackScreen::setIncludeLogs);
    // The click handlers cannot wait for a coroutine, so detach() lets it run on its own.
    connect(_previewButton, &KitButton::clicked, this, [this] { detach(showLogPreviewDialog()); });
    connect(_submit, &KitButton::clicked, this, [this] { detach(submit()); });
    // Signing in or out while the page is open changes the account row and the wording of the
    // contact field.
    connect(&container.read(authControllerProvider), &NotifierSignals::changed, this,
            &FeedbackScreen::_refresh);

    // Must follow the creation of the widgets above: it and _refresh() use them without null
    // tests.
    retranslate();
    // The environment comes once the page is up: a submit before that is refused.
    QTimer::singleShot(0, this, [this] { detach(_loadEnvironment()); });
}

FeedbackScreen::~FeedbackScreen() = default;

QCoro::Task<> FeedbackScreen::open(ProviderContainer &container, QWidget *anchor,
                                   FeedbackScreenRequest args) {
    co_await Navigator::of(anchor).push(new FeedbackScreen(container, std::move(args), anchor));
}

// An unknown key has index -1 and gives null.
Chip *FeedbackScreen::categoryChip(const QString &key) const {
    const qsizetype index = categoryKeys().indexOf(key);
    return index < 0 ? nullptr : _chips[index];
}

// value() gives a pair of null pointers for an index outside the list, so such an index returns an
// empty string. Index 0 is the source page, 1 the account, 2 the version, 3 the device and 4 the
// system.
QString FeedbackScreen::infoValue(int index) const {
    return _info.value(index).second ? _info.value(index).second->text() : QString();
}

// Unknown keys are refused, so _category is one of the table's keys. During a submission the
// choice is fixed, since the draft has already taken it.
void FeedbackScreen::setCategory(const QString &key) {
    if (_submitting || !categoryKeys().contains(key)) {
        return;
    }
    _category = key;
    _refresh();
}

// Sets the switch itself too, so a direct call has the same effect as a click. Turning it off
// keeps the preview already built, but submit() then leaves it out; turning it on builds a new
// one.
void FeedbackScreen::setIncludeLogs(bool include) {
    _includeLogs->setChecked(include);
    _refresh();
    if (include) {
        detach(_loadLogPreview());
    }
}

// Has no wait inside and runs in one go; being a task lets the constructor hand it to detach(). If
// loading throws, _environment stays empty, and both the rows and submit() go by that.
QCoro::Task<> FeedbackScreen::_loadEnvironment() {
    try {
        _environment = FeedbackLogService::loadEnvironment(_container.read(preferencesProvider));
    } catch (const std::exception &e) {
        reportUnhandledError(QString::fromLatin1(ErrorReporter::kUncaughtErrorType), errorText(e));
    }
    _refresh();
    co_return;
}

QCoro::Task<> FeedbackScreen::_loadLogPreview() {
    QPointer<FeedbackScreen> self(this);
    // Shown before the work starts: the spinner replaces the summary text while this is set.
    _loadingLogs = true;
    _refresh();
    try {
        // Book and note content and the questions put to the assistant never leave with the logs.
        QStringList userContent = FeedbackLogService::userContentOf(_container.read(dataRepositoryProvider));
        // Held in a local first, because the page may be closed during the wait and its member
        // must not be written then.
        FeedbackLogPreview preview =
            co_await FeedbackLogService::buildDefaultLogPreview(std::move(userContent));
        if (self) {
            _preview = std::move(preview);
        }
    } catch (const std::exception &e) {
        reportUnhandledError(QString::fromLatin1(ErrorReporter::kUncaughtErrorType), errorText(e));
    }
    // Runs after success and failure alike, so the spinner stops either way. After a failure
    // _preview still holds what it had before.
    if (self) {
        _loadingLogs = false;
        _refresh();
    }
}

void FeedbackScreen::_snack(const QString &text) {
    SnackBar::post(this, text);
}

QCoro::Task<> FeedbackScreen::submit() {
    const AppLocalizations &l = AppLocalizations::of(this);
    const QString description = _description->text().trimmed();
    // Checked before the other refusals, so a second call during a submission ends without a
    // message.
    if (_submitting) {
        co_return;
    }
    if (description.isEmpty()) {
        _snack(l.text(QStringLiteral("请先描述你遇到的问题"),
                      QStringLiteral("Please describe your issue first")));
        co_return;
    }
    // The draft below reads _environment without further tests and relies on this.
    if (!_environment) {
        _snack(l.text(QStringLiteral("正在准备设备信息，请稍后重试"),
                      QStringLiteral("Preparing device info, please try again shortly")));
        co_return;
    }
    QPointer<FeedbackScreen> self(this);
    // Set before the first suspension; from here a second submit() returns at once and _refresh()
    // locks the fields.
    _submitting = true;
    _refresh();
    // Everything is copied into the draft before the wait, so later changes on the page do not
    // reach a submission under way.
    FeedbackIssueDraft draft;
    draft.category = _category;
    draft.description = description;
    // The contact is optional: an empty one is passed on without a refusal.
    draft.contact = _contact->text().trimmed();
    draft.pageContext = _args.sourcePage;
    draft.readerContext = _args.readerContext;
    draft.bookId = _args.bookId;
    draft.bookTitle = _args.bookTitle;
    draft.bookFormat = _args.bookFormat;
    draft.appVersion = _environment->appVersion;
    draft.buildNumber = _environment->buildNumber;
    draft.platform = _environment->platform;
    draft.deviceModel = _environment->deviceModel;
    draft.osVersion = _environment->osVersion;
    draft.anonymousId = _environment->anonymousId;
    draft.includeLogs = _includeLogs->isChecked();
    // What is attached is the preview itself, the same content the preview dialog shows. A preview
    // left from before the switch was turned off stays behind.
    if (draft.includeLogs && _preview) {
        draft.attachments = _preview->attachments;
    }
    try {
        const FeedbackSubmitResult result = co_await _repository->submitFeedback(std::move(draft));
        if (!self) {
            co_return;
        }
        // Looked up again after the wait, as the interface language may have changed in the
        // meantime.
        const AppLocalizations &lang = AppLocalizations::of(this);
        const QList<DialogAction> actions{{lang.text(texts::settingsClose)},
                                          {lang.text(QStringLiteral("完成"), QStringLiteral("Done")), true}};
        // _submitting is still set while this dialog is open, so the form behind it stays locked
        // and the same report cannot go out twice.
        co_await Dialog::show(
            this, lang.text(QStringLiteral("反馈已提交"), QStringLiteral("Feedback Submitted")),
            lang.text(QStringLiteral("反馈编号："), QStringLiteral("Feedback #: ")) + result.issueNumber,
            actions);
        // The dialog's answer is not looked at: either button, or dismissing it, closes the page.
        // The page is tested again because this was another wait.
        if (self) {
            _submitting = false;
            close();
        }
        co_return;
    } catch (const std::exception &e) {
        if (self) {
            // A refusal reads as raised: "Exception: " and the backend's words; a network failure
            // in the interface language.
            const AppLocalizations &l = AppLocalizations::of(this);
            // A network failure gives its own translated text. Otherwise an AppException gets the
            // "Exception: " prefix before its text, and another kind of exception shows its text
            // alone.
            _snack(l.text(QStringLiteral("提交失败："), QStringLiteral("Submission failed: ")) +
                   networkFailureText(l, e).value_or(
                       (dynamic_cast<const AppException *>(&e) ? QStringLiteral("Exception: ") : QString()) +
                       errorText(e)));
        }
    }
    // Reached after a failure: the form is unlocked with its contents untouched, so the user can
    // submit again.
    if (self) {
        _submitting = false;
        _refresh();
    }
}

// The button is disabled without a preview, but this can be called directly, hence the test. The
// widgets are built in one go before the wait, and the text boxes hold their own text, so a
// preview rebuilt meanwhile does not change the open dialog.
QCoro::Task<> FeedbackScreen::showLogPreviewDialog() {
    if (!_preview) {
        co_return;
    }
    const AppLocalizations &l = AppLocalizations::of(this);
    const ThemeData &theme = AppScope::themeOf(this);
    auto *content = new QWidget(this);
    content->setMaximumWidth(kPreviewMaxWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A preview can exist and hold no files. The dialog then says so instead of opening empty.
    if (_preview->attachments.empty()) {
        auto *none = new TextLabel(TextRole::bodyMedium, ColorRole::onSurfaceVariant, content);
        none->setWordWrap(true);
        none->setText(l.text(QStringLiteral("当前没有可附带的日志文件。"),
                             QStringLiteral("No log files available to attach.")));
        layout->addWidget(none);
    }
    // Log text is set in the system's fixed-width font so that its columns line up.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    for (const FeedbackAttachmentDraft &attachment : _preview->attachments) {
        auto *name = new TextLabel(TextRole::titleSmall, ColorRole::onSurface, content);
        name->setStyleTweak(TextStyleTweak{std::nullopt, 700, false});
        name->setText(attachment.fileName);
        auto *size = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, content);
        // Uses the size stored with the attachment, not the length of the text shown.
        size->setText(l.text(QStringLiteral("约 "), QStringLiteral("approx. ")) +
                      formatBytes(attachment.sizeBytes));
        // All of it is sent, so all of it is shown; the box scrolls.
        auto *text = new QPlainTextEdit(content);
        text->setReadOnly(true);
        text->setFont(mono);
        text->setPalette(theme.palette());
        text->setPlainText(attachment.content);
        // The box keeps between 160 and 240 pixels, so a long log scrolls inside it and the next
        // attachment stays within reach.
        text->setMinimumHeight(160);
        text->setMaximumHeight(240);
        layout->addWidget(name);
        layout->addWidget(size);
        layout->addWidget(text);
    }
    const QList<DialogAction> actions{{l.text(texts::settingsClose)}};
    co_await Dialog::showContent(
        this, l.text(QStringLiteral("将要上传的日志"), QStringLiteral("Logs to be uploaded")), content,
        actions);
}

// Sets the texts that depend on the language alone. Those that also depend on state, such as the
// contact label and the submit button, are set by the closing _refresh().
void FeedbackScreen::retranslate() {
    const AppLocalizations &l = AppLocalizations::of(this);
    setTitle(l.text(texts::feedbackTitle));
    _intro->setText(
        l.text(QStringLiteral("把你遇到的问题告诉我们。若你允许，也可以附带诊断日志，帮助我们更快定位问题。"),
               QStringLiteral("Tell us about the issue you encountered. If you allow, you can also attach "
                              "diagnostic logs to help us locate the problem faster.")));
    _categoryLabel->setText(l.text(QStringLiteral("问题类型"), QStringLiteral("Issue Type")));
    for (qsizetype i = 0; i < _chips.size(); ++i) {
        // Chips were added in table order, so position i in both belongs to the same category.
        _chips[i]->setText(
            l.text(QString::fromUtf16(kCategories[i].zh), QString::fromUtf16(kCategories[i].en)));
        // The new text can have another width; this makes the flow layout measure the chip again.
        _chips[i]->updateGeometry();
    }
    _descriptionLabel->setText(l.text(QStringLiteral("问题描述"), QStringLiteral("Description")));
    _description->setPlaceholderText(
        l.text(QStringLiteral("请尽量描述操作步骤、出现现象和你的预期结果"),
               QStringLiteral("Please describe the steps, what happened, and what you expected")));
    _diagnosticHeading->setText(l.text(QStringLiteral("诊断信息"), QStringLiteral("Diagnostic Info")));
    _includeTitle->setText(l.text(QStringLiteral("附带诊断日志（推荐）"),
                                  QStringLiteral("Attach diagnostic logs (recommended)")));
    _includeLine->setText(
        l.text(QStringLiteral("仅在你允许时上传，默认不会上传书籍正文与笔记正文。"),
               QStringLiteral(
                   "Only uploaded with your permission. Book and note content are excluded by default.")));
    // The switch has no text of its own, so a screen reader gets the title beside it. The title
    // must be set first, as its text is read back here.
    _includeLogs->setAccessibleName(_includeTitle->text());
    _previewButton->setText(
        l.text(QStringLiteral("查看将上传的内容"), QStringLiteral("View content to be uploaded")));
    _refresh();
}

// Writes the widgets from the fields and can be called at any time after construction, as often as
// needed. It starts no loading and changes no field, so handlers can call it freely.
void FeedbackScreen::_refresh() {
    const AppLocalizations &l = AppLocalizations::of(this);
    for (qsizetype i = 0; i < _chips.size(); ++i) {
        // Sets the checks of the others as well, which clears the chip selected before.
        _chips[i]->setChecked(categoryKeys()[i] == _category);
        _chips[i]->setEnabled(!_submitting);
    }
    _description->setEnabled(!_submitting);
    _contact->setEnabled(!_submitting);
    _includeLogs->setEnabled(!_submitting);

    const std::optional<AuthSession> &session = _container.read(authControllerProvider).state().session;
    _contactLabel->setText(
        session
            ? l.text(QStringLiteral("补充联系方式（可选）"), QStringLiteral("Additional contact (optional)"))
            : l.text(QStringLiteral("联系方式（可选）"), QStringLiteral("Contact (optional)")));
    _contact->setPlaceholderText(
        session ? l.text(QStringLiteral("如邮箱，方便补充沟通"), QStringLiteral("e.g. email for follow-up"))
                : l.text(QStringLiteral("如邮箱或手机号"), QStringLiteral("e.g. email or phone")));

    // Stands in for the values of the last three rows until _environment is there.
    const QString preparing = l.text(QStringLiteral("准备中..."), QStringLiteral("Preparing..."));
    // The order must match the rows made in the constructor, and infoValue() counts the same way.
    const std::pair<QString, QString> lines[] = {
        {l.text(QStringLiteral("来源页面"), QStringLiteral("Source Page")), _args.sourcePage},
        {l.text(QStringLiteral("账号状态"), QStringLiteral("Account")),
         session ? session->user.phone : l.text(QStringLiteral("未登录"), QStringLiteral("Not logged in"))},
        {l.text(QStringLiteral("应用版本"), QStringLiteral("App Version")),
         _environment ? _environment->appVersion + QLatin1Char('+') + _environment->buildNumber : preparing},
        {l.text(QStringLiteral("设备"), QStringLiteral("Device")),
         _environment ? _environment->platform + QStringLiteral(" · ") + _environment->deviceModel
                      : preparing},
        {l.text(QStringLiteral("系统"), QStringLiteral("OS")),
         _environment ? _environment->osVersion : preparing},
    };
    for (int i = 0; i < 5; ++i) {
        // The separator is part of the name: a full-width colon in Chinese, a colon and a space in
        // English.
        _info[i].first->setText(lines[i].first + l.text(QStringLiteral("："), QStringLiteral(": ")));
        _info[i].second->setText(lines[i].second);
    }

    const bool include = _includeLogs->isChecked();
    // Needs both: a switch turned off during loading hides the spinner although the loading goes
    // on.
    _logsBusy->setVisible(include && _loadingLogs);
    _logSummary->setVisible(include);
    _previewButton->setVisible(include);
    // While loading the text is empty because the spinner stands for it. This also hides the
    // figures of an older preview that is about to be replaced.
    if (_loadingLogs || !_preview) {
        _logSummary->setText(
            _loadingLogs ? QString()
                         : l.text(QStringLiteral("正在准备日志..."), QStringLiteral("Preparing logs...")));
    } else {
        const QString count = QString::number(_preview->attachments.size());
        const QString size = formatBytes(_preview->totalBytes);
        // Two files of 1536 bytes in total read "Will attach 2 log file(s), approx. 1.5 KB".
        _logSummary->setText(
            l.isZh()
                ? QStringLiteral("将附带 ") + count + QStringLiteral(" 个日志附件，约 ") + size
                : QStringLiteral("Will attach ") + count + QStringLiteral(" log file(s), approx. ") + size);
    }
    // Depends on there being a preview, not on the loading: an older one can still be opened while
    // a new one is built.
    _previewButton->setEnabled(_preview.has_value() && !_submitting);
    _submit->setText(_submitting ? l.text(QStringLiteral("提交中..."), QStringLiteral("Submitting..."))
                                 : l.text(QStringLiteral("提交反馈"), QStringLiteral("Submit Feedback")));
    _submit->setEnabled(!_submitting);
    _submitBusy->setVisible(_submitting);
    // "Submit Feedback" and "Submitting..." differ in width, so the layout is told to measure the
    // button again.
    _submit->updateGeometry();
}

} // namespace pagora
