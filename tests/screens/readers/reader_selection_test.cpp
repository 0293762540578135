// Selecting text on the pages and what the selection capsule, the style sheet and the mark sheet do with it.
#include "assistant/reader_assistant.h"
#include "screens/readers/reader_test_support.h"
#include "screens/readers/v3/paged_view.h"
#include "screens/readers/v3/reader_annotation_style_sheet.h"
#include "screens/readers/v3/reader_chrome.h"
#include "screens/readers/v3/reader_selection_capsule.h"
#include "widgets/chip.h"
#include "widgets/kit_abstract_button.h"
#include "widgets/kit_button.h"
#include "widgets/overlay.h"
#include "widgets/reader/reader_mark_sheet.h"
#include "widgets/snack_bar.h"
#include "providers/assistant_providers.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace pagora::test {
namespace {

// Records the questions asked and the chat screens opened.
class RecordingAssistant final : public ReaderAssistant {
public:
    QStringList questions;
    int chats = 0;
    // When set, the send fails after the question has been recorded, so a test can check both the
    // question and what follows the failure.
    bool failSend = false;
    QCoro::Task<> sendQuestion(QString question, QList<AssistantImageInput>) override {
        questions << question;
        if (failSend) {
            throw std::runtime_error("Image question requires a custom model");
        }
        // Makes this a coroutine, so the exception above is stored in the task and surfaces where
        // the caller awaits it, not at the call itself.
        co_return;
    }
    QCoro::Task<> openChat(QWidget *) override {
        ++chats;
        co_return;
    }
};

class ReaderSelectionTest : public ReaderScreenTestBase {
protected:
    // Drags across the characters [from, to) of the first drawn text holding `text` on the page in view.
    void dragAcross(EpubV3ReaderScreen *screen, const QString &text, int from, int to) {
        PagedView *paged = screen->pagedView();
        // Asks for the page's item first, so that the page has been drawn and its hit maps are
        // there to read.
        paged->cachedItem(screen->controller()->currentDisplayIndex());
        const auto *hits = paged->hitMapsOf(screen->controller()->currentDisplayIndex());
        ASSERT_TRUE(hits);
        for (const epub::PageHitMap &map : *hits) {
            for (const epub::PageTextRun &run : map.texts) {
                if (!run.layout->text().contains(text)) {
                    continue;
                }
                // The offsets passed in count from the start of the text searched for, not of the
                // run. For "red fish" with 4 and 8, in a run holding the whole paragraph, the base
                // is 18 and the drag goes from 22 to 26.
                const int base = int(run.layout->text().indexOf(text));
                // Turns a character position into a point on the page: the x from the text layout
                // is scaled by squeeze / scale, and the y is the middle of the line's box so that
                // the point falls clearly on that line.
                const auto point = [&](int i) {
                    const QTextLine line = run.layout->lineForTextPosition(base + i);
                    return (run.origin + QPointF(line.cursorToX(base + i) * run.squeeze / run.scale,
                                                 run.lineTops[size_t(line.lineNumber())] + run.lineBox / 2))
                        .toPoint();
                };
                // Taken before the input: a selection paints the page again (new hit maps).
                const QPoint start = point(from);
                const QPoint end = point(to);
                QTest::mousePress(paged, Qt::LeftButton, {}, start);
                // A short first move starts the drag beside the press, so that it does not consist
                // of one jump to the end.
                QTest::mouseMove(paged, start + QPoint(3, 0));
                QTest::mouseMove(paged, end);
                QTest::mouseRelease(paged, Qt::LeftButton, {}, end);
                return;
            }
        }
        // Reached when no run holds the text, since the loop returns after its drag. FAIL leaves
        // this helper, not the calling test.
        FAIL() << "no drawn text holds " << text.toStdString();
    }
    static void settle(ReaderSelectionCapsule *capsule) {
        // Puts the capsule's animation at its end at once, so its buttons are where a click
        // expects them.
        capsule->animation()->setCurrentTime(capsule->animation()->duration());
    }
};

TEST_F(ReaderSelectionTest, TheCapsuleAsksAboutTheWordsSelectedOnlyWithAnAssistant) {
    const Book book = saveBook({QStringLiteral("<p>one fish two fish red fish blue fish</p>")});
    {
        EpubV3ReaderScreen *screen = openReader(book);
        ASSERT_TRUE(screen);
        EXPECT_FALSE(screen->selectionCapsule()->askButton());
        // Takes the first reader down and waits until its router has ended before another one is
        // opened in the same fixture.
        host.reset();
        EXPECT_TRUE(waitUntil([&] { return routerDone; }));
    }
    RecordingAssistant assistant;
    // Done before the reader is opened; the capsule then has the ask button that the first reader
    // lacked.
    container.read(readerAssistantRegistryProvider).registerAssistant(borrowed<ReaderAssistant>(assistant));
    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    ReaderSelectionCapsule *capsule = screen->selectionCapsule();
    ASSERT_TRUE(capsule->askButton());
    // The capsule exists from the start, but its body is there only once something is selected.
    EXPECT_FALSE(capsule->body());
    // The third "fish" ("red fish"): offsets 22..26 of the paragraph.
    dragAcross(screen, QStringLiteral("red fish"), 4, 8);
    ASSERT_TRUE(capsule->body());
    settle(capsule);
    EXPECT_EQ(screen->controller()->selectedText(), QStringLiteral("fish"));
    assistant.failSend = true;  // a failed send is dropped: the chat still opens
    QTest::mouseClick(capsule->askButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return assistant.chats == 1; }));
    // Asking ends the selection, even though the send failed.
    EXPECT_FALSE(screen->controller()->selectionController()->hasActiveSelection());
    ASSERT_EQ(assistant.questions.size(), 1);
    // The word "fish" occurs four times, so the selected text alone could not tell which one was
    // meant; the range 22-26 names the third.
    EXPECT_TRUE(assistant.questions[0].contains(QStringLiteral("大致字符范围 22-26，")));
    EXPECT_TRUE(assistant.questions[0].startsWith(QStringLiteral("请结合我当前在《Test》")));
}

