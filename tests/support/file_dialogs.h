#pragma once

#include <QString>

class QFileDialog;

namespace pagora::test {

// How a user answers a file dialog.
enum class FileDialogAnswer {
    // The file selected in the dialog, then its Open (Save, Choose) button.
    selectAndAccept,
    // The whole path typed into the name field, then Enter.
    typeAndEnter,
    // Its Cancel button.
    cancel,
};

// The real file dialog the app shows now, waited for (null when none shows up). Only a dialog not
// handed to answerFileDialog before counts: one that is answered but not yet deleted, or one a failed
// answer left, is never taken for the next one.
QFileDialog *waitForFileDialog();

// Waits for the file dialog and answers it as a user does; `path` may name several files, each in
// double quotes, for typing. True when the dialog took the answer and closed; otherwise the dialog
// is cancelled (so no later wait finds it) and the result is false.
bool answerFileDialog(FileDialogAnswer how, const QString &path = QString());

// Cancels every file dialog still open: a test that failed before answering its dialog leaves none
// for the next test.
void cancelOpenFileDialogs();

} // namespace pagora::test
