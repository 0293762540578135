#pragma once

#include "screens/readers/v3/controller/epub_v3_reader_controller.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>
#include <memory>

class QVariantAnimation;

namespace pagora {

class ProviderContainer;
class PagedView;
class ScrolledChapterView;
class ReaderImmersiveHint;
class ReaderTopCapsule;
class TextLabel;
class ReaderBottomCapsule;
class ReaderProgressHairline;
class ReaderSettingsSheet;
class ReaderDebugSheet;
class ReaderTocSheet;
class ReaderListenCapsule;
class ReaderListenSession;
struct ReaderListenServices;
class ReaderSelectionCapsule;
class ReaderSearchCapsule;
class ReaderSearchSheet;
class EpubSearchNotifier;
class ReaderTextActions;
class V3ImageBlock;
namespace epub {
class LayoutDebugOverlay;
class BoundSelectionArea;
} // namespace epub

// What the reader's read-aloud session works with, from the container.
ReaderListenServices readerListenServices(ProviderContainer &container);

// The EPUB reading screen: the reading area (status views while the book opens, then the paged view)
// inside the layout debug overlay, the progress hairline, the controls (top and bottom capsules) that a
// tap shows and hides, and the immersive hint.
// It reads the store and the preferences once, builds its controller and connects the views to it.
// Esc, or the controller's close, pops it from its navigator; closing writes a save still pending.
class EpubV3ReaderScreen : public QWidget {
    Q_OBJECT
public:
    EpubV3ReaderScreen(ProviderContainer &container, EpubV3ReaderController::Params params,
                       QWidget *parent = nullptr);
    ~EpubV3ReaderScreen() override;

    EpubV3ReaderController *controller() const { return _controller.get(); }
    PagedView *pagedView() const { return _paged; }
    // The scrolled chapter while the reader is in scrolled mode, else null.
    ScrolledChapterView *scrolledView() const { return _scrolled; }
    epub::LayoutDebugOverlay *debugOverlay() const { return _overlay; }
    ReaderImmersiveHint *hint() const { return _hint; }
    ReaderTopCapsule *topCapsule() const { return _topCapsule; }
    ReaderBottomCapsule *bottomCapsule() const { return _bottomCapsule; }
    ReaderProgressHairline *hairline() const { return _hairline; }
    ReaderListenSession *listenSession() const { return _listen; }
    ReaderListenCapsule *listenCapsule() const { return _listenCapsule; }
    ReaderSelectionCapsule *selectionCapsule() const { return _selectionCapsule; }
    ReaderSearchCapsule *searchCapsule() const { return _searchCapsule; }
    // The in-book search of this screen (it lives as long as the screen).
    EpubSearchNotifier &searchNotifier() const { return *_search; }
    // The status text shown while there is no page (empty once pages are shown).
    QString statusText() const;
    // While the text of this image book's pages is being recognised: that it runs and how many pages
    // are done ("正在识别文字 3/10 页"); empty otherwise.
    QString ocrStatusText() const;

    // Leaves the reader (pops it from the navigator it was pushed on).
    void close();

    // The sheets of the top capsule's actions. Contents: nothing before the book is parsed or when it
    // has no contents; debug: only in developer mode.
    void showTocSheet();
    void showSettingsSheet();
    void showDebugSheet();
    // The sheet open now, else null.
    ReaderTocSheet *tocSheet() const;
    ReaderSettingsSheet *settingsSheet() const;
    ReaderDebugSheet *debugSheet() const;

    // --- actions on selected text (the selection capsule's), each completing when its sheet or screen closed
    // Marks the text in a style chosen in the style sheet.
    QCoro::Task<> createAnnotation(QString text);
    // Opens the note capture sheet with the text, the progress and the place of the selection.
    QCoro::Task<> openNoteCaptureSheet(QString text);
    // Asks the assistant about the text (not waiting for its answer), then shows the chat until it is closed.
    QCoro::Task<> askAssistantAboutSelection(QString text);

    // --- marks
    // The sheet of a mark (its place in the controller's list), then the action chosen there.
    QCoro::Task<> handleAnnotationTap(int annotation);
    QCoro::Task<> editAnnotationStyle(ReadingAnnotation annotation);
    QCoro::Task<> appendNoteFromAnnotation(ReadingAnnotation annotation);
    QCoro::Task<> deleteAnnotation(ReadingAnnotation annotation);

    // --- in-book search
    // The search sheet; a chosen hit becomes active and the reader moves to it.
    QCoro::Task<> openSearchSheet();

signals:
    void closed();
    // Once, after the first frame that shows a page of the book or why it cannot be opened.
    void firstFrameShown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // The page takes the keyboard whenever the screen is given it (back from a sheet or a dialog).
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _refresh(unsigned flags);
    void _placeHint();
    void _refreshChrome(unsigned flags);
    // Shows the scrolled chapter or the pages, as the reading mode asks.
    void _showReadingMode();
    void _placeChrome();
    void _refreshSheets(unsigned flags);
    void _openImage(const QByteArray &bytes, bool isSvg);
    void _showImageActions(const QByteArray &bytes, bool isSvg, const QString &src, const QString &alt);
    V3ImageBlock *_imagesFor();
    QCoro::Task<> _toggleListenPlayback();
    QCoro::Task<> _showListenSpeedDialog();
    void _refreshListen();
    void _placeListenCapsule(bool animated);
    void _connectTextView(epub::BoundSelectionArea *area, ReaderTextActions *actions);
    void _onSearchState();
    // Hands the search the chapters read since it last had them.
    void _feedSearchChapters();
    void _placeSearchAndSelection();
    void _showMessage(const QString &zh, const QString &en);

    ProviderContainer &_container;
    std::unique_ptr<EpubV3ReaderController> _controller;
    QWidget *_body = nullptr;
    QWidget *_status = nullptr;
    TextLabel *_ocrStatus = nullptr;
    PagedView *_paged = nullptr;
    epub::BoundSelectionArea *_selectionArea = nullptr;
    ScrolledChapterView *_scrolled = nullptr;
    epub::BoundSelectionArea *_scrolledSelectionArea = nullptr;
    epub::LayoutDebugOverlay *_overlay = nullptr;
    ReaderImmersiveHint *_hint = nullptr;
    ReaderProgressHairline *_hairline = nullptr;
    ReaderTopCapsule *_topCapsule = nullptr;
    ReaderBottomCapsule *_bottomCapsule = nullptr;
    V3ImageBlock *_images = nullptr;
    QPointer<ReaderTocSheet> _tocSheet;
    QPointer<ReaderSettingsSheet> _settingsSheet;
    QPointer<ReaderDebugSheet> _debugSheet;
    ReaderListenSession *_listen = nullptr;
    ReaderListenCapsule *_listenCapsule = nullptr;
    QVariantAnimation *_listenCapsuleMove = nullptr;
    ReaderSelectionCapsule *_selectionCapsule = nullptr;
    ReaderSearchCapsule *_searchCapsule = nullptr;
    std::unique_ptr<EpubSearchNotifier> _search;
    std::optional<int> _previousActiveSearchIndex;
    bool _searchSheetOpen = false;
    bool _firstFrameReported = false;
    QPointer<ReaderSearchSheet> _searchSheet;
    // The chapters, from the first, that the search has been given.
    int _searchChapters = 0;
};

} // namespace pagora
