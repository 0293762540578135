#pragma once

#include <QString>

class QWidget;

namespace pagora {

class ProviderContainer;

// For review screenshots: puts the PDF or image reader on top of `root`'s navigator into a state
// worth a picture — "drawer" (its drawer open), "crop" (the crop dialog over a capture of its page),
// "sheet" (the result sheet of a 4:3 cut) — or, for "modes" and "converting", asks to convert the
// book and shows the conversion mode dialog or the blocking dialog of a running conversion.
void showReaderReviewState(QWidget *root, ProviderContainer &container, const QString &what);

} // namespace pagora
