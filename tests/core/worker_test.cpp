#include "core/app_exception.h"
#include "core/worker.h"
#include "support/await.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace pagora;

namespace {

// Records on which thread it was destroyed.
struct Probe {
    std::atomic<QThread *> *destroyedOn;
    ~Probe() { destroyedOn->store(QThread::currentThread()); }
};

} // namespace

TEST(WorkerTest, TheWorkRunsOffTheCallingThreadAndEndsThereBeforeTheAwaitResumes) {
    std::atomic<QThread *> ranOn = nullptr;
    std::atomic<QThread *> captureDestroyedOn = nullptr;
    auto capture = std::make_shared<Probe>(&captureDestroyedOn);
    auto work = [&ranOn, capture = std::move(capture)] {
        ranOn = QThread::currentThread();
        return 42;
    };
    EXPECT_EQ(test::await(runOnWorker(std::move(work))), 42);
    EXPECT_NE(ranOn.load(), QThread::currentThread());
    // The capture ended on the worker, already when the await resumed.
    EXPECT_EQ(captureDestroyedOn.load(), ranOn.load());
}

TEST(WorkerTest, TheResultBelongsToTheAwaitingSideAlone) {
    std::atomic<QThread *> resultDestroyedOn = nullptr;
    auto work = [&resultDestroyedOn] { return std::make_shared<Probe>(&resultDestroyedOn); };
    std::shared_ptr<Probe> result = test::await(runOnWorker(std::move(work)));
    // No copy stays behind in the worker's future: dropping this one ends the object, here.
    EXPECT_EQ(result.use_count(), 1);
    result.reset();
    EXPECT_EQ(resultDestroyedOn.load(), QThread::currentThread());
}

TEST(WorkerTest, WhatTheWorkThrowsIsRethrownAsItself) {
    auto failing = [] { throw AppException(QStringLiteral("no space left")); };
    try {
        test::await(runOnWorker(std::move(failing)));
        ADD_FAILURE() << "nothing thrown";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("no space left"));
    }
    auto nothing = [] {};
    test::await(runOnWorker(std::move(nothing)));
}
