/*
 * Shows the Notes tab and, after one delay, opens the view or dialog the environment names on the
 * first listed note. The list state holds outlines, so the full note is fetched by its id before
 * it is used. The scene's text is split at colons into a name, a card style and a language, which
 * the poster scenes share. Exporting writes its picture and ends the program before the list is
 * touched; the other scenes first arrange the list and then open what they need over it.
 */
#include "notes_review.h"

#include "core/provider.h"
#include "core/task.h"
#include "l10n/app_localizations.h"
#include "providers/app_tab_index_provider.h"
#include "review_support.h"
#include "screens/notes/note_capture_sheet.h"
#include "screens/notes/note_comment_dialog.h"
#include "screens/notes/note_share.h"
#include "screens/notes/notes_list_view.h"
#include "screens/notes/notes_screen.h"
#include "widgets/share_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

namespace pagora {

void showReviewNotes(QWidget *root, ProviderContainer &container) {
    const QString what = qEnvironmentVariable("PAGORA_REVIEW_NOTES");
    if (what.isEmpty()) {
        return;
    }
    container.read(appTabIndexProvider).setIndex(2);
    QPointer<NotesScreen> screen = root->findChild<NotesScreen *>();
    ProviderContainer *scope = &container;
    QTimer::singleShot(400, root, [screen, scope, what] {
        // The screen may be gone or have no notes by now; either way the scene is skipped.
        if (!screen || screen->notes().state().notes.isEmpty()) {
            return;
        }
        NotesController &notes = screen->notes();
        const std::optional<Note> stored = notes.storedNote(notes.state().notes.front().id);
        if (!stored) {
            return;
        }
        // A copy, which the coroutines below can take with them after this handler has returned.
        const Note first = *stored;
        const QStringList parts = what.split(QLatin1Char(':'));
        // QStringList::value gives an empty string for a missing part, so anything unnamed or
        // unknown falls back to classic and system. "preview:magazine:en" gives magazine and en;
        // "export::zh" gives classic and zh.
        const ShareCardOptions options{parts.value(1) == QLatin1String("focus") ? ShareCardStyle::focus
                                       : parts.value(1) == QLatin1String("magazine")
                                           ? ShareCardStyle::magazine
                                           : ShareCardStyle::classic,
                                       parts.value(2) == QLatin1String("zh")   ? ShareCardLanguage::zh
                                       : parts.value(2) == QLatin1String("en") ? ShareCardLanguage::en
                                                                               : ShareCardLanguage::system};
        if (parts.value(0) == QLatin1String("export")) {
            const PosterRenderer renderer(first, options, AppLocalizations::of(screen).isZh());
            const bool saved =
                renderer.renderImage(kPosterExportScale).save(qEnvironmentVariable("PAGORA_SCREENSHOT"));
            // With the default delay, this quits before main takes its window picture, which would
            // go to the same path.
            QCoreApplication::exit(saved ? 0 : 1);
            return;
        }
        if (what != QLatin1String("flat")) {
            for (const NoteGroup &group : groupedNotes(notes.state().notes)) {
                notes.toggleGroup(group.bookId);
            }
        } else {
            notes.toggleGroupByBook();
        }
        if (what == QLatin1String("detail")) {
            screen->openNote(first);
        } else if (what == QLatin1String("capture")) {
            NoteCaptureArgs args;
            std::vector<int64_t> ids;
            for (const NoteOutline &outline : notes.state().notes) {
                ids.push_back(outline.id);
            }
            // Takes the first image found among all the listed notes, not just the first note's.
            // If no note has one, the sheet still opens with imageBytes as it was built.
            for (const Note &note : notes.notesByIds(ids)) {
                if (note.hasImageBlock()) {
                    args.imageBytes = note.imageData();
                    break;
                }
            }
            detach([](QPointer<NotesScreen> anchor, ProviderContainer *from,
                      NoteCaptureArgs captureArgs) -> QCoro::Task<> {
                if (anchor) {
                    co_await NoteCaptureSheet::show(anchor, *from, std::move(captureArgs));
                }
            }(screen, scope, args));
        } else if (what == QLatin1String("comment")) {
            detach(awaitIgnoring(NoteCommentDialog::show(screen, first.comment().value_or(QString()))));
        } else if (what == QLatin1String("share")) {
            // This scene matches only the bare word "share", so the options here are always the
            // classic style and the system language.
            const PosterRenderer renderer(first, options, AppLocalizations::of(screen).isZh());
            const QString path = QDir::tempPath() + QStringLiteral("/poster_review.png");
            // Written before the dialog opens, since the dialog is given the path. A later run
            // reuses the same file name.
            renderer.renderImage(1).save(path);
            detach(ShareDialog::show(screen, path, renderer.texts().caption));
        } else if (parts.value(0) == QLatin1String("preview")) {
            detach([](QPointer<NotesScreen> anchor, Note note, ShareCardOptions chosen) -> QCoro::Task<> {
                if (!anchor) {
                    co_return;
                }
                // The task is kept and not awaited yet: it starts at once, so the dialog can
                // already be current and take the chosen options. Awaiting first would hold back
                // the choice until the dialog had closed. The task can only be moved, hence the
                // std::move below.
                auto preview = ShareCardPreviewDialog::show(anchor, note);
                if (ShareCardPreviewDialog *dialog = ShareCardPreviewDialog::current()) {
                    dialog->choose(chosen);
                }
                co_await std::move(preview);
            }(screen, first, options));
        }
    });
}

} // namespace pagora
