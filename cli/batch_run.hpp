#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/auto_charset.hpp"
#include "cli/batch_file_system.hpp"
#include "cli/file_result.hpp"
#include "cli/file_turns.hpp"
#include "cli/options.hpp"
#include "cli/ordered_runner.hpp"
#include "cli/progress.hpp"
#include "cli/report.hpp"
#include "cli/run_shape.hpp"
#include "cli/run_stop.hpp"
#include "cli/server_charset.hpp"
#include "cli/utf8_check.hpp"
#include "engine/conversion.hpp"
#include "engine/convert_file.hpp"
#include "engine/convert_text.hpp"
#include "engine/entity_table.hpp"
#include "engine/walker.hpp"

namespace veltorin {

// Thrown before the first file when fewer of the run's jobs could be started than it needs.
struct JobsNotStarted {
  unsigned jobs;
};

// The report's style the options ask for.
[[nodiscard]] ReportStyle StyleOf(const Options& options);

// What a run works with, besides its options.
struct RunTools {
  const EntityTable& table;
  const AutoCharsets* autoCharsets;  // -c auto and --detect: the tables to choose from
  const PageRules& page;             // how pages are converted
  BatchFileSystem& fs;
  Prompter& prompter;
  RunStop& stop;
  Progress& progress;
  Reporter& reporter;
};

// One run of the batch command over its PATHs and its list: the walk and the lists hand each file
// on in turn, consecutive files go to the workers in batches, and each file's result comes back
// to the reporter in walk order. Each file is converted, restored or detected by its step.
class BatchRun {
 public:
  BatchRun(const Options& options, const RunTools& tools, const RunShape& shape);
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Handles every PATH, then each name of `list` (when given, `listName` its name for a
  // failure) as it is read, until the end or a stop. Throws JobsNotStarted.
  void Go(std::istream* list, const std::string& listName);

 private:
  // A file to handle: where it is, and the path reports show.
  struct Job {
    Place place;
    std::string path;
    // The folder of the PATH argument it was reached from (the PATH itself, or a file's folder):
    // .htaccess files up to it count for the file.
    std::string top;
  };
  // Consecutive files of the walk, handled together by one worker. The runner keeps workers to
  // different folders by the folder of the first file.
  struct Batch {
    std::vector<Job> files;
    std::vector<FileTurns::Ticket> tickets;
    std::uint64_t bytes = 0;
  };

  void HandlePath(const std::string& path);
  void HandleListed(const std::string& path);
  void Walk(const std::string& path);
  // A file given by name: its links followed once, to the file itself.
  void SubmitGiven(const std::string& path, bool listed, const struct stat* info);
  // A file to handle, `key` its shard key; `ticket` gives its turn.
  template <typename Ticket>
  void Submit(const Place& place, const std::string& path, std::string_view key,
              const Ticket& ticket);
  // A result known at once: for a path given or listed, or (`walked`) one the walk found.
  void SubmitResult(FileResult result, bool walked = false);
  void SubmitBatch();

  // Each file's turn, from what is known of it: its path looked up, or its folder's entry.
  FileTurns::Ticket TurnOfPath(const std::string& path);
  FileTurns::Ticket TurnOfPlace(const Place& place);

  // On a worker: the restore of one file.
  [[nodiscard]] FileResult Restore(const Job& job) const;
  // On a worker: every file of the batch handled by its step.
  std::vector<FileResult> HandleBatch(const std::vector<Job>& jobs) const;
  [[nodiscard]] bool Choosing() const { return tools_.autoCharsets != nullptr && !options_.detect; }
  // A named table with entities output leaves UTF-8 text alone (UTF-8 output always does, and
  // -c auto by its verdict).
  [[nodiscard]] bool LeavesUtf8() const {
    return options_.skipUtf8 && tools_.autoCharsets == nullptr &&
           tools_.page.to == OutputForm::Entities;
  }
  void SettleUtf8(std::vector<BatchFile>& files, std::vector<Utf8LeavingChooser>& choosers) const;

  const Options& options_;
  const RunTools tools_;
  const RunShape shape_;
  const FixedOptions conversionOptions_;
  const ReportStyle style_;
  FileTurns turns_;
  std::unique_ptr<OrderedRunner<std::vector<FileResult>>> runner_;
  Batch batch_;
  std::string walked_;  // the folder being walked, as given: the shard keys are the paths below it
  std::string top_;     // the top of the files being submitted (see Job)
  mutable ServerCharsets serverCharsets_;
};

}  // namespace veltorin
