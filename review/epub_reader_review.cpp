/*
 * Brings an open EPUB reader into a staged state by acting on its view, controller and sheets. A
 * timer polls until the pages are built and the current one has hit maps, then stops itself and
 * runs one scene. Selections are made with synthetic mouse events whose positions come from the
 * drawn text runs, while marks go through the controller with chapter offsets taken from the same
 * runs. The search scenes chain further timers, because each step needs the sheet or page that the
 * step before it brought up.
 */
#include "epub_reader_review.h"

#include "core/task.h"
#include "providers/epub_search_provider.h"
#include "screens/readers/v3/epub_v3_reader_screen.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_annotation_style_sheet.h"
#include "widgets/reader/reader_search_sheet.h"
#include "widgets/search_field.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace pagora {

namespace {

// The first text drawn on the page in view with at least `length` characters.
const epub::PageTextRun *firstLongRun(EpubV3ReaderScreen *reader, int length) {
    // The result points into the hit maps held by the view, so callers must finish with it before
    // the page is painted again.
    const auto *hits = reader->pagedView()->hitMapsOf(reader->controller()->currentDisplayIndex());
    if (!hits) {
        return nullptr;
    }
    for (const epub::PageHitMap &map : *hits) {
        for (const epub::PageTextRun &run : map.texts) {
            // Runs without a chapter offset are passed over, so a caller may dereference
            // chapterStart of the result without a check.
            if (run.chapterStart && run.length >= length) {
                return &run;
            }
        }
    }
    return nullptr;
}

// Converts a character index into a point in the view: the horizontal cursor position is scaled
// and added to the run's origin, and the vertical one is the middle of the line box. With origin
// (40, 100), cursor x 120, squeeze 1, scale 2, line top 30 and line box 20, the point is (40 + 60,
// 100 + 30 + 10) = (100, 140). The index must lie on a laid-out line, as its line number indexes
// lineTops.
QPoint pointOf(const epub::PageTextRun &run, int index) {
    const QTextLine line = run.layout->lineForTextPosition(index);
    return (run.origin + QPointF(line.cursorToX(index) * run.squeeze / run.scale,
                                 run.lineTops[size_t(line.lineNumber())] + run.lineBox / 2))
        .toPoint();
}

// Drags the mouse over characters [from, to) of a run, as a user selecting them.
void dragOver(QWidget *view, const epub::PageTextRun &run, int from, int to) {
    const auto send = [view](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers before it returns, so the event can live on the stack and the steps
        // of the drag arrive in order.
        QApplication::sendEvent(view, &event);
    };
    // Taken before the input: a selection paints the page again, and its hit maps with it.
    const QPoint start = pointOf(run, from);
    const QPoint end = pointOf(run, to);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(4, 0), Qt::LeftButton);
    send(QEvent::MouseMove, end, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
}

// Creates a mark by way of a selection: the range is selected, resolved to a context and
// annotated. The range counts characters from the chapter's start, and the chapter is that of the
// current page, so the page list must not be empty. A range that does not resolve leaves no mark.
void addMark(EpubV3ReaderScreen *reader, int start, int end, ReaderAnnotationStyleDraft style) {
    EpubV3ReaderController *controller = reader->controller();
    const int chapter = controller->pages()[size_t(controller->currentPageIndex())].chapterIndex;
    const QString quote = QStringLiteral("review");
    controller->setSelection(quote, epub::SelectionRange{chapter, start, end});
    if (const auto context = controller->resolveCurrentSelectionContext(quote)) {
        controller->createAnnotation(quote, *context, style);
    }
}

void addMarks(EpubV3ReaderScreen *reader) {
    // The last mark ends 200 characters into the run, hence the minimum length.
    const epub::PageTextRun *run = firstLongRun(reader, 200);
    if (!run) {
        return;
    }
    // Copied out before the first mark, since the run may not survive a repaint. With a start of
    // 1000 the marks cover 1020 to 1090, 1110 to 1150 and 1160 to 1200, so none overlap.
    const int s = *run->chapterStart;
    addMark(reader, s + 20, s + 90,
            {QStringLiteral("highlight"), 0xFFFFEB3B, QStringLiteral("solid"), QStringLiteral("normal"),
             QStringLiteral("marker"), 0.35});
    addMark(reader, s + 110, s + 150,
            {QStringLiteral("underline"), 0xFFE57373, QStringLiteral("solid"), QStringLiteral("normal"),
             QString(), 1.0});
    addMark(reader, s + 160, s + 200,
            {QStringLiteral("underline"), 0xFF64B5F6, QStringLiteral("dashed"), QStringLiteral("normal"),
             QString(), 1.0});
}

} // namespace

void showEpubReaderReviewState(EpubV3ReaderScreen *reader, const QString &what) {
    if (!reader || what.isEmpty()) {
        return;
    }
    QPointer<EpubV3ReaderScreen> screen(reader);
    auto *poll = new QTimer(reader);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, reader, [screen, poll, what] {
        EpubV3ReaderController *controller = screen->controller();
        if (controller->pages().empty() || controller->isRebuildingPages() ||
            !screen->pagedView()->hitMapsOf(controller->currentDisplayIndex())) {
            screen->pagedView()->cachedItem(controller->currentDisplayIndex());
            return;
        }
        // Deletion is deferred because this handler runs from the timer's own signal; stopping it
        // keeps the scene from being staged twice.
        poll->deleteLater();
        poll->stop();
        if (what == QLatin1String("selection")) {
            if (const epub::PageTextRun *run = firstLongRun(screen, 80)) {
                dragOver(screen->pagedView(), *run, 12, 60);
            }
        } else if (what == QLatin1String("marks")) {
            addMarks(screen);
        } else if (what == QLatin1String("mark_sheet")) {
            addMarks(screen);
            detach(screen->handleAnnotationTap(0));
        } else if (what == QLatin1String("style_sheet")) {
            detach(ReaderAnnotationStyleSheet::show(screen, std::nullopt, QStringLiteral("应用标记"))
                       .then([](const std::optional<ReaderAnnotationStyleDraft> &) {}));
        } else if (what == QLatin1String("search") || what == QLatin1String("search_capsule")) {
            // No debounce, so the word set below is searched for without the typing delay.
            screen->searchNotifier().setDebounceInterval(0);
            detach(screen->openSearchSheet());
            QTimer::singleShot(400, screen, [screen, what] {
                auto *sheet = screen->window()->findChild<ReaderSearchSheet *>();
                if (!sheet) {
                    return;
                }
                sheet->field()->setText(QStringLiteral("whale"));
                if (what == QLatin1String("search_capsule")) {
                    QTimer::singleShot(300, sheet, [screen, sheet] {
                        sheet->choose(0);
                        // The context is now the reader instead of the sheet, so this step still
                        // runs if choosing a hit closes the sheet. The controls are toggled only
                        // when hidden, as a toggle would otherwise hide them.
                        QTimer::singleShot(600, screen, [screen] {
                            if (!screen->controller()->showChrome()) {
                                screen->controller()->toggleChrome();
                            }
                        });
                    });
                }
            });
        }
    });
    // Once the reader has settled at its opening place (neighbouring chapters laid out).
    QTimer::singleShot(1500, poll, [poll] { poll->start(); });
}

} // namespace pagora
