#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltorin {

// Runs tasks on a pool of worker threads and hands their results, on the calling thread, to
// `deliver` in the order the tasks were submitted. At most `window` results are pending (queued,
// running or waiting for an earlier one) at a time: Submit blocks until one is delivered, so a
// huge tree never holds all its paths in memory. With one worker, tasks run inline in Submit.
// A task may name a group (a folder): a free worker takes the first queued task whose group no
// other worker is busy with, and only when there is none the first task, so tasks of one group
// do not queue up behind each other's locks.
template <typename Result>
class OrderedRunner {
 public:
  using Task = std::function<Result()>;
  using Deliver = std::function<void(Result&&)>;

  OrderedRunner(unsigned workers, std::size_t window, Deliver deliver)
      : window_(window == 0 ? 1 : window), deliver_(std::move(deliver)) {
    if (workers <= 1) return;
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: go on with those there are (or inline with none).
    }
  }
  OrderedRunner(const OrderedRunner&) = delete;
  OrderedRunner& operator=(const OrderedRunner&) = delete;
  ~OrderedRunner() { Stop(); }

  // Runs the task (now, or on a worker) and delivers its result in its turn. The task must not
  // throw.
  void Submit(Task task, std::string group = {}) {
    if (threads_.empty()) {
      Result result = task();
      std::unique_lock lock(mutex_);
      ++nextSeq_;
      done_.emplace(nextSeq_ - 1, std::move(result));
      DeliverReady(lock);
      return;
    }
    std::unique_lock lock(mutex_);
    queue_.push_back({nextSeq_++, std::move(group), std::move(task)});
    workReady_.notify_one();
    DeliverReady(lock);
    while (nextSeq_ - nextDelivered_ > window_) {
      resultReady_.wait(lock);
      DeliverReady(lock);
    }
  }

  // A result known at once keeps its place among the others.
  void SubmitResult(Result result) {
    std::unique_lock lock(mutex_);
    done_.emplace(nextSeq_++, std::move(result));
    DeliverReady(lock);
  }

  // Waits until the next result in turn is delivered, with any after it that are ready; false,
  // at once, when no task or result is outstanding.
  bool DeliverNext() {
    std::unique_lock lock(mutex_);
    if (nextDelivered_ == nextSeq_) return false;
    const std::uint64_t waitingFor = nextDelivered_;
    DeliverReady(lock);
    while (nextDelivered_ == waitingFor) {
      resultReady_.wait(lock);
      DeliverReady(lock);
    }
    return true;
  }

  // How many workers run the tasks (none: they run inline); fewer than asked for where no more
  // threads could be started.
  [[nodiscard]] std::size_t workers() const { return threads_.size(); }

  // Waits for every task and delivers what is left.
  void Finish() {
    std::unique_lock lock(mutex_);
    DeliverReady(lock);
    while (nextDelivered_ < nextSeq_) {
      resultReady_.wait(lock);
      DeliverReady(lock);
    }
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      workReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto chosen = std::find_if(queue_.begin(), queue_.end(), [this](const Queued& queued) {
        return queued.group.empty() || busy_.count(queued.group) == 0;
      });
      if (chosen == queue_.end()) chosen = queue_.begin();
      Queued queued = std::move(*chosen);
      queue_.erase(chosen);
      if (!queued.group.empty()) ++busy_[queued.group];
      lock.unlock();
      Result result = queued.task();
      lock.lock();
      if (!queued.group.empty() && --busy_[queued.group] == 0) busy_.erase(queued.group);
      done_.emplace(queued.seq, std::move(result));
      if (queued.seq == nextDelivered_) resultReady_.notify_one();
    }
  }

  // Delivers, outside the lock, every result whose turn has come.
  void DeliverReady(std::unique_lock<std::mutex>& lock) {
    for (auto it = done_.find(nextDelivered_); it != done_.end(); it = done_.find(nextDelivered_)) {
      Result result = std::move(it->second);
      done_.erase(it);
      ++nextDelivered_;
      lock.unlock();
      deliver_(std::move(result));
      lock.lock();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    workReady_.notify_all();
    threads_.clear();  // joins each worker
  }

  struct Queued {
    std::uint64_t seq;
    std::string group;
    Task task;
  };

  const std::size_t window_;
  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable resultReady_;
  std::deque<Queued> queue_;
  std::map<std::string, unsigned> busy_;  // groups being worked on, by workers on each
  std::map<std::uint64_t, Result> done_;
  std::uint64_t nextSeq_ = 0;
  std::uint64_t nextDelivered_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace veltorin
