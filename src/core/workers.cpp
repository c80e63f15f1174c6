/*
 * Runs queued jobs on a set of threads and repeats a function on a timer thread. In Pool, post
 * fills queue_ and loop empties it, with mu_ guarding the queue, the running count and the stop
 * flag. Periodic alternates between waitUntil and its function. Both classes stop by setting
 * stopping_, waking the threads and joining them.
 */
#include "core/workers.hpp"

#include "core/logger.hpp"

namespace bv::workers {

Pool::Pool(std::size_t threads, std::size_t maxQueued) : maxQueued_(maxQueued ? maxQueued : 1) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

// A deadline of now drops jobs still queued but waits for those running.
Pool::~Pool() { stop(std::chrono::steady_clock::now()); }

bool Pool::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (stopping_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

std::size_t Pool::pending() const {
  std::lock_guard lk(mu_);
  return queue_.size() + running_;
}

void Pool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      // Tests the queue rather than stopping_, so workers go on draining jobs during the time stop
      // allows.
      if (queue_.empty()) return;  // stopping and nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the pop, so pending and stop can't miss a job between the
      // two states.
      ++running_;
    }
    try {
      job();
    } catch (const std::exception& e) {
      logger::error("[workers] job failed", {{"err", std::string(e.what())}});
    } catch (...) {
      logger::error("[workers] job failed", {{"err", std::string("unknown exception")}});
    }
    {
      std::lock_guard lk(mu_);
      --running_;
    }
    idle_.notify_all();
  }
}

void Pool::stop(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lk(mu_);
    // Makes a later call, such as the destructor's after an explicit stop, do nothing.
    if (threads_.empty()) return;
    stopping_ = true;
    cv_.notify_all();
    idle_.wait_until(lk, deadline, [&] { return queue_.empty() && running_ == 0; });
    if (!queue_.empty()) {
      logger::warn("[workers] jobs dropped at shutdown", {{"count", queue_.size()}});
      queue_.clear();
    }
  }
  // The lock is released before joining, because workers need mu_ to finish their job and see the
  // empty queue.
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::lock_guard lk(mu_);
  threads_.clear();
}

Periodic::Periodic(std::string name, std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds period,
                   std::function<void()> fn, Pace pace)
    : name_(std::move(name)) {
  // A zero or negative period would keep the Ticker loop below from ever passing now.
  if (period <= std::chrono::nanoseconds::zero()) period = std::chrono::seconds(1);
  thread_ = std::thread([this, firstDelay, period, pace, fn = std::move(fn)] {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(firstDelay);
    while (waitUntil(next)) {
      try {
        fn();
      } catch (const std::exception& e) {
        logger::error("[workers] periodic task failed", {{"task", name_}, {"err", std::string(e.what())}});
      }
      auto now = Clock::now();
      if (pace == Pace::AfterEach) {
        next = now + std::chrono::duration_cast<Clock::duration>(period);
      } else {
        // Skips missed beats: with next at 0 s, a 10 s period and a run ending at 25 s, next
        // becomes 30 s.
        do next += std::chrono::duration_cast<Clock::duration>(period);
        while (next <= now);
      }
    }
  });
}

Periodic::~Periodic() { stop(); }

bool Periodic::waitUntil(std::chrono::steady_clock::time_point t) {
  std::unique_lock lk(mu_);
  // Returns at time t or as soon as stop sets the flag, so a long period does not delay shutdown.
  cv_.wait_until(lk, t, [&] { return stopping_; });
  return !stopping_;
}

void Periodic::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace bv::workers
