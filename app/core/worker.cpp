#include "core/worker.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace pagora {
namespace {

void waitForWorkers() {
    workerPool().waitForDone();
}

struct WorkerPool : QThreadPool {
    WorkerPool() {
        setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        // Work still running when the application ends finishes while the application still exists,
        // as on Qt's global pool.
        qAddPostRoutine(waitForWorkers);
    }
};

} // namespace

QThreadPool &workerPool() {
    static WorkerPool pool;
    return pool;
}

} // namespace pagora
