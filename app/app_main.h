#pragma once

#include <QtGlobal>

class QMainWindow;

namespace pagora {

// The application library's entry point, run once by the host: installs the error hooks, starts the
// application and makes its root view the content of the host's window.
Q_DECL_EXPORT void appMain(QMainWindow *window);

} // namespace pagora
