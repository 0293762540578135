#pragma once

#include "screens/settings/controller/auto_scan_settings_controller.h"
#include "screens/settings/settings_page.h"

class QStackedWidget;
class QVBoxLayout;

namespace pagora {

class BusyButton;
class ProviderContainer;
class IconButton;
class ListEntry;
class TextLabel;

// The bar of a scan's progress: 8 high with round ends; a new value is reached over 220 ms.
class ScanProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal value READ value WRITE setValue)
public:
    static constexpr int kAnimationMs = 220;

    explicit ScanProgressBar(QWidget *parent = nullptr);
    // Animates to the value, clamped to 0 … 1.
    void animateTo(qreal value);
    qreal target() const { return _target; }
    qreal value() const { return _value; }
    void setValue(qreal value);
    QSize sizeHint() const override { return QSize(200, 8); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _value = 0;
    qreal _target = 0;
    class PropertyAnimator *_animator = nullptr;
};

// Where the user manages the folders the automatic scan imports from and starts a scan: the folders
// with the time of their last scan, adding one through the folder picker, removing one after asking,
// and a scan with a live progress card and a result card. A scan outlives the screen; a screen
// opened during one joins it.
class AutoScanSettingsScreen : public SettingsPage {
    Q_OBJECT
public:
    explicit AutoScanSettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~AutoScanSettingsScreen() override;

    AutoScanSettingsController &controller() const { return *_controller; }
    // The folder entries: their titles, subtitles and remove buttons.
    QStringList folderTitles() const;
    QStringList folderSubtitles() const;
    QList<IconButton *> removeButtons() const { return _removeButtons; }
    TextLabel *emptyText() const { return _empty; }
    ListEntry *addEntry() const { return _add; }
    BusyButton *scanButton() const { return _scan; }
    QWidget *progressCard() const { return _progressCard; }
    ScanProgressBar *progressBar() const { return _bar; }
    // The card's percentage and message line, then its folder and file lines.
    QStringList progressLines() const;
    QWidget *resultCard() const { return _resultCard; }
    QStringList resultLines() const;
    bool isShowingLoading() const;

    // Pushes the screen over the page `anchor` is on and ends when the user has left it (the import
    // sheet's entry and the assistant's operation open it so).
    static QCoro::Task<> open(QWidget *anchor, ProviderContainer &container);

    // Asks before removing; only "Remove" removes.
    QCoro::Task<> confirmDelete(ScanWatchFolder folder);

private:
    void render();
    void showNotice(AutoScanSettingsController::Notice notice, const QString &detail);

    ProviderContainer &_container;
    AutoScanSettingsController *_controller = nullptr;
    QStackedWidget *_pages = nullptr;
    QWidget *_loading = nullptr;
    TextLabel *_empty = nullptr;
    TextLabel *_heading = nullptr;
    QWidget *_folderList = nullptr;
    QVBoxLayout *_folderLayout = nullptr;
    QList<ListEntry *> _folderEntries;
    QList<IconButton *> _removeButtons;
    std::vector<ScanWatchFolder> _shownFolders;
    bool _foldersShown = false;
    ListEntry *_add = nullptr;
    BusyButton *_scan = nullptr;
    QWidget *_progressCard = nullptr;
    ScanProgressBar *_bar = nullptr;
    TextLabel *_percentLine = nullptr;
    TextLabel *_folderLine = nullptr;
    TextLabel *_fileLine = nullptr;
    QWidget *_resultCard = nullptr;
    QVBoxLayout *_resultLayout = nullptr;
    std::optional<ScanResult> _shownResult;
};

} // namespace pagora
