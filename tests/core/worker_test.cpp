#include "core/app_exception.h"
#include "core/worker.h"
#include "support/await.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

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

TEST(WorkerTest, APaintOnTheCallingThreadIsNotHeldUpWhileEveryWorkerIsBusy) {
    // Qt splits a large fill over its global pool's threads and waits for them: work of ours queued
    // there would hold the paint up until it ended. Every worker here waits until the fill is done.
    const int workers = workerPool().maxThreadCount();
    std::atomic<int> started = 0;
    std::atomic<int> gaveUp = 0;
    QSemaphore fillDone;
    std::vector<QCoro::Task<>> busy;
    for (int i = 0; i < workers; ++i) {
        auto wait = [&] {
            ++started;
            if (!fillDone.tryAcquire(1, 30000)) {
                ++gaveUp;
            }
        };
        busy.push_back(runOnWorker(std::move(wait)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return started == workers; }));

    QImage image(1200, 1200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(10, 20, 30, 128));
    painter.end();
    fillDone.release(workers);
    for (auto &task : busy) {
        test::await(std::move(task));
    }
    EXPECT_EQ(gaveUp.load(), 0) << "the fill waited for the workers";
}
