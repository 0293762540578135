#pragma once

#include <QCoro/QCoroTask>

namespace pagora {

// Starts a dialog or sheet for its picture: the scene does not need its answer.
template <class T> QCoro::Task<> awaitIgnoring(QCoro::Task<T> task) {
    co_await std::move(task);
}

} // namespace pagora
