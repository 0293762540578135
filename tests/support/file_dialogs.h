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

// The real file dialog shown now, waited for (null when none shows up).
QFileDialog *waitForFileDialog();

// Waits for the file dialog and answers it as a user does; `path` may name several files, each in
// double quotes, for typing. False when no dialog showed up.
bool answerFileDialog(FileDialogAnswer how, const QString &path = QString());

} // namespace pagora::test
