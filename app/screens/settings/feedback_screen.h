#pragma once

#include "models/feedback_issue.h"
#include "screens/settings/settings_page.h"
#include "assistant/actions/assistant_action_executor.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace pagora {

class BusyIndicator;
class Chip;
class FeedbackRepository;
class KitButton;
class ProviderContainer;
class Switch;
class TextArea;
class TextField;
class TextLabel;

// "意见反馈": the user describes a problem or a suggestion, sees the diagnostic information that goes
// with it, chooses whether to attach the masked logs and sends the report. After a report was sent
// and its number shown, the page closes itself. Its arguments are a FeedbackScreenRequest: the source
// page, the first category (anything but the five keys counts as "bug") and description, and the
// reader's context and book when opened from a book.
class FeedbackScreen : public SettingsPage {
    Q_OBJECT
public:
    // The categories' keys, in the order shown.
    static const QStringList &categoryKeys();

    FeedbackScreen(ProviderContainer &container, FeedbackScreenRequest args, QWidget *parent = nullptr);

    // Pushes the page over the application `anchor` is in and completes when it has closed.
    static QCoro::Task<> open(ProviderContainer &container, QWidget *anchor, FeedbackScreenRequest args);
    ~FeedbackScreen() override;

    // "1023 B", "1.0 KB", "1.0 MB".
    static QString formatBytes(int64_t bytes);

    QString category() const { return _category; }
    bool isSubmitting() const { return _submitting; }
    bool isLoadingLogs() const { return _loadingLogs; }
    bool hasEnvironment() const { return _environment.has_value(); }
    const std::optional<FeedbackLogPreview> &logPreview() const { return _preview; }
    Chip *categoryChip(const QString &key) const;
    TextArea *descriptionField() const { return _description; }
    TextField *contactField() const { return _contact; }
    TextLabel *contactLabel() const { return _contactLabel; }
    Switch *includeLogsSwitch() const { return _includeLogs; }
    KitButton *previewButton() const { return _previewButton; }
    KitButton *submitButton() const { return _submit; }
    TextLabel *logSummary() const { return _logSummary; }
    // The information line's value for a label ("来源页面", "账号状态", ...), as shown.
    QString infoValue(int index) const;

    void setCategory(const QString &key);
    void setIncludeLogs(bool include);
    QCoro::Task<> submit();
    // "查看将上传的内容": every attachment's whole masked text, scrollable.
    QCoro::Task<> showLogPreviewDialog();

protected:
    void retranslate() override;

private:
    QCoro::Task<> _loadEnvironment();
    QCoro::Task<> _loadLogPreview();
    void _refresh();
    void _snack(const QString &text);

    ProviderContainer &_container;
    FeedbackScreenRequest _args;
    std::unique_ptr<FeedbackRepository> _repository;
    QString _category;
    bool _loadingLogs = false;
    bool _submitting = false;
    std::optional<FeedbackEnvironmentSnapshot> _environment;
    std::optional<FeedbackLogPreview> _preview;

    TextLabel *_intro = nullptr;
    TextLabel *_categoryLabel = nullptr;
    QList<Chip *> _chips;
    TextLabel *_descriptionLabel = nullptr;
    TextArea *_description = nullptr;
    TextLabel *_contactLabel = nullptr;
    TextField *_contact = nullptr;
    TextLabel *_diagnosticHeading = nullptr;
    QList<std::pair<TextLabel *, TextLabel *>> _info;
    TextLabel *_includeTitle = nullptr;
    TextLabel *_includeLine = nullptr;
    Switch *_includeLogs = nullptr;
    BusyIndicator *_logsBusy = nullptr;
    TextLabel *_logSummary = nullptr;
    KitButton *_previewButton = nullptr;
    KitButton *_submit = nullptr;
    BusyIndicator *_submitBusy = nullptr;
};

} // namespace pagora
