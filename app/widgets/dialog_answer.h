#pragma once

#include "widgets/overlay.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace pagora {

// Shows a stock dialog window-modal (no nested event loop) and calls `readAnswer` when it is
// accepted, in the moment it finishes, while the dialog surely lives. The completion is done once
// the dialog finished or went away unanswered (its window closed under it); the dialog is deleted
// later. The helper owns the dialog: callers use askDialog below.
std::shared_ptr<OverlayCompletion> openDialog(QDialog *dialog, std::function<void()> readAnswer);

// Shows `dialog` and gives what `read` takes from it once it is accepted (its selected files, the
// photo it took); nothing when it is cancelled or goes away. The answer is read before the dialog
// can be deleted, so a dialog must not delete itself on close: the helper owns it and deletes it.
template <class Dialog, class Answer>
QCoro::Task<std::optional<std::decay_t<Answer>>> askDialog(Dialog *dialog, Answer (Dialog::*read)() const) {
    auto answer = std::make_shared<std::optional<std::decay_t<Answer>>>();
    std::shared_ptr<OverlayCompletion> completion =
        openDialog(dialog, [dialog, read, answer] { *answer = (dialog->*read)(); });
    co_await OverlayCompletion::wait(completion);
    std::optional<std::decay_t<Answer>> result = *answer;
    co_return result;
}

} // namespace pagora
