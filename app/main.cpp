#include "app_main.h"

#include "utils/logger.h"

#include <QLabel>
#include <QMainWindow>

namespace pagora {

void appMain(QMainWindow *window) {
    Logger::init();
    Logger::log(QStringLiteral("App Main initialized"));
    auto *placeholder = new QLabel(QStringLiteral("书帆"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(placeholder);
}

} // namespace pagora
