/*
 * Turns given text or a picture into one stored note. Once initialize has asked whether text
 * recognition is available, a picked file and bytes handed in at the start both lead to
 * runOcrOnPath, which puts the recognised text into the state. A picture taken before that answer
 * is known is kept but not read. buildNote later turns the state into note blocks for save. Edits
 * replace the whole state through update, while _savedNote and _finished carry the progress of
 * saving from one try to the next.
 */
#include "screens/notes/controller/note_capture_controller.h"

#include "assistant/memory/assistant_event_logger.h"
#include "core/app_exception.h"
#include "core/paths.h"
#include "core/text.h"
#include "providers/refresh_signals.h"
#include "repositories/data_repository.h"
#include "utils/logger.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

namespace pagora {

NoteCaptureController::NoteCaptureController(NoteCaptureServices services, ImagePicker &picker,
                                             NoteCaptureArgs args, QObject *parent)
    : _services(services), _picker(picker), _args(std::move(args)) {
    setParent(parent);
    NoteCaptureState initial;
    initial.body = _args.selectedText.value_or(QString());
    initial.comment = _args.comment.value_or(QString());
    initial.image = _args.imageBytes;
    setState(initial);
}

// Edits a copy and sets it whole, so fields changed in one callback arrive in a single setState.
// The callback has run by the time this returns, which is why callers may capture their locals by
// reference.
void NoteCaptureController::update(const std::function<void(NoteCaptureState &)> &change) {
    NoteCaptureState next = state();
    change(next);
    setState(std::move(next));
}

QCoro::Task<> NoteCaptureController::initialize() {
    // The controller can be destroyed during a co_await. This pointer lives in the coroutine frame
    // and turns null then, so it is tested before a member is touched again.
    QPointer<NoteCaptureController> self(this);
    co_await loadOcrAvailability();
    if (!self) {
        co_return;
    }
    // A requested pick goes before bytes handed in. autoOpenCamera with imageSource set to gallery
    // opens the gallery; without a source it asks for the camera.
    if (_args.autoOpenCamera || _args.imageSource) {
        co_await pickImage(_args.imageSource.value_or(ImageSource::camera));
    } else if (state().image && state().recognitionAvailable()) {
        co_await runOcrOnBytes(*state().image);
    }
}

QCoro::Task<> NoteCaptureController::loadOcrAvailability() {
    QPointer<NoteCaptureController> self(this);
    const NativeOcrAvailability availability = co_await _services.ocr.getAvailability();
    if (!self) {
        co_return;
    }
    update([&](NoteCaptureState &s) {
        s.availability = availability;
        // The state starts in rich mode. Without a picture or a recogniser it drops to imageOnly,
        // and takePickedImage chooses again when a picture arrives.
        if (!s.image || !availability.available) {
            s.saveMode = NoteImageSaveMode::imageOnly;
        }
    });
}

void NoteCaptureController::setBody(const QString &text) {
    update([&](NoteCaptureState &s) { s.body = text; });
}

void NoteCaptureController::setComment(const QString &text) {
    update([&](NoteCaptureState &s) { s.comment = text; });
}

void NoteCaptureController::setSaveMode(NoteImageSaveMode mode) {
    update([&](NoteCaptureState &s) { s.saveMode = mode; });
}

void NoteCaptureController::setSelectedTags(std::vector<Tag> tags) {
    update([&](NoteCaptureState &s) { s.selectedTags = std::move(tags); });
}

bool NoteCaptureController::offersCamera() const {
    return _picker.hasCamera();
}

QCoro::Task<> NoteCaptureController::pickImage(ImageSource source) {
    if (source == ImageSource::camera && !offersCamera()) {
        // A computer without a camera can still give a picture from its files.
        source = ImageSource::gallery;
    }
    QPointer<NoteCaptureController> self(this);
    const std::optional<PickedFile> picked = co_await _picker.pickImage(source);
    if (!self || !picked) {
        co_return;
    }
    co_await takePickedImage(picked->path);
}

QCoro::Task<bool> NoteCaptureController::takePickedImage(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::log(QStringLiteral("[Notes][Capture] Cannot read picked image: ") + path);
        co_return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const bool available = state().recognitionAvailable();
    // The earlier picture's results go in the same step, because buildNote compares the body with
    // recognizedText and would otherwise credit old text to the new picture. The body itself stays
    // as it is.
    update([&](NoteCaptureState &s) {
        s.image = bytes;
        s.recognizedText.reset();
        s.ocrError.reset();
        s.ocrEngine.reset();
        s.saveMode = available ? NoteImageSaveMode::rich : NoteImageSaveMode::imageOnly;
    });
    if (available) {
        co_await runOcrOnPath(path);
    }
    co_return true;
}

QCoro::Task<> NoteCaptureController::runOcrOnBytes(QByteArray bytes) {
    // The picture goes through a file of its own in a private folder, removed once it was read.
    QTemporaryDir folder(temporaryDirectory() + QStringLiteral("/note_capture-XXXXXX"));
    // Failing to prepare the file only sets ocrError; the picture stays in the state and can still
    // be saved.
    if (!folder.isValid()) {
        Logger::log(QStringLiteral("[Notes][OCR] Failed to recognize note image: ") + folder.errorString());
        update([&](NoteCaptureState &s) { s.ocrError = folder.errorString(); });
        co_return;
    }
    const QString path = folder.filePath(QStringLiteral("note_capture_") +
                                         QString::number(DateTime::now().microsecondsSinceEpoch()) +
                                         QStringLiteral(".jpg"));
    QFile file(path);
    // A short write counts as a failure, and flush pushes buffered bytes out here, so a write
    // error is noticed before the recogniser is given a truncated picture.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        const QString error = file.errorString();
        Logger::log(QStringLiteral("[Notes][OCR] Failed to recognize note image: ") + error);
        update([&](NoteCaptureState &s) { s.ocrError = error; });
        co_return;
    }
    file.close();
    // The folder outlives the recognition: it lives in this coroutine's frame on the UI thread.
    co_await runOcrOnPath(path);
}