TEST_F(ReaderSelectionTest, EmptyTextOnlyClearsAndCopyingNothingShowsNothing) {
    const Book book = saveBook({QStringLiteral("<p>one fish two fish</p>")});
    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    ReaderSelectionCapsule *capsule = screen->selectionCapsule();
    QSignalSpy highlight(capsule, &ReaderSelectionCapsule::highlightRequested);
    QSignalSpy copied(capsule, &ReaderSelectionCapsule::copied);
    // A known text to start from, so that a copy of nothing would show as a change of the
    // clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    for (KitAbstractButton *button : {capsule->highlightButton(), capsule->copyButton()}) {
        dragAcross(screen, QStringLiteral("two"), 0, 3);
        ASSERT_TRUE(screen->controller()->selectionController()->hasActiveSelection());
        // Empties the capsule's text while the controller's selection stands. The click then meets
        // the empty-text case, and clearing the selection is the one effect left to see.
        capsule->setSelectedText(QString());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(screen->controller()->selectionController()->hasActiveSelection());
    }
    // Checked after both buttons: neither signal was sent, no snack bar appeared and the clipboard
    // is as before.
    EXPECT_EQ(highlight.count(), 0);
    EXPECT_EQ(copied.count(), 0);
    EXPECT_FALSE(SnackBar::current());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    // With text, copy puts it on the clipboard and says so.
    dragAcross(screen, QStringLiteral("two"), 0, 3);
    QTest::mouseClick(capsule->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("two"));
    ASSERT_TRUE(SnackBar::current());
    EXPECT_EQ(SnackBar::current()->message(), QStringLiteral("已复制"));
}

