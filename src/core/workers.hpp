#pragma once
// Threads the server owns: a bounded pool for background jobs and periodic
// tasks that stop when asked. Both join their threads on destruction.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bv::workers {

// A fixed number of threads over a bounded queue.
class Pool {
 public:
  Pool(std::size_t threads, std::size_t maxQueued);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False when the queue is full or the pool is stopping; the job is dropped.
  bool post(std::function<void()> job);
  // Lets queued and running jobs finish until the deadline, then drops the
  // rest of the queue; joins the threads once the running jobs return.
  void stop(std::chrono::steady_clock::time_point deadline);
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  void loop();

  const std::size_t maxQueued_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs a function on its own thread, `period` apart, until stopped.
class Periodic {
 public:
  enum class Pace {
    AfterEach,  // the period counts from the end of the previous run
    Ticker,     // runs on a fixed beat; a beat missed while running is dropped
  };
  Periodic(std::string name, std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds period,
           std::function<void()> fn, Pace pace = Pace::AfterEach);
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // Wakes the thread and waits for a run in progress to end.
  void stop();
  const std::string& name() const { return name_; }

 private:
  // False once stopped.
  bool waitUntil(std::chrono::steady_clock::time_point t);

  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bv::workers
