#pragma once

#include "screens/tab_screen.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <memory>

class QScrollArea;

namespace pagora {

class ListEntry;
class PagoraPressable;
class ProviderContainer;
class SettingsDataFlow;
class SettingsDataHost;
class Switch;
class TextLabel;

// The settings screen, the Settings tab: one scrolling column of cards reaching the account, the
// appearance, the data backup and restore, the version and feedback, and, in developer mode, the
// developer section. Its flows live in SettingsDataFlow; this screen draws them and answers their
// dialogs.
class SettingsScreen : public TabScreen {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~SettingsScreen() override;

    SettingsDataFlow &flow() const { return *_flow; }
    // The dialogs the flows open, as this screen shows them.
    SettingsDataHost &dataHost() const;
    QScrollArea *scrollArea() const { return _scroll; }
    // The entries, by what they do.
    PagoraPressable *accountEntry() const { return _account; }
    PagoraPressable *modelsEntry() const { return _models; }
    PagoraPressable *themeEntry() const { return _theme; }
    PagoraPressable *languageEntry() const { return _language; }
    PagoraPressable *backupEntry() const { return _backup; }
    PagoraPressable *restoreEntry() const { return _restore; }
    PagoraPressable *autoScanEntry() const { return _autoScan; }
    PagoraPressable *versionEntry() const { return _version; }
    PagoraPressable *feedbackEntry() const { return _feedback; }
    PagoraPressable *logsEntry() const { return _logs; }
    PagoraPressable *disableDevModeEntry() const { return _disableDev; }
    PagoraPressable *clearNotesEntry() const { return _clearNotes; }
    PagoraPressable *clearBooksEntry() const { return _clearBooks; }
    Switch *debugLayoutSwitch() const { return _layoutSwitch; }
    Switch *debugSelectionSwitch() const { return _selectionSwitch; }
    QWidget *developerSection() const { return _developer; }
    // The face of an entry.
    static ListEntry *tileOf(PagoraPressable *entry);
    // The section headings, as shown.
    QStringList headings() const;

    // The language dialog: "跟随系统", "中文", "English".
    QCoro::Task<> showLanguagePicker();

protected:
    void changeEvent(QEvent *event) override;

private:
    class Host;
    PagoraPressable *_entry(QWidget *card, bool pressable = true);
    QWidget *_card(const QList<PagoraPressable *> &entries);
    void _refresh();
    void _showMessage(const QString &text, std::optional<int> durationMs = std::nullopt);
    QCoro::Task<> _showAccountSecuritySheet();
    QCoro::Task<> _pushPage(QWidget *page);

    ProviderContainer &_container;
    std::unique_ptr<Host> _host;
    SettingsDataFlow *_flow = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<std::pair<TextLabel *, std::pair<const char16_t *, const char16_t *>>> _headings;
    PagoraPressable *_account = nullptr;
    PagoraPressable *_models = nullptr;
    PagoraPressable *_theme = nullptr;
    PagoraPressable *_language = nullptr;
    PagoraPressable *_backup = nullptr;
    PagoraPressable *_restore = nullptr;
    PagoraPressable *_autoScan = nullptr;
    PagoraPressable *_version = nullptr;
    PagoraPressable *_feedback = nullptr;
    QWidget *_developer = nullptr;
    ListEntry *_layoutTile = nullptr;
    ListEntry *_selectionTile = nullptr;
    Switch *_layoutSwitch = nullptr;
    Switch *_selectionSwitch = nullptr;
    PagoraPressable *_logs = nullptr;
    PagoraPressable *_disableDev = nullptr;
    PagoraPressable *_clearNotes = nullptr;
    PagoraPressable *_clearBooks = nullptr;
};

} // namespace pagora