// A std::exception from the recogniser ends in ocrError and is not passed on, so awaiting callers
// continue normally. isRecognizing is cleared after success and failure alike, unless the
// controller is gone.
QCoro::Task<> NoteCaptureController::runOcrOnPath(QString path) {
    if (!state().recognitionAvailable() || path.isEmpty()) {
        co_return;
    }
    QPointer<NoteCaptureController> self(this);
    update([](NoteCaptureState &s) {
        s.isRecognizing = true;
        s.ocrError.reset();
    });
    try {
        const QStringList hints{QStringLiteral("zh"), QStringLiteral("en")};
        const NativeOcrPageResult result =
            co_await _services.ocr.recognizeImage(path, hints);
        if (!self) {
            co_return;
        }
        const QString text = trimUnicode(result.text);
        update([&](NoteCaptureState &s) {
            s.recognizedText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
            // The engine name comes from the availability answer, not from the recognition result.
            s.ocrEngine = s.availability ? s.availability->engine : std::nullopt;
            // The body is examined after the wait, so text typed during recognition is kept and
            // only a blank body is filled.
            if (trimUnicode(s.body).isEmpty() && !text.isEmpty()) {
                s.body = text;
            }
            if (text.isEmpty()) {
                s.ocrError = QStringLiteral("empty_result");
            }
        });
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        Logger::log(QStringLiteral("[Notes][OCR] Failed to recognize note image: ") + error);
        if (self) {
            update([&](NoteCaptureState &s) { s.ocrError = error; });
        }
    }
    if (self) {
        update([](NoteCaptureState &s) { s.isRecognizing = false; });
    }
}

// A picture decides before the book does, so a note with both is never "reader_selection". An
// absent imageSource does not equal gallery and therefore gives "camera".
QString NoteCaptureController::sourceType() const {
    if (state().image) {
        return _args.imageSource == ImageSource::gallery ? QStringLiteral("gallery") : QStringLiteral("camera");
    }
    return _args.book ? QStringLiteral("reader_selection") : QStringLiteral("free");
}

