#pragma once

#include <atomic>
#include <csignal>
#include <ostream>
#include <thread>

#include "cli/run_stop.hpp"
#include "cli/scratch_registry.hpp"
#include "engine/conversion.hpp"

namespace veltorin {

// The exit status of a run stopped by `signal`: 128 plus its number, as a shell reports it.
[[nodiscard]] inline int StatusOfSignal(int signal) {
  return 128 + signal;
}
// "SIGINT", "SIGTERM", "SIGHUP".
[[nodiscard]] const char* SignalName(int signal);

// While it lives: SIGINT, SIGTERM and SIGHUP ask the run to stop (RunStop), and SIGPIPE is
// ignored, so a closed output is a failed write like any other. A second signal, or one that
// comes while a question waits for its answer, ends the process at once: this run's scratch
// files are removed and the status is StatusOfSignal. The previous handling comes back when it
// goes.
class StopSignals {
 public:
  // `fs`: the run's file system, which removes the scratch files.
  StopSignals(RunStop& stop, ScratchRegistry& registry, FileSystem& fs,
              const std::atomic<bool>& asking);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

 private:
  void Watch();
  [[noreturn]] void EndNow(int signal);

  RunStop& stop_;
  ScratchRegistry& registry_;
  FileSystem& fs_;
  const std::atomic<bool>& asking_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[4] = {};
  std::thread watcher_;
};

// A prompter that marks the time its question waits for an answer, so a signal then need not
// wait for the answer.
class MarkedPrompter : public Prompter {
 public:
  // `marks`: whether questions are asked at all (else the flag stays clear).
  MarkedPrompter(Prompter& prompter, bool marks) : prompter_(prompter), marks_(marks) {}
  [[nodiscard]] bool ConvertAnyway(const UnknownByte& question) override;
  [[nodiscard]] const std::atomic<bool>& asking() const { return asking_; }

 private:
  Prompter& prompter_;
  const bool marks_;
  std::atomic<bool> asking_{false};
};

}  // namespace veltorin
