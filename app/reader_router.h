#pragma once

#include "models/book.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pagora {

class ProviderContainer;

// The one way into reading: records that the book was opened and shows it in the reader of its
// format over the application view, completing when that reader is closed (at once when nothing is
// opened). EPUB books open in the EPUB reader; other formats open nothing yet.
class ReaderRouter {
public:
    static QCoro::Task<> openBook(QWidget *context, ProviderContainer &container, Book book,
                                  std::optional<QString> jumpToCfi = std::nullopt,
                                  std::optional<double> jumpToProgress = std::nullopt);
};

} // namespace pagora
