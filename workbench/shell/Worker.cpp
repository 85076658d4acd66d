/*
 * A mutex-guarded queue feeds a single thread: posting appends a job and signals, and the loop
 * takes the front job, runs it unlocked and signals again. Idle waiters and the loop sleep on the
 * same condition variable, each with its own predicate. Destruction only sets a flag; the loop
 * drains the queue before it returns.
 */
#include "workbench/shell/Worker.h"

#include <exception>
#include <utility>

#include "platform/Logger.h"

namespace q7::gui {

Worker::Worker(ErrorHandler onError) : onError(std::move(onError)), thread([this] { run(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex);
    stopRequested = true;
  }
  cv.notify_all();
  thread.join();
}

void Worker::post(Job job) { post(std::move(job), false); }

void Worker::postPoll(Job job) { post(std::move(job), true); }

void Worker::post(Job job, bool poll) {
  {
    std::lock_guard lock(mutex);
    jobs.push_back({std::move(job), poll});
  }
  cv.notify_all();
}

bool Worker::isIdle() {
  std::lock_guard lock(mutex);
  return !busy && jobs.empty();
}

bool Worker::busyBesidesPolls() {
  std::lock_guard lock(mutex);
  // runningPoll keeps its last value after a job ends, so it counts only while busy is set.
  if (busy && !runningPoll) return true;
  for (const Queued& queued : jobs)
    if (!queued.poll) return true;
  return false;
}

void Worker::waitIdle() {
  std::unique_lock lock(mutex);
  cv.wait(lock, [this] { return !busy && jobs.empty(); });
}

void Worker::runGuarded(Job& job) {
  std::string what;
  try {
    job();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // Called on the worker thread without the mutex, so the handler may post.
  if (onError) onError("worker: job failed: " + what);
  else q7::logger()->error("worker: job failed: {}", what);
}

void Worker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [this] { return stopRequested || !jobs.empty(); });
      // A stop request never drops queued jobs: the loop ends on an empty queue only.
      if (jobs.empty()) return;
      job = std::move(jobs.front().job);
      runningPoll = jobs.front().poll;
      jobs.pop_front();
      // Set under the same lock as the pop; otherwise waitIdle could see an empty queue and return
      // before the job ran.
      busy = true;
    }
    runGuarded(job);
    {
      std::lock_guard lock(mutex);
      busy = false;
    }
    cv.notify_all();
    // The captures die here, outside both locks and after the waiters woke.
    job = nullptr;
  }
}

} // namespace q7::gui
