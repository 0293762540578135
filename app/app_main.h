#pragma once

#include "services/single_instance.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QtGlobal>

class QMainWindow;
class QWidget;

namespace pagora {

class ProviderContainer;

// The application library's entry point, run once by the host: installs the error hooks, starts the
// application and makes its root view the content of the host's window. What escapes the start-up,
// or work it starts and nobody waits for, is reported as a "zone_error".
Q_DECL_EXPORT void appMain(QMainWindow *window);

// The start-up steps: the logger, the state container, the data store and its built-in tags, the
// text-to-speech set-up (begun once the window the root view is shown in has put its first frame on
// screen); gives the root view over the container. Without a container it creates the
// process's one container, which is never disposed of; tests pass their own.
Q_DECL_EXPORT QCoro::Task<QWidget *> bootstrapApp(ProviderContainer *container = nullptr);

// Files handed to the application from outside (command-line paths, dropped files, paths forwarded
// by a second launch): local absolute paths or "file:" URLs. Each is checked, then kept until the
// shelf takes it.
Q_DECL_EXPORT void receiveIncomingFiles(const QStringList &urisOrPaths);

// Closes the library database once the window is gone, as the process ends, so that the database is
// left whole in its one file. The container is the one bootstrapApp was given (none: the process's).
Q_DECL_EXPORT void closeLibrary(ProviderContainer *container = nullptr);

// A launch that could neither take the library nor hand its files to the instance that holds it (that
// instance never answered, `failed`, or runs in another session, `elsewhere`): logs the files it was
// given, which are not opened, and tells the user why in a message box, in the interface language,
// before the launch ends. The container gives the chosen language; without one, the process's
// container.
Q_DECL_EXPORT void refuseLaunch(SingleInstance::Role why, const QStringList &files,
                                ProviderContainer *container = nullptr);

} // namespace pagora
