#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace q7::gui {

// The one background thread of the workbench: runs posted jobs one at a time,
// in posting order, each to its end. Every operation that talks to a device is
// such a job, so the GUI thread never waits for a device.
class Worker {
public:
  using Job = std::function<void()>;
  using ErrorHandler = std::function<void(const std::string&)>;

  // An exception that leaves a job goes to onError with its text (to the "q7"
  // logger when empty) and does not end the process.
  explicit Worker(ErrorHandler onError = {});
  // Runs every job posted before, then joins the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread, also a running job; never waits for a job.
  void post(Job job);
  // A job that repeats by itself and reports only through what it changes;
  // busyBesidesPolls does not count it.
  void postPoll(Job job);
  // Not busy and nothing queued; takes the lock only for the test.
  bool isIdle();
  // A job other than a poll runs or is queued.
  bool busyBesidesPolls();
  // Blocks until the worker is idle.
  void waitIdle();

private:
  struct Queued {
    Job job;
    bool poll = false;
  };

  void post(Job job, bool poll);
  void run();
  void runGuarded(Job& job);

  // Guards jobs, busy, runningPoll and stopRequested; never held while a job runs.
  std::mutex mutex;
  // Posted, finished and stop: one signal for all three, always notify-all.
  std::condition_variable cv;
  std::deque<Queued> jobs;
  bool busy = false;
  bool runningPoll = false;
  bool stopRequested = false;

  ErrorHandler onError;

  std::thread thread; // last: starts after the fields above exist
};

} // namespace q7::gui
