#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "cli/file_result.hpp"
#include "engine/conversion.hpp"

namespace veltorin {

// The status line of a long run, on standard error: files done of files found so far, MB/s,
// the converted / skipped / failed counts and the current folder, redrawn at most ten times a
// second and erased at the end. Everything runs on the thread that reports the files. Before
// it draws, the report written so far is flushed, so on a shared terminal each report line
// lands on a line of its own and the status line stays below the last one.
class Progress {
 public:
  // `width`: the terminal's columns (0: unknown, taken as 80); `outOnTerminal`: the report goes
  // to a terminal too, so each line is written with the status line out of its way. Disabled,
  // it does nothing.
  Progress(bool enabled, std::ostream& out, std::ostream& err, unsigned width, bool outOnTerminal);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { Finish(); }

  [[nodiscard]] bool enabled() const { return enabled_; }

  // A file was found and handed on.
  void Found(const std::string& path);
  // A file is done with its verdict and the bytes read.
  void Done(FileVerdict verdict, std::uint64_t bytes);
  // Around a report line: on a shared terminal the status line is erased before it and drawn
  // again below it.
  void BeforeLine();
  void AfterLine();
  // Erases the line when it is drawn: something else is about to be written to the terminal.
  void Erase();
  // Redraws when the last drawing is a tenth of a second old.
  void Tick();
  // Erases the line for good.
  void Finish();

 private:
  void Draw();
  [[nodiscard]] std::string Line() const;

  bool enabled_;
  std::ostream& out_;
  std::ostream& err_;
  unsigned width_;
  bool outOnTerminal_;
  bool lifted_ = false;  // erased for a report line, to be drawn again after it
  std::string line_;     // as last drawn
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool drawn_ = false;
  std::uint64_t found_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t converted_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t failed_ = 0;
  std::string folder_;
};

// The terminal's width in columns, 0 when `fd` is no terminal.
[[nodiscard]] unsigned TerminalWidth(int fd);

// Puts the status line out of the way while a question is on the terminal.
class ProgressPausingPrompter : public Prompter {
 public:
  ProgressPausingPrompter(Prompter& inner, Progress& progress)
      : inner_(inner), progress_(progress) {}
  [[nodiscard]] bool ConvertAnyway(const UnknownByte& question) override;

 private:
  Prompter& inner_;
  Progress& progress_;
};

}  // namespace veltorin
