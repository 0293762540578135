#pragma once

#include "core/notifier.h"
#include "models/book.h"
#include "models/note.h"
#include "models/note_body.h"
#include "models/tag.h"
#include "services/image_picker.h"
#include "services/native_ocr_platform.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace pagora {

class AssistantEventLogger;
class AssistantHomeRefreshNotifier;
class DataRepository;
class NotesRefreshNotifier;

// What a caller hands the capture sheet; everything is optional.
struct NoteCaptureArgs {
    // The book the note belongs to; none for a free note.
    std::optional<Book> book;
    // The starting body (a reader's selection). It also hides the camera and gallery buttons.
    std::optional<QString> selectedText;
    // A picture attached from the start (a cropped page region).
    std::optional<QByteArray> imageBytes;
    // Where the note was taken; when absent, the book's progress and stored CFI.
    std::optional<double> sourceProgress;
    std::optional<QString> sourceCfi;
    // The starting comment.
    std::optional<QString> comment;
    // Pick a picture as soon as the sheet is shown: from `imageSource`, else the camera.
    bool autoOpenCamera = false;
    std::optional<ImageSource> imageSource;
};

// Everything the capture sheet shows, as one value.
struct NoteCaptureState {
    // The two fields' texts as typed (trimmed only when saved).
    QString body;
    QString comment;
    std::vector<Tag> selectedTags;
    std::optional<QByteArray> image;
    bool isSaving = false;
    bool isRecognizing = false;
    // The recognised text (trimmed, never empty) and the engine that read it.
    std::optional<QString> recognizedText;
    std::optional<QString> ocrEngine;
    // None until the host first answered.
    std::optional<NativeOcrAvailability> availability;
    // A recognition failure's text, or "empty_result" when nothing was read.
    std::optional<QString> ocrError;
    NoteImageSaveMode saveMode = NoteImageSaveMode::rich;

    bool recognitionAvailable() const { return availability && availability->available; }
    // The three save modes are offered only for a picture that can be read.
    bool showsOcrModes() const { return image && recognitionAvailable(); }

    bool operator==(const NoteCaptureState &) const = default;
};

// What the capture uses besides the picker: the store it saves into, the host's text recognition,
// the event log, and the signals bumped after a save.
struct NoteCaptureServices {
    DataRepository &store;
    NativeOcrPlatform &ocr;
    AssistantEventLogger &events;
    NotesRefreshNotifier &notesChanged;
    AssistantHomeRefreshNotifier &assistantHomeChanged;
};

// The one way a note is written: the body, comment, picture and tags of the capture sheet, the
// picture's text recognised by the host, and the save into the store. Widget-free; the sheet shows
// its state and forwards the user's input. Work that waits (availability, recognition, picking)
// drops its result when the controller is gone.
class NoteCaptureController : public Notifier<NoteCaptureState> {
    Q_OBJECT
public:
    // Pictures come from `picker`.
    NoteCaptureController(NoteCaptureServices services, ImagePicker &picker, NoteCaptureArgs args,
                          QObject *parent = nullptr);

    const NoteCaptureArgs &args() const { return _args; }

    // Asks for the OCR availability, then picks a picture (autoOpenCamera / imageSource) or reads the
    // given one. Run once, when the sheet is shown.
    QCoro::Task<> initialize();

    void setBody(const QString &text);
    void setComment(const QString &text);
    void setSaveMode(NoteImageSaveMode mode);
    void setSelectedTags(std::vector<Tag> tags);

    // Whether the image picker can take a photo (the camera button is shown only then).
    bool offersCamera() const;
    // Asks the image picker for one picture; a cancelled pick changes nothing.
    QCoro::Task<> pickImage(ImageSource source);
    // Takes a picked picture file as the note's picture and reads its text when recognition is
    // available. False when the file cannot be read.
    QCoro::Task<bool> takePickedImage(QString path);

    // Builds and stores the note, links its tags, bumps the notes and assistant signals and records
    // "note.created". True once the note is stored with everything that follows; false when a save is
    // already running or has already succeeded. Store, tag and event failures are thrown, and the
    // state stays ready for another try: a note already stored is then updated, never stored twice.
    // `zh`: the language shown, which names a free note's book ("自由笔记" / "Free Note").
    bool save(bool zh);

    // The note as stored by the last save (none before).
    const std::optional<Note> &savedNote() const { return _savedNote; }

private:
    QCoro::Task<> loadOcrAvailability();
    QCoro::Task<> runOcrOnBytes(QByteArray bytes);
    QCoro::Task<> runOcrOnPath(QString path);
    Note buildNote(const Note &base, bool zh) const;
    QString sourceType() const;
    void update(const std::function<void(NoteCaptureState &)> &change);

    NoteCaptureServices _services;
    ImagePicker &_picker;
    NoteCaptureArgs _args;
    std::optional<Note> _savedNote;
    bool _finished = false;
};

} // namespace pagora