TEST_F(ReaderSelectionTest, AMarkIsMadeOnlyWhenAStyleIsChosenAndOpensItsSheet) {
    const Book book = saveBook({QStringLiteral("<p>one fish two fish red fish blue fish</p>")});
    EpubV3ReaderScreen *screen = openReader(book);
    ASSERT_TRUE(screen);
    // The style sheet on screen (one closing goes on animating out).
    const auto styleSheet = [&]() -> ReaderAnnotationStyleSheet * {
        for (ReaderAnnotationStyleSheet *sheet : host->findChildren<ReaderAnnotationStyleSheet *>()) {
            if (!BottomSheet::of(sheet)->isFinishing()) {
                return sheet;
            }
        }
        return nullptr;
    };
    // The dismissed round comes first, so the single stored mark checked below also proves that
    // dismissing saved nothing.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "dismissed");
        dragAcross(screen, QStringLiteral("two fish"), 0, 3);
        QTest::mouseClick(screen->selectionCapsule()->highlightButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return styleSheet() != nullptr; }));
        EXPECT_EQ(styleSheet()->submitButton()->text(), QStringLiteral("应用标记"));
        if (confirm) {
            QTest::mouseClick(styleSheet()->styleChip(QStringLiteral("highlight")), Qt::LeftButton);
            QTest::mouseClick(styleSheet()->submitButton(), Qt::LeftButton);
        } else {
            // Closes the sheet without a submitted draft, as a dismissal does.
            BottomSheet::of(styleSheet())->finish();
        }
        ASSERT_TRUE(waitUntil([&] { return !styleSheet(); }));
    }
    // Saving goes on after the sheet has closed, so the mark is awaited in the controller before
    // the store is read.
    ASSERT_TRUE(waitUntil([&] { return !screen->controller()->annotations().empty(); }));
    const std::vector<ReadingAnnotation> stored = store->getAnnotationsByBook(book.id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].annotationType, QStringLiteral("highlight"));
    // The drag covered characters 0 to 3 of "two fish", so the quote is "two" and not the text
    // used to find the run.
    EXPECT_EQ(stored[0].textQuote, QStringLiteral("two"));
    ASSERT_TRUE(SnackBar::current());
    EXPECT_EQ(SnackBar::current()->message(), QStringLiteral("标记已保存"));
    // Drawn at once; a click on it opens its sheet with the quote.
    screen->pagedView()->cachedItem(screen->controller()->currentDisplayIndex());
    const auto *hits = screen->pagedView()->hitMapsOf(screen->controller()->currentDisplayIndex());
    // The new mark has to be in the hit maps, because its rectangle there gives the point to
    // click.
    ASSERT_TRUE(hits && !hits->empty() && !(*hits)[0].marks.empty());
    QTest::mouseClick(screen->pagedView(), Qt::LeftButton, {}, (*hits)[0].marks[0].rect.center().toPoint());
    ReaderMarkSheet *markSheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (markSheet = host->findChild<ReaderMarkSheet *>()) != nullptr; }));
    EXPECT_TRUE(markSheet->quoteBox());
    QTest::mouseClick(markSheet->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return store->getAnnotationsByBook(book.id).empty(); }));
    // Deleting removes the mark from the controller's list as well as from the store, so the page
    // has nothing left to draw.
    EXPECT_TRUE(screen->controller()->annotations().empty());
}

TEST(ReaderAnnotationStyleSheetTest, ConfirmingGivesTheChosenOrKeptStyle) {
    using Draft = ReaderAnnotationStyleDraft;
    // Its kind, colour and opacity-like last value differ from the defaults of a new mark, so
    // losing any of them would show in the final comparison.
    const Draft highlight{QStringLiteral("highlight"), 0xFF64B5F6, QStringLiteral("solid"), QStringLiteral("normal"),
                          QStringLiteral("marker"), 0.35};
    const Draft foreign{QStringLiteral("underline"), 0xFF123456, QStringLiteral("wavy"), QStringLiteral("normal"),
                        QString(), 1.0};
    struct Case {
        const char *name;
        std::optional<Draft> initial;
        QString selectedChip;
        Draft expected;
    };
    const std::vector<Case> cases = {
        {"new mark: a solid yellow underline", std::nullopt, QStringLiteral("solid"),
         {QStringLiteral("underline"), 0xFFFFEB3B, QStringLiteral("solid"), QStringLiteral("normal"), QString(), 1.0}},
        {"a highlight stays a highlight", highlight, QStringLiteral("highlight"), highlight},
        // Neither the colour nor the line style is offered: no chip, no ring, both kept.
        {"unknown colour and line style are kept", foreign, QString(), foreign},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is clicked: the draft read below is what confirming would give straight after
        // opening.
        ReaderAnnotationStyleSheet sheet(c.initial, QStringLiteral("保存样式"));
        // At most one chip may be checked. With an empty selectedChip no key matches, so all three
        // must be off.
        for (const QString &key : {QStringLiteral("solid"), QStringLiteral("dashed"), QStringLiteral("highlight")}) {
            EXPECT_EQ(sheet.styleChip(key)->isChecked(), key == c.selectedChip) << key.toStdString();
        }
        int rings = 0;
        for (const quint32 color : ReaderAnnotationStyleSheet::colors()) {
            rings += static_cast<QAbstractButton *>(sheet.colorButton(color))->isChecked() ? 1 : 0;
        }
        // A ring is due only when the expected colour is among those offered, so an unknown colour
        // must not light up a neighbour.
        EXPECT_EQ(rings, ReaderAnnotationStyleSheet::colors().contains(quint32(c.expected.colorValue)) ? 1 : 0);
        // The whole draft is compared, so values that the sheet has no control for must come
        // through unchanged as well.
        EXPECT_EQ(sheet.draft(), c.expected);
    }
}

} // namespace
} // namespace pagora::test
