#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "cli/file_result.hpp"
#include "cli/progress.hpp"
#include "cli/run_stop.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The counts of a run's summary.
struct Tally {
  unsigned long long restored = 0;
  unsigned long long converted = 0;
  unsigned long long unchanged = 0;
  unsigned long long skipped = 0;
  unsigned long long failed = 0;

  void Add(FileVerdict verdict);
};

// How a run's report is written.
struct ReportStyle {
  bool json = false;
  bool quiet = false;  // only skipped and failed files (and --detect's lines), and the summary
  bool dryRun = false;
  bool restore = false;
  bool detect = false;  // --detect: the JSON lines are verdicts, a failure among them
  std::string charset;  // the table asked for, as the JSON lines name it
  // The output's form and where bytes stand, as the JSON lines name them (none for --detect).
  std::string to;
  std::string markup;
};

// The system's reason; the step and its path too when the failing path is another than the
// file's own (its FILE.BAK, its scratch file).
[[nodiscard]] std::string FailureReason(const FileError& error, const std::string& path);
// What ended a file's handling, inside a catch block, as its line says it.
[[nodiscard]] std::string CurrentReason(const std::string& path);
// After a converted file's path: its other names (hard links) still hold the original.
[[nodiscard]] std::string OtherNamesNote(std::uint64_t otherNames);

// Appends the result's JSON object, its LF included (see json_report.hpp).
void AppendJsonOf(std::string& out, const FileResult& result, const ReportStyle& style);

// Writes results and the summary in one format.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void File(const FileResult& result) = 0;
  virtual void Summary(const Tally& tally) = 0;
};
// The plain lines ("converted: PATH", ...) or JSON Lines, as the style says.
[[nodiscard]] std::unique_ptr<ReportWriter> MakeReportWriter(const ReportStyle& style,
                                                             std::ostream& out);

// The report of a run, on the thread that reports, result by result in walk order: one tally,
// the writer, the status line, and the run's stop when the report can no longer be written.
class Reporter {
 public:
  Reporter(ReportStyle style, Progress& progress, RunStop& stop, std::ostream& out,
           std::ostream& err);

  void Report(const FileResult& result);
  // The list of paths could not be read to its end: said on standard error, counted failed.
  void ListNotRead(const std::string& listName);
  void Summary();
  [[nodiscard]] const Tally& tally() const { return tally_; }

 private:
  const ReportStyle style_;
  Progress& progress_;
  RunStop& stop_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<ReportWriter> writer_;
  Tally tally_;
  // The .htaccess directives noted once already, by path and line.
  std::set<std::pair<std::string, std::size_t>> notedDirectives_;
};

}  // namespace veltorin
