#pragma once

#include <QStringList>
#include <optional>

namespace pagora {

// Scripted answers for the desktop pickers, for driving the real application without a person at
// its dialogs: when PAGORA_PICK_FILES names a file, each picker dialog takes that file's next line
// instead of opening. A line holds the picked paths separated by tab characters (relative paths are
// taken from the working directory); an empty line, or no line left, means the dialog was cancelled.
// Gives nothing when the variable is not set: the real dialog opens.
std::optional<QStringList> nextScriptedPick();

} // namespace pagora
