#include "widgets/dialog_answer.h"

namespace pagora {

std::shared_ptr<OverlayCompletion> openDialog(QDialog *dialog, std::function<void()> readAnswer) {
    auto completion = std::make_shared<OverlayCompletion>();
    // A dialog deleted on close is gone before a waiting coroutine resumes (QCoro resumes through a
    // queued call): the answer is read right in `finished`, and the dialog deleted after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    OverlayCompletion *done = completion.get();
    QObject::connect(dialog, &QDialog::finished, done,
                     [dialog, readAnswer = std::move(readAnswer), done](int result) {
                         if (result == QDialog::Accepted) {
                             readAnswer();
                         }
                         done->complete(result);
                         dialog->deleteLater();
                     });
    // Its window may take it away unanswered.
    QObject::connect(dialog, &QObject::destroyed, done, [done] { done->complete(QDialog::Rejected); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return completion;
}

} // namespace pagora