// Builds the note without storing it. The base is an empty Note on a first try and _savedNote on a
// repeated one, so whatever is not set here carries over.
Note NoteCaptureController::buildNote(const Note &base, bool zh) const {
    const NoteCaptureState &s = state();
    Note note = base;
    note.bookId = _args.book ? _args.book->id : -1;
    note.bookTitle = _args.book ? _args.book->title : zh ? QStringLiteral("自由笔记") : QStringLiteral("Free Note");
    note.documentType = QStringLiteral("note");
    // The caller's position wins, then the book's own; a free note without either has none. The
    // CFI below follows the same order.
    note.sourceProgress = _args.sourceProgress ? _args.sourceProgress
                          : _args.book         ? std::optional<double>(_args.book->progress)
                                               : std::nullopt;
    note.sourceCfi = _args.sourceCfi ? _args.sourceCfi : _args.book ? _args.book->epubCfi : std::nullopt;
    const DateTime now = DateTime::now();
    if (!_savedNote) {
        note.createdAt = now;
    }
    note.updatedAt = now;

    const QString body = trimUnicode(s.body);
    const QString comment = trimUnicode(s.comment);
    std::vector<NoteBlock> blocks;
    if (s.image && s.saveMode != NoteImageSaveMode::textOnly) {
        blocks.push_back(NoteBlock::imageBlock(*s.image));
    }
    if (!body.isEmpty()) {
        // Text counts as recognised only while it matches the recogniser's output after trimming:
        // "abc" kept as " abc " becomes an OCR block, while "abcd" becomes a plain text block.
        if (s.recognizedText && trimUnicode(*s.recognizedText) == body) {
            blocks.push_back(NoteBlock::ocrTextBlock(body, s.ocrEngine));
        } else {
            blocks.push_back(NoteBlock::textBlock(body));
        }
    }
    if (!comment.isEmpty()) {
        blocks.push_back(NoteBlock::commentBlock(comment));
    }
    // In textOnly mode the picture was left out above. With no body and no comment the note would
    // have no blocks, so the picture is stored after all.
    if (blocks.empty() && s.image) {
        blocks.push_back(NoteBlock::imageBlock(*s.image));
    }
    note.setBlocks(std::move(blocks));
    note.sourceType = sourceType();
    // Title and summary are made anew from the blocks, as for a new note.
    note.title.clear();
    note.summary.clear();
    note.upsertTextSummary();
    return note;
}

bool NoteCaptureController::save(bool zh) {
    // Nothing in here suspends, so on one thread isSaving stops a nested call, such as one made by
    // code reacting to the state change. _finished stops calls after a success.
    if (state().isSaving || _finished) {
        return false;
    }
    update([](NoteCaptureState &s) { s.isSaving = true; });
    try {
        DataRepository &store = _services.store;
        // A note stored by an earlier try that failed later is updated, not stored a second time.
        Note note = buildNote(_savedNote.value_or(Note{}), zh);
        store.saveNote(note);
        // Remembered before tags, signals and the event, so that if one of those throws, the next
        // try starts from this note.
        _savedNote = note;
        Logger::log(QStringLiteral("[Notes][Capture] Saved note from ") + note.sourceType + QStringLiteral(": ") +
                    note.bookTitle + QStringLiteral(", blocks=") + QString::number(note.blocks().size()));
        // The second condition matters on a repeated try: when an earlier one linked tags and the
        // user has since cleared them, the empty selection must still reach the store.
        if (!state().selectedTags.empty() || !note.tags.empty()) {
            store.updateNoteTags(note, state().selectedTags);
            _savedNote->tags = note.tags;
        }
        _services.notesChanged.notifyChanged();
        _services.assistantHomeChanged.notifyChanged();
        Json metadata = Json::object();
        metadata["book_title"] = json::str(note.bookTitle);
        metadata["document_type"] = "note";
        metadata["source_type"] = json::str(note.sourceType);
        metadata["has_image"] = note.hasImageBlock();
        metadata["has_plain_text"] = !note.plainText.isEmpty();
        metadata["ocr_engine"] = json::optionalText(state().ocrEngine);
        // Ids below 1 are logged as none. A free note has bookId -1, so its event names no book.
        _services.events
            .log(QStringLiteral("note.created"), metadata,
                 note.bookId >= 1 ? std::optional<int64_t>(note.bookId) : std::nullopt,
                 note.id >= 1 ? std::optional<int64_t>(note.id) : std::nullopt);
    } catch (...) {
        update([](NoteCaptureState &s) { s.isSaving = false; });
        throw;
    }
    _finished = true;
    update([](NoteCaptureState &s) { s.isSaving = false; });
    return true;
}

} // namespace pagora
