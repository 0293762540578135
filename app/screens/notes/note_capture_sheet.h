#pragma once

#include "screens/notes/controller/note_capture_controller.h"

#include <QCoro/QCoroTask>
#include <QWidget>

namespace pagora {

class Chip;
class ChipRow;
class KitButton;
class NoteImagePreview;
class ProviderContainer;
class SegmentedControl;
class TextArea;
class TextLabel;

// What a note capture uses, as the application's container holds it.
NoteCaptureServices noteCaptureServices(ProviderContainer &container);

// The one place a note is written: a bottom sheet with the picture (given, or taken from the camera
// or the gallery), its recognised text, the body, a comment and tags. Open it with show(); it answers
// true once a note was saved and false when it was dismissed. It never changes the caller's state;
// the notes signal tells the screens that show notes.
//
//   co_await NoteCaptureSheet::show(this, container, {.book = book, .selectedText = quote});
class NoteCaptureSheet : public QWidget {
    Q_OBJECT
public:
    NoteCaptureSheet(ProviderContainer &container, NoteCaptureArgs args, QWidget *parent = nullptr);

    static QCoro::Task<bool> show(QWidget *anchor, ProviderContainer &container, NoteCaptureArgs args = {});

    NoteCaptureController &controller() const { return *_controller; }
    KitButton *saveButton() const { return _save; }
    KitButton *cameraButton() const { return _camera; }
    KitButton *galleryButton() const { return _gallery; }
    SegmentedControl *modeSelector() const { return _modes; }
    TextArea *bodyField() const { return _body; }
    TextArea *commentField() const { return _comment; }
    ChipRow *tagRow() const { return _tags; }

    // The Save button: stores the note and closes the sheet with true.
    void save();
    // The "Tags" chip: lets the user pick the tags in the tag picker.
    QCoro::Task<> editTags();

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    void renderTags();
    void retranslate();

    ProviderContainer &_container;
    NoteCaptureController *_controller;
    TextLabel *_title;
    KitButton *_save;
    QWidget *_pickRow;
    KitButton *_camera;
    KitButton *_gallery;
    NoteImagePreview *_preview;
    SegmentedControl *_modes;
    QWidget *_progressRow;
    TextLabel *_progressText;
    TextLabel *_ocrNotice;
    TextArea *_body;
    TextLabel *_engineLine;
    TextArea *_comment;
    ChipRow *_tags;
    std::vector<Tag> _shownTags;
    bool _tagsShown = false;
};

} // namespace pagora
