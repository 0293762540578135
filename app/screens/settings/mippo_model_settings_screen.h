#pragma once

#include "models/mippo_model_profile.h"
#include "widgets/card.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace pagora {

class AppBar;
class DropDown;
class KitButton;
class ListEntry;
class MippoModelNotifier;
class MippoModelStore;
class ProviderContainer;
class Switch;
class TextField;
class TextLabel;

// One profile in the list: its name, model and address, a "默认" chip when it is the marked default,
// and its four actions.
class MippoModelProfileCard : public Card {
    Q_OBJECT
public:
    MippoModelProfileCard(const MippoModelProfile &profile, QWidget *parent = nullptr);

    const MippoModelProfile &profile() const { return _profile; }
    QString title() const;
    QString subtitle() const;
    bool showsDefaultChip() const { return _chip != nullptr; }
    QList<KitButton *> buttons() const { return _buttons; }

signals:
    void setDefaultRequested();
    void testRequested();
    void editRequested();
    void deleteRequested();

private:
    MippoModelProfile _profile;
    TextLabel *_title;
    TextLabel *_subtitle;
    QWidget *_chip = nullptr;
    QList<KitButton *> _buttons;
};

// The form of a new or an existing profile, shown in a bottom sheet. It scrolls and keeps the focused
// field in view; Enter in a field asks to save, Escape (the sheet's) cancels.
class MippoModelProfileEditor : public QWidget {
    Q_OBJECT
public:
    explicit MippoModelProfileEditor(const std::optional<MippoModelProfile> &profile, QWidget *parent = nullptr);

    const std::optional<MippoModelProfile> &profile() const { return _profile; }

    TextField *nameField() const { return _name; }
    TextField *baseUrlField() const { return _baseUrl; }
    TextField *apiKeyField() const { return _apiKey; }
    TextField *modelField() const { return _model; }
    TextField *pathField() const { return _path; }
    TextField *timeoutField() const { return _timeout; }
    TextField *temperatureField() const { return _temperature; }
    TextField *topPField() const { return _topP; }
    Switch *streamingSwitch() const { return _streaming; }
    Switch *reasoningSwitch() const { return _reasoning; }
    DropDown *reasoningDepth() const { return _depth; }
    KitButton *saveButton() const { return _save; }
    KitButton *cancelButton() const { return _cancel; }
    QScrollArea *scrollArea() const { return _scroll; }

    // Whether a save is under way (Save does nothing meanwhile).
    bool isSaving() const { return _saving; }
    void setSaving(bool saving) { _saving = saving; }

signals:
    void saveRequested();

private:
    void _keepVisible(QWidget *focused);

    std::optional<MippoModelProfile> _profile;
    bool _saving = false;
    QScrollArea *_scroll;
    TextField *_name;
    TextField *_baseUrl;
    TextField *_apiKey;
    TextField *_model;
    TextField *_path;
    TextField *_timeout;
    TextField *_temperature;
    TextField *_topP;
    Switch *_streaming;
    Switch *_reasoning;
    DropDown *_depth;
    KitButton *_cancel;
    KitButton *_save;
};

// Where the user sets up the model services the assistant may answer through: the switch that lets
// it use them, the default, the profiles with their editor and a connection test. A page pushed
// through the Navigator; the back button and Escape close it.
class MippoModelSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit MippoModelSettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);

    bool isTesting() const { return _isTesting; }
    AppBar *appBar() const { return _appBar; }
    Switch *customModelSwitch() const { return _switch; }
    ListEntry *defaultEntry() const { return _defaultEntry; }
    ListEntry *addEntry() const { return _addEntry; }
    // The empty-list text, when shown; the error text, when loading failed.
    TextLabel *messageLabel() const { return _message; }
    QList<MippoModelProfileCard *> cards() const { return _cards; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend struct MippoModelSettingsScreenTestAccess;

    // Microseconds since the epoch followed by a random number from 0 to 9998, both in decimal.
    static QString _generateProfileId();

    // Opens the editor (for a new profile without one) and answers whether it saved.
    QCoro::Task<bool> _openProfileEditor(std::optional<MippoModelProfile> profile);
    QCoro::Task<> _testProfile(MippoModelProfile profile);
    QCoro::Task<> _deleteProfile(MippoModelProfile profile);
    QCoro::Task<> _setDefaultProfile(MippoModelProfile profile);
    QCoro::Task<> _setCustomModelEnabled(bool enabled);
    // The key for one test, or none when cancelled.
    QCoro::Task<std::optional<QString>> _promptApiKeyForTest();
    void _rebuild();
    void _applyTesting();
    void _showSnackBar(const QString &message);
    QCoro::Task<> _save(QPointer<MippoModelProfileEditor> editor);

    MippoModelNotifier &_notifier;
    MippoModelStore &_store;
    bool _isTesting = false;
    bool _builtInZh = true;
    AppBar *_appBar;
    QScrollArea *_scroll;
    QWidget *_column;
    QVBoxLayout *_list;
    QWidget *_centre;
    Switch *_switch = nullptr;
    ListEntry *_defaultEntry = nullptr;
    ListEntry *_addEntry = nullptr;
    TextLabel *_message = nullptr;
    QList<MippoModelProfileCard *> _cards;
};

} // namespace pagora
