#pragma once

#include <atomic>
#include <string>

namespace veltorin {

// Why a run of the batch command ends early, set from any thread: a signal, or a report that
// could not be written. Once set, no new file is started, files being converted are finished or
// left as they were, and the run says how far it got.
class RunStop {
 public:
  // The report could not be written.
  static constexpr int kOutputFailed = -1;

  // `reason`: the signal's number, or kOutputFailed. The first reason stays.
  void Request(int reason) {
    int none = 0;
    reason_.compare_exchange_strong(none, reason);
  }
  [[nodiscard]] bool requested() const { return reason_.load() != 0; }
  [[nodiscard]] int reason() const { return reason_.load(); }

  // What a run's done files are called in Progress: "converted" (the default), "restored".
  // Set before the run starts.
  void CallDone(const char* word) { doneWord_ = word; }
  // A file's line was reported; `done`: it was converted (or restored).
  void Counted(bool done) {
    done_.fetch_add(1, std::memory_order_relaxed);
    if (done) converted_.fetch_add(1, std::memory_order_relaxed);
  }
  // "after N files (M converted)": how far the run got.
  [[nodiscard]] std::string Progress() const;

 private:
  std::atomic<int> reason_{0};
  std::atomic<unsigned long long> done_{0};
  std::atomic<unsigned long long> converted_{0};
  const char* doneWord_ = "converted";
};

}  // namespace veltorin
