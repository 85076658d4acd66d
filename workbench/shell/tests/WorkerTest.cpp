/*
 * Checks the Worker's job order, shutdown, idling and failure handling. Where the order matters,
 * the first job is held at a gate: the test waits until the job has reached it, queues more behind
 * it, then opens it. Results are read after waitIdle or once the Worker is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "workbench/shell/Worker.h"

namespace q7::gui {
namespace {

// A gate a job waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  // Both flags share this one variable, hence notify_all: a single wake-up could go to a waiter
  // for the other flag.
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  // Reports its arrival before it blocks; cv.wait gives the mutex up meanwhile, so waitReached and
  // release can take it. As open stays true, a release that comes first is not lost.
  void wait() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void waitReached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return reached; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(Worker, RunsJobsInPostingOrderOneAtATimeAlsoWhenPostedFromAJob) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Gate gate;
  {
    Worker worker;
    auto job = [&](int n) {
      return [&, n] {
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(n);
        running.fetch_sub(1);
      };
    };
    worker.post([&] {
      gate.wait();
      order.push_back(1);
      // Runs after everything already queued, never inside this job.
      worker.post(job(4));
    });
    gate.waitReached();
    worker.post(job(2)); // posted while job 1 runs
    worker.post(job(3));
    EXPECT_FALSE(worker.isIdle());
    gate.release();
    worker.waitIdle();
    EXPECT_TRUE(worker.isIdle());
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(overlapped);
}

TEST(Worker, DestructorRunsTheRunningAndEveryQueuedJobFirst) {
  std::atomic<int> done{0};
  Gate gate;
  {
    Worker worker;
    worker.post([&] {
      gate.wait();
      ++done;
    });
    gate.waitReached();
    worker.post([&] { ++done; });
    worker.post([&] { ++done; });
    // The destructor blocks this thread while the first job waits at the gate, so another thread
    // has to open it.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.release();
    });
    opener.detach();
  }
  EXPECT_EQ(done.load(), 3);
}

TEST(Worker, IdleWaitReturnsAtOnceWhenNothingIsQueued) {
  Worker worker;
  worker.waitIdle();
  EXPECT_TRUE(worker.isIdle());
}

TEST(Worker, JobCapturesDieAfterTheJobAndAFailingJobDoesNotEndTheWorker) {
  std::vector<std::string> errors;
  std::mutex errorsMutex;
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  {
    Worker worker([&](const std::string& text) {
      std::lock_guard lock(errorsMutex);
      errors.push_back(text);
    });
    // The move empties the test's own pointer, so the watch expires only when the job's closure is
    // destroyed.
    worker.post([captured = std::move(captured)] { (void)*captured; });
    worker.post([] { throw std::runtime_error("boom"); });
    std::atomic<bool> after{false};
    worker.post([&] { after = true; });
    // The flag is declared after the worker and so destroyed before it; this wait makes sure the
    // job has written it by then.
    worker.waitIdle();
    EXPECT_TRUE(after);
  }
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "worker: job failed: boom");
}

} // namespace
} // namespace q7::gui
