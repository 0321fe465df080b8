#include "cli/run_convert.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "cli/auto_charset.hpp"
#include "cli/batch_file_system.hpp"
#include "cli/charset_problem.hpp"
#include "cli/dry_run_file_system.hpp"
#include "cli/file_list.hpp"
#include "cli/file_turns.hpp"
#include "cli/json_report.hpp"
#include "cli/name_quoting.hpp"
#include "cli/ordered_runner.hpp"
#include "cli/progress.hpp"
#include "cli/restore.hpp"
#include "cli/run_shape.hpp"
#include "cli/run_stop.hpp"
#include "cli/scratch_registry.hpp"
#include "cli/shard.hpp"
#include "cli/stop_signals.hpp"
#include "cli/terminal_prompter.hpp"
#include "cli/utf8_check.hpp"
#include "engine/charset_table.hpp"
#include "engine/convert_file.hpp"
#include "engine/walker.hpp"
#include "fs/fs.hpp"
#include "fs/user_folders.hpp"

#ifndef VELTORIN_VERSION
#define VELTORIN_VERSION "unknown"
#endif

namespace veltorin {
namespace {

constexpr const char* kProgramName = "veltorin-convert";

// A folder run hands its files to the workers in batches of consecutive files: the disk waits
// once for a whole batch's text instead of once for each file, and workers kept to different
// folders do not queue on one folder's lock. A batch of large files stays small, so little
// converted text waits beside its originals. Each file of a batch holds two descriptors.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 32 << 20;
constexpr std::size_t kBatchesPerJob = 8;

// Raises the limit on open files as far as the system lets a process raise it.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

// The limit on open files now (a common one where it cannot be read).
rlim_t OpenFileLimit() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
}

// Grows the descriptor table to what the workers' batches will hold, before any other thread
// runs: Linux grows the table of a process with more than one thread only after every thread
// has passed a quiescent point, and meanwhile every thread opening a file waits; on a tree of
// small files the growths stalled the whole run for 30 to 60 ms at its start. A descriptor at
// the highest number needed is made and closed at once; nothing open is touched.
void ReserveDescriptors(const RunShape& shape) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = rlim_t{shape.jobs} * shape.batchFiles * 2 + 64;
  const rlim_t highest = std::min(wanted, limit.rlim_cur) - 1;
  if (highest > static_cast<rlim_t>(std::numeric_limits<int>::max())) return;
  for (const int open : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
    const int copy = ::fcntl(open, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (copy >= 0) {
      ::close(copy);
      return;
    }
    if (errno != EBADF) return;
  }
}

struct Options {
  std::string charset = "CP1252";  // kAutoCharset: a table for each file from its own evidence
  bool detect = false;             // only report each file's table
  std::string charsetDir;
  bool listCharsets = false;
  std::string extensions = "html,htm,php,asp,aspx";
  bool subfolders = true;
  bool backup = true;
  std::string unknown;  // empty: by whether the input is a terminal
  bool dryRun = false;
  unsigned jobs = 0;  // 0: the number of processors
  bool quiet = false;
  bool skipUtf8 = false;
  bool folderAffinity = true;  // a free worker takes a batch of a folder no other worker is in
  std::vector<std::string> paths;
  std::string filesFrom;  // empty: no list; "-": standard input
  bool nullSeparated = false;
  std::optional<Shard> shard;
  bool json = false;
  std::optional<bool> progress;  // empty: by whether standard error is a terminal
  bool progressFlag = false;     // the flag as given, when it is
  bool restore = false;
};

void DefineOptions(CLI::App& app, Options& options) {
  app.set_version_flag("--version", std::string(kProgramName) + " " + VELTORIN_VERSION);
  app.add_option("-c,--charset", options.charset,
                 "The table to use: a file directly inside the charset folder, or auto for a "
                 "table for each file from its label and its letters (a file whose table is not "
                 "clear, or that is not 8-bit text, is skipped; ASCII and UTF-8 files are left "
                 "unchanged)")
      ->capture_default_str();
  app.add_flag(
      "--detect", options.detect,
      "Convert nothing; print each file's table and how it was found: "
      "detected: PATH: NAME (declared | statistics N% | utf-8 | ascii | unsure N% | utf-16 | "
      "utf-32 | binary | mixed, N stray bytes)");
  app.add_option("--charset-dir", options.charsetDir,
                 "The folder of tables (default: charset beside the program, else the user's, else "
                 "the installed one)");
  app.add_flag("--list-charsets", options.listCharsets, "Print the charset names and exit");
  app.add_option("-e,--extensions", options.extensions,
                 "Comma-separated extensions of the files to convert in a folder")
      ->capture_default_str();
  app.add_flag("--subfolders,!--no-subfolders", options.subfolders,
               "Walk sub-folders (default: on)");
  app.add_flag("--backup,!--no-backup", options.backup,
               "Keep the unconverted file as FILE.BAK (default: on)");
  app.add_option("-u,--unknown", options.unknown,
                 "Answer to a byte the table lacks: ask, convert (as &#xHH;) or skip the file "
                 "(default: ask when the input is a terminal, else skip)")
      ->check(CLI::IsMember({"ask", "convert", "skip"}));
  app.add_flag("-n,--dry-run", options.dryRun,
               "Report what would happen; create, write, rename and remove nothing");
  app.add_option("-j,--jobs", options.jobs,
                 "Convert up to N files at once in a folder run (default: the number of "
                 "processors; 1 with --unknown ask)")
      ->check(CLI::Validator(
          [](const std::string& value) {
            return value.find_first_not_of('0') == std::string::npos
                       ? std::string("must be 1 or more")
                       : std::string();
          },
          "N>0"));
  app.add_flag("-q,--quiet", options.quiet, "Print only skipped and failed files and the summary");
  app.add_flag("--skip-utf8", options.skipUtf8, "Leave files that are already UTF-8 text alone");
  app.add_option("--files-from", options.filesFrom,
                 "Also convert the files and folders listed in FILE (- for standard input), one "
                 "a line, after any PATH, in list order; empty lines are ignored")
      ->type_name("FILE");
  app.add_flag("-0,--null", options.nullSeparated,
               "Names in the --files-from list end with NUL, not a new line (find -print0)");
  app.add_option_function<std::string>(
         "--shard", [&options](const std::string& text) { options.shard = ParseShard(text); },
         "Handle only shard K of N (1 <= K <= N): the files whose key has an FNV-1a 64-bit "
         "hash that is K-1 modulo N; the key is a file's path below the folder given, or the "
         "name of a file given or listed, without a leading ./, repeated / or a trailing /")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return ParseShard(text) ? std::string() : std::string("must be K/N with 1 <= K <= N");
          },
          ""));
  app.add_flag("--json", options.json,
               "Print the report as JSON Lines: one object a file, a summary object last");
  app.add_flag(
      "--progress,!--no-progress", options.progressFlag,
      "Show a status line on standard error (default: when it is a terminal and no question "
      "is asked there)");
  app.add_flag("--restore", options.restore,
               "Undo a conversion: put FILE.BAK back in FILE's place where FILE is exactly its "
               "conversion with the chosen charset");
  // For the benchmark that shows what keeping workers to different folders gains; not in --help.
  app.add_flag("--folder-affinity,!--no-folder-affinity", options.folderAffinity)->group("");
  app.add_option("PATH", options.paths, "Files and folders to convert");
  app.footer(
      "A name that holds anything but printable characters (a control character such as a "
      "new line or TAB, a byte that is not UTF-8), or that starts with \", is printed in double "
      "quotes with C-style escapes, as GNU ls and git do: \"e\\nx.html\" for a name with a "
      "new line, \\\" and \\\\ inside, \\ooo (octal) for other bytes. Other names are printed "
      "as they are.\n\n"
      "Exit status: 0 when every file was converted or unchanged, 1 when one was skipped or "
      "failed, 2 when the run could not start.");
}

// A file's line in the report. A file left alone because the run was stopped has none.
enum class Verdict { Converted, Unchanged, Skipped, Failed, NotFound, Restored, Detected, Stopped };

struct FileResult {
  FileResult() = default;
  FileResult(Verdict outcome, std::string path, std::string detail = {})
      : outcome(outcome), path(std::move(path)), detail(std::move(detail)) {}

  Verdict outcome = Verdict::Failed;
  std::string path;
  std::string detail;  // why it was skipped or failed
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::optional<unsigned> byte;  // skipped for a byte the table lacks, at `position`
  std::uint64_t position = 0;
  std::string json;  // with --json, the line as made by the worker (empty: not made)
  // With -c auto and --detect: the table chosen for the file ("" when none), how, and how sure.
  std::string charset;
  std::optional<detect::CharsetVerdict::How> how;
  int confidence = 0;
};

// Whether a failure is the end of a file's reading that a stop asked for.
bool StoppedBy(const FileError& failure) {
  return BatchFileSystem::IsStopped(failure);
}

// With -c auto: a file's table from its verdict, judged on the bytes the converter reads.
class VerdictChooser final : public TableChooser {
 public:
  VerdictChooser(const AutoCharsets& charsets, const std::string& path)
      : charsets_(charsets), path_(path) {}

  [[nodiscard]] std::size_t HeadBytes() const override { return AutoCharsets::kDetectBytes; }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override {
    verdict_ = charsets_.Judge(head, path_);
    judged_ = true;
    if (!detect::NamesTable(verdict_.how)) return nullptr;
    return charsets_.Table(verdict_.charset);
  }

  // The verdict, once the file's bytes were judged.
  [[nodiscard]] const detect::CharsetVerdict* verdict() const {
    return judged_ ? &verdict_ : nullptr;
  }

 private:
  const AutoCharsets& charsets_;
  const std::string& path_;
  detect::CharsetVerdict verdict_;
  bool judged_ = false;
};

// Thrown out of the walk once the run is asked to stop.
struct WalkStopped {};

// Thrown before the first file when fewer of the run's jobs could be started than it needs.
struct JobsNotStarted {
  unsigned jobs;
};

// The system's reason; the step and its path too when the failing path is another than the
// file's own (its FILE.BAK, its scratch file).
std::string FailureReason(const FileError& error, const std::string& path) {
  if (error.path == path) return error.reason();
  if (error.code == std::errc::filename_too_long && error.path == path + ".BAK") {
    return error.reason() + " (no room for the backup name " + QuoteName(error.path) + ")";
  }
  return error.reason() + " (" + FsOpName(error.op) + " " + QuoteName(error.path) + ")";
}

// What ended a file's handling, inside a catch block, as its line says it.
std::string CurrentReason(const std::string& path) {
  return FailureReason(CurrentFailure(FsOp::Convert, path), path);
}

// After a converted file's path: its other names (hard links) still hold the original.
std::string OtherNamesNote(std::uint64_t otherNames) {
  if (otherNames == 0) return {};
  return " (" + std::to_string(otherNames) +
         (otherNames == 1 ? " other name keeps" : " other names keep") + " the original)";
}

struct Tally {
  unsigned long long restored = 0;
  unsigned long long converted = 0;
  unsigned long long unchanged = 0;
  unsigned long long skipped = 0;
  unsigned long long failed = 0;
};

class Run {
 public:
  // `autoCharsets`: the tables to choose from for each file (-c auto, --detect), else null.
  Run(const Options& options, const EntityTable& table, const AutoCharsets* autoCharsets,
      BatchFileSystem& fs, UnknownByteAnswer answer, Prompter& prompter, RunStop& stop,
      Progress& progress, std::ostream& out, std::ostream& err)
      : options_(options),
        conversionOptions_(options.backup, options.subfolders, options.extensions),
        table_(table),
        autoCharsets_(autoCharsets),
        fs_(fs),
        answer_(answer),
        prompter_(prompter),
        stop_(stop),
        progress_(progress),
        out_(out),
        err_(err) {}

  // `list`: more paths after options.paths, read as the run goes; its name for a failure.
  const Tally& Convert(const RunShape& shape, std::istream* list, const std::string& listName) {
    OrderedRunner<std::vector<FileResult>> runner(shape.jobs,
                                                  std::size_t{shape.jobs} * kBatchesPerJob,
                                                  [this](std::vector<FileResult>&& results) {
                                                    for (const FileResult& result : results)
                                                      Report(result);
                                                  });
    if (shape.jobs > 1 && runner.workers() < shape.jobs) throw JobsNotStarted{shape.jobs};
    const std::size_t batchFiles = shape.batchFiles;
    Batch batch;
    // The folder being walked, as given: the shard keys are the paths below it.
    std::string walked;
    auto submitBatch = [&] {
      if (batch.files.empty()) return;
      std::string folder =
          options_.folderAffinity ? batch.files.front().place.folder->path() : std::string();
      runner.Submit(
          [this, batch = std::move(batch)] {
            std::vector<FileResult> results;
            try {
              results = stop_.requested() ? NotStarted(batch.files) : ConvertBatch(batch.files);
            } catch (...) {
              // Only memory can run out here: each file of the batch fails with that reason.
              results = FailedAll(batch.files);
            }
            for (const FileTurns::Ticket& ticket : batch.tickets) turns_.Done(ticket);
            return results;
          },
          std::move(folder));
      batch = Batch();
    };
    // `take` gives the file's turn from what is known of it.
    // `key`: the file's shard key.
    auto submitTaken = [&](const Place& place, const std::string& path, std::string_view key,
                           const auto& take) {
      if (stop_.requested()) throw WalkStopped{};
      if (options_.shard && !options_.shard->Holds(key)) return;
      // Each queued batch holds its files' folders open: with too many open, the walk waits for
      // batches to finish (a tree of many small folders under a low limit on open files).
      if (Folder::Live() > shape.folderBudget) {
        submitBatch();
        while (Folder::Live() > shape.folderBudget && runner.DeliverNext()) {
        }
      }
      progress_.Found(path);
      FileTurns::Ticket ticket = take();
      if (ticket.previous) {
        // Another name of this file is still being converted, perhaps in the batch at hand.
        submitBatch();
        FileTurns::Wait(ticket);
      }
      batch.bytes += static_cast<std::uint64_t>(std::max<off_t>(ticket.size, 0));
      batch.files.push_back({place, path});
      batch.tickets.push_back(std::move(ticket));
      if (batch.files.size() >= batchFiles || batch.bytes >= kBatchBytes) submitBatch();
    };
    // A file of a walk, with what its folder's listing learnt of it: no second look-up of the
    // path, which on a tree of small files was half of the walking thread's work.
    auto submitWalked = [&](const WalkedFile& file) {
      submitTaken(file.place, file.path, ShardKeyBelow(walked, file.path), [&] {
        return file.facts != nullptr
                   ? turns_.Take({file.facts->device, file.facts->inode}, file.facts->size)
                   : TakeTurn(file.place);
      });
    };
    // A result known at once: for a path given or listed, or (`walkedKey`) one the walk found.
    auto submitResult = [&](FileResult result, bool walkedKey = false) {
      if (options_.shard) {
        const bool own = walkedKey && result.path != walked;
        if (!options_.shard->Holds(own ? std::string(ShardKeyBelow(walked, result.path))
                                       : ShardKeyOfName(result.path))) {
          return;
        }
      }
      submitBatch();
      runner.SubmitResult({std::move(result)});
    };
    auto folderFailed = [&](const std::string& folder, const FsError& error) {
      submitResult({Verdict::Failed, folder, FailureReason(error.error(), folder)}, true);
    };
    // A file given: its links followed once, to the file itself.
    auto submitGiven = [&](const std::string& path, const auto& take) {
      Place place;
      try {
        place = fs_.PlaceOfFile(path);
      } catch (const FsError& error) {
        submitResult({Verdict::Failed, path, FailureReason(error.error(), path)});
        return;
      }
      fs_.SweepFolderOf(place);
      submitTaken(place, path, ShardKeyOfName(path), take);
    };
    auto walk = [&](const std::string& path) {
      walked = path;
      WalkFolder(fs_, conversionOptions_, path, submitWalked, folderFailed);
    };
    auto handlePath = [&](const std::string& path) {
      // As the window does: the folder test first, then the file test; the path as given.
      if (fs_.FolderExists(path)) {
        walk(path);
      } else if (fs_.FileExists(path)) {
        submitGiven(path, [&] { return TakeTurnOf(path); });
      } else {
        submitResult({Verdict::NotFound, path, BatchFileSystem::UnreachableReason(fs_, path)});
      }
    };
    // As handlePath, with one look-up of the path for both tests and the file's turn: a list
    // of a few hundred thousand names costs no more than a walk of the same files.
    auto handleListed = [&](const std::string& path) {
      if (path.find('\0') != std::string::npos) {
        // The system would see the name cut short at the NUL: the names of another list.
        submitResult({Verdict::Failed, path,
                      "name holds a NUL byte: was the list made with -print0? then use -0"});
        return;
      }
      struct stat info {};
      bool found = true;
      try {
        info = fs_.StatPath(path);
      } catch (const FsError&) {
        found = false;
      }
      if (!found || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        submitResult({Verdict::NotFound, path, BatchFileSystem::UnreachableReason(fs_, path)});
      } else if (S_ISDIR(info.st_mode)) {
        walk(path);
      } else {
        submitGiven(path, [&] { return turns_.Take(info); });
      }
    };
    try {
      for (const std::string& path : options_.paths) {
        if (stop_.requested()) break;
        handlePath(path);
      }
      if (list != nullptr && !stop_.requested() &&
          !ReadFileList(*list, options_.nullSeparated ? '\0' : '\n', handleListed)) {
        out_.flush();
        err_ << kProgramName << ": cannot read all of the list " << QuoteName(listName) << '\n';
        ++tally_.failed;
      }
    } catch (const WalkStopped&) {
      // No more files: those queued are left as they are, those being converted end.
    }
    submitBatch();
    runner.Finish();
    return tally_;
  }

 private:
  // A file to convert: where it is, and the path reports show.
  struct Job {
    Place place;
    std::string path;
  };
  // Consecutive files of the walk, converted together by one worker. The runner keeps workers to
  // different folders by the folder of the first file.
  struct Batch {
    std::vector<Job> files;
    std::vector<FileTurns::Ticket> tickets;
    std::uint64_t bytes = 0;
  };

  // The turn of a file given by its path, looked up; one that waits for nothing where the path
  // cannot be looked up (its conversion then fails).
  FileTurns::Ticket TakeTurnOf(const std::string& path) {
    try {
      return turns_.Take(fs_.StatPath(path));
    } catch (const FsError&) {
      return {};
    }
  }

  // The turn of a file the listing learnt nothing of: from its folder's entry.
  FileTurns::Ticket TakeTurn(const Place& place) {
    try {
      if (const std::optional<struct stat> info = fs_.StatEntry(place)) return turns_.Take(*info);
    } catch (const FsError&) {
      // Then its conversion fails, waiting for nothing.
    }
    return {};
  }

  // The files of a batch that could not be converted at all, each failed with the reason;
  // inside a catch block.
  static std::vector<FileResult> FailedAll(const std::vector<Job>& files) {
    std::vector<FileResult> results;
    for (const Job& file : files) {
      results.push_back({Verdict::Failed, file.path, CurrentReason(file.path)});
    }
    return results;
  }

  // The files of a batch that was not started before the run was stopped.
  static std::vector<FileResult> NotStarted(const std::vector<Job>& files) {
    std::vector<FileResult> results;
    for (const Job& file : files) results.push_back({Verdict::Stopped, file.path, {}});
    return results;
  }

  // Runs on a worker thread: everything it touches is its own or shared read-only (the
  // prompter asks only with one worker).
  std::vector<FileResult> ConvertBatch(const std::vector<Job>& jobs) const {
    std::vector<FileResult> results(jobs.size());
    std::vector<BatchFile> files;
    std::vector<std::size_t> converting;  // the index in `results` of each of `files`
    // With -c auto, one for each of `files` (reserved: `files` points into it).
    std::vector<VerdictChooser> choosers;
    const bool choosing = autoCharsets_ != nullptr && !options_.detect;
    try {
      files.reserve(jobs.size());
      converting.reserve(jobs.size());
      if (choosing) choosers.reserve(jobs.size());
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        results[i].path = job.path;
        if (options_.restore) {
          results[i] = RestoreResult(job);
          continue;
        }
        const EntityTable* table = &table_;
        try {
          if (options_.skipUtf8 && IsMultiByteUtf8File(fs_, job.place)) {
            results[i] = {Verdict::Skipped, job.path, "already UTF-8"};
            continue;
          }
          if (autoCharsets_ != nullptr && options_.detect) {
            results[i] = Detected(job);
            continue;
          }
        } catch (...) {
          const FileError failure = CurrentFailure(FsOp::Convert, job.path);
          if (StoppedBy(failure)) results[i].outcome = Verdict::Stopped;
          results[i].detail = FailureReason(failure, job.path);
          continue;
        }
        TableChooser* chooser = nullptr;
        if (choosing) chooser = &choosers.emplace_back(*autoCharsets_, job.path);
        files.push_back({job.place, job.path, table, &prompter_, &conversionOptions_, {}, chooser});
        converting.push_back(i);
      }
      veltorin::ConvertBatch(fs_, files);
    } catch (...) {
      // Only memory can run out here: what was not done fails with that reason.
      for (BatchFile& file : files) file.outcome = FailedConversion(file.path);
      for (FileResult& result : results) {
        if (result.outcome == Verdict::Failed && result.detail.empty()) {
          result.detail = CurrentReason(result.path);
        }
      }
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
      FileResult& result = results[converting[k]];
      const detect::CharsetVerdict* verdict = choosing ? choosers[k].verdict() : nullptr;
      if (verdict == nullptr) {
        result = ResultOf(files[k], options_.charset);
      } else if (const auto* notChosen = std::get_if<NotChosen>(&files[k].outcome)) {
        result = ResultOf(files[k].path, *verdict, notChosen->bytesIn);
      } else {
        result = ResultOf(files[k], verdict->charset);
        result.charset = verdict->charset;
        result.how = verdict->how;
        result.confidence = verdict->confidence;
      }
    }
    // The JSON lines are made here, on the workers, and only written in turn.
    if (options_.json) {
      for (FileResult& result : results) AppendJsonLine(result.json, JsonLineOf(result));
    }
    return results;
  }

  // With --detect, the file's verdict. Throws FsError.
  FileResult Detected(const Job& job) const {
    std::uint64_t bytesIn = 0;
    const detect::CharsetVerdict verdict = autoCharsets_->Detect(fs_, job.place, job.path, bytesIn);
    FileResult result = ResultOf(job.path, verdict, bytesIn);
    result.outcome = Verdict::Detected;
    result.detail = DetectedText(verdict);
    return result;
  }

  // A file left alone for its verdict (-c auto): Unchanged for ASCII and UTF-8, Skipped when not
  // sure, not 8-bit text or without a table; with the table, how and how sure, as --detect
  // reports them.
  FileResult ResultOf(const std::string& path, const detect::CharsetVerdict& verdict,
                      std::uint64_t bytesIn) const {
    using How = detect::CharsetVerdict::How;
    FileResult result(Verdict::Skipped, path);
    result.bytesIn = bytesIn;
    result.charset = verdict.charset;
    result.how = verdict.how;
    result.confidence = verdict.confidence;
    if (verdict.how == How::Ascii || verdict.how == How::Utf8) {
      result.outcome = Verdict::Unchanged;
      result.bytesOut = bytesIn;
    } else {
      result.detail = SkipReason(verdict);
    }
    return result;
  }

  // `charset`: the table's name, for the reason of a skip.
  FileResult ResultOf(const BatchFile& file, const std::string& charset) const {
    FileResult result(Verdict::Failed, file.path);
    result.bytesIn = BytesIn(file.outcome);
    std::visit(
        [&](const auto& what) {
          using What = std::decay_t<decltype(what)>;
          if constexpr (std::is_same_v<What, Converted>) {
            result.outcome = Verdict::Converted;
            result.bytesOut = what.bytesOut;
            result.detail = OtherNamesNote(what.otherNames);
          } else if constexpr (std::is_same_v<What, NothingFound> ||
                               std::is_same_v<What, NotChosen>) {
            result.outcome = Verdict::Unchanged;
            result.bytesOut = what.bytesIn;  // the file stays as it is
          } else if constexpr (std::is_same_v<What, Declined>) {
            result.outcome = Verdict::Skipped;
            result.detail = "byte " + std::to_string(what.byte) + " at position " +
                            std::to_string(what.position) + " has no entry in " + charset;
            result.byte = what.byte;
            result.position = what.position;
          } else if (StoppedBy(what.error)) {
            result = {Verdict::Stopped, file.path, {}};
          } else {
            result.detail = FailureReason(what.error, file.path);
          }
        },
        file.outcome);
    return result;
  }

  FileResult RestoreResult(const Job& job) const {
    const std::string& path = job.path;
    const RestoreOutcome outcome = RestoreFromBackup(fs_, table_, job.place);
    FileResult result(Verdict::Failed, path);
    result.bytesIn = outcome.bytesIn;
    switch (outcome.kind) {
      case RestoreOutcome::Kind::Restored:
        result.outcome = Verdict::Restored;
        result.bytesOut = outcome.bytesOut;
        result.detail = BackupLeftNote(outcome.afterFailure, path);
        break;
      case RestoreOutcome::Kind::NoBackup:
        result.outcome = Verdict::Unchanged;
        result.bytesOut = outcome.bytesIn;
        break;
      case RestoreOutcome::Kind::NotConversion:
        result.detail =
            "not the conversion of " + QuoteName(BackupPathOf(path)) + " with " + options_.charset;
        break;
      case RestoreOutcome::Kind::BackupNotAFile:
        result.detail =
            QuoteName(BackupPathOf(path)) + " is " + outcome.backupKind + ", not a file";
        break;
      case RestoreOutcome::Kind::Failed:
        if (StoppedBy(*outcome.failure)) return {Verdict::Stopped, path, {}};
        result.detail = FailureReason(*outcome.failure, path);
        break;
    }
    return result;
  }

  // After a restored file's path: its backup could not be removed. (A failed flush of the folder
  // is not reported, as after a conversion.)
  static std::string BackupLeftNote(const std::optional<FileError>& failure,
                                    const std::string& path) {
    if (!failure || failure->op != FsOp::Remove) return {};
    return " (" + QuoteName(BackupPathOf(path)) + " left: " + failure->reason() + ")";
  }

  // On the main thread, in walk order. A line that cannot be written stops the run.
  void Report(const FileResult& result) {
    if (result.outcome == Verdict::Stopped) return;
    stop_.Counted(result.outcome == Verdict::Converted || result.outcome == Verdict::Restored);
    progress_.Done(Counted(result.outcome), result.bytesIn);
    progress_.BeforeLine();
    if (options_.json) {
      ReportJson(result);
    } else {
      ReportPlain(result);
    }
    progress_.AfterLine();
    progress_.Tick();
    if (!out_) stop_.Request(RunStop::kOutputFailed);
  }

  static Progress::Counted Counted(Verdict verdict) {
    switch (verdict) {
      case Verdict::Converted:
      case Verdict::Restored:
        return Progress::Counted::Converted;
      case Verdict::Unchanged:
        return Progress::Counted::Unchanged;
      case Verdict::Skipped:
        return Progress::Counted::Skipped;
      case Verdict::Detected:
        return Progress::Counted::Unchanged;
      case Verdict::Failed:
      case Verdict::NotFound:
      case Verdict::Stopped:
        break;
    }
    return Progress::Counted::Failed;
  }

  void ReportPlain(const FileResult& result) {
    const std::string path = QuoteName(result.path);
    switch (result.outcome) {
      case Verdict::Converted:
        ++tally_.converted;
        if (!options_.quiet) {
          out_ << (options_.dryRun ? "would convert: " : "converted: ") << path << result.detail
               << '\n';
        }
        break;
      case Verdict::Restored:
        ++tally_.restored;
        if (!options_.quiet) {
          out_ << (options_.dryRun ? "would restore: " : "restored: ") << path << result.detail
               << '\n';
        }
        break;
      case Verdict::Unchanged:
        ++tally_.unchanged;
        if (!options_.quiet) out_ << "unchanged: " << path << '\n';
        break;
      case Verdict::Skipped:
        ++tally_.skipped;
        out_ << "skipped: " << path << ": " << result.detail << '\n';
        break;
      case Verdict::Detected:
        CountDetected(result);
        out_ << "detected: " << path << ": " << result.detail << '\n';
        break;
      case Verdict::Failed:
        ++tally_.failed;
        out_ << "failed: " << path << ": " << result.detail << '\n';
        break;
      case Verdict::NotFound:
        ++tally_.failed;
        out_ << "failed: " << path << ": " << result.detail << '\n';
        if (result.detail == std::make_error_code(std::errc::no_such_file_or_directory).message()) {
          out_.flush();
          err_ << "File or folder not found.: " << path << '\n';
        }
        break;
      case Verdict::Stopped:
        break;
    }
  }

  // The result as a JSON object; it refers to `result`.
  [[nodiscard]] JsonFileLine JsonLineOf(const FileResult& result) const {
    JsonFileLine line;
    line.path = result.path;
    line.charset = options_.charset;
    if (result.how) {
      line.how = detect::HowName(*result.how);
      line.charset = result.charset;
      if (result.charset.empty()) line.charset.reset();
    }
    line.bytesIn = result.bytesIn;
    line.bytesOut = result.bytesOut;
    switch (result.outcome) {
      case Verdict::Detected:
        line.confidence = result.confidence;
        break;
      case Verdict::Converted:
        line.outcome = options_.dryRun ? "would-convert" : "converted";
        break;
      case Verdict::Restored:
        line.outcome = options_.dryRun ? "would-restore" : "restored";
        break;
      case Verdict::Unchanged:
        line.outcome = "unchanged";
        break;
      case Verdict::Skipped:
        line.outcome = "skipped";
        if (result.byte) {
          line.byte = result.byte;
          line.position = result.position;
        } else {
          line.reason = result.detail;
        }
        break;
      case Verdict::Failed:
        line.outcome = "failed";
        line.reason = result.detail;
        break;
      case Verdict::NotFound:
        line.outcome = "failed";
        line.reason = result.detail;
        break;
      case Verdict::Stopped:
        break;  // never reported
    }
    return line;
  }

  // A file --detect reported: unchanged, or skipped where -c auto would skip it (its table not
  // clear, or not 8-bit text).
  void CountDetected(const FileResult& result) {
    using How = detect::CharsetVerdict::How;
    const bool unchanged =
        result.how == How::Ascii || result.how == How::Utf8 || detect::NamesTable(*result.how);
    if (!unchanged) {
      ++tally_.skipped;
    } else {
      ++tally_.unchanged;
    }
  }

  void ReportJson(const FileResult& result) {
    bool quietable = true;
    switch (result.outcome) {
      case Verdict::Detected:
        CountDetected(result);
        quietable = false;
        break;
      case Verdict::Converted:
        ++tally_.converted;
        break;
      case Verdict::Restored:
        ++tally_.restored;
        break;
      case Verdict::Unchanged:
        ++tally_.unchanged;
        break;
      case Verdict::Skipped:
        ++tally_.skipped;
        quietable = false;
        break;
      case Verdict::Failed:
        ++tally_.failed;
        quietable = false;
        break;
      case Verdict::NotFound:
        ++tally_.failed;
        quietable = false;
        if (result.detail == std::make_error_code(std::errc::no_such_file_or_directory).message()) {
          out_.flush();
          err_ << "File or folder not found.: " << QuoteName(result.path) << '\n';
        }
        break;
      case Verdict::Stopped:
        return;
    }
    if (quietable && options_.quiet) return;
    const std::string* line = &result.json;
    if (line->empty()) {
      jsonLine_.clear();
      AppendJsonLine(jsonLine_, JsonLineOf(result));
      line = &jsonLine_;
    }
    out_.write(line->data(), static_cast<std::streamsize>(line->size()));
  }

  const Options& options_;
  const FixedOptions conversionOptions_;
  const EntityTable& table_;
  const AutoCharsets* autoCharsets_;
  BatchFileSystem& fs_;
  UnknownByteAnswer answer_;
  Prompter& prompter_;
  RunStop& stop_;
  Progress& progress_;
  std::ostream& out_;
  std::ostream& err_;
  FileTurns turns_;
  Tally tally_;
  std::string jsonLine_;  // kept, so each line reuses its buffer
};

void PrintSummary(const Options& options, const Tally& tally, std::ostream& out) {
  if (options.json) {
    JsonSummary summary{tally.converted, tally.unchanged, tally.skipped, tally.failed, {}};
    if (options.restore) summary.restored = tally.restored;
    std::string line;
    AppendJsonSummary(line, summary);
    out << line;
    return;
  }
  if (options.restore) {
    out << tally.restored << (options.dryRun ? " would restore, " : " restored, ");
  } else {
    out << tally.converted << (options.dryRun ? " would convert, " : " converted, ");
  }
  out << tally.unchanged << " unchanged, " << tally.skipped << " skipped, " << tally.failed
      << " failed\n";
}

UnknownByteAnswer ChosenAnswer(const std::string& option, bool inIsTerminal) {
  if (option == "ask") return UnknownByteAnswer::Ask;
  if (option == "convert") return UnknownByteAnswer::Convert;
  if (option == "skip") return UnknownByteAnswer::Skip;
  return inIsTerminal ? UnknownByteAnswer::Ask : UnknownByteAnswer::Skip;
}

unsigned ChosenJobs(unsigned option, UnknownByteAnswer answer) {
  // Questions come one at a time, in walk order.
  if (answer == UnknownByteAnswer::Ask) return 1;
  if (option > 0) return option;
  return std::max(1u, std::thread::hardware_concurrency());
}

int PrintCharsets(const std::string& folder, std::ostream& out, std::ostream& err) {
  std::vector<std::string> names;
  try {
    FileSystem fs;
    names = ListCharsets(fs, folder);
  } catch (const FsError& error) {
    err << kProgramName << ": cannot list the charsets: " << error.what() << '\n';
    return kExitCouldNotRun;
  }
  for (const std::string& name : names) out << name << '\n';
  return kExitAllDone;
}

// `stopNote`: how far the run got, when it stopped for a report that could not be written.
// `converting`: set once files may be converted.
int RunParsed(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
              const Terminals& terminals, std::string& stopNote, bool& converting,
              const BatchFileSystemFactory& makeFileSystem) {
  // Before any thread starts.
  FitThreadsToAddressLimit();
  const std::string charsetFolder =
      options.charsetDir.empty() ? CurrentCharsetFolder() : options.charsetDir;
  if (options.listCharsets) return PrintCharsets(charsetFolder, out, err);

  if (options.paths.empty() && options.filesFrom.empty()) {
    err << kProgramName << ": no PATH given\nRun with --help for more information.\n";
    return kExitCouldNotRun;
  }

  EntityTable table;
  std::optional<AutoCharsets> autoCharsets;
  if (options.detect || options.charset == kAutoCharset) {
    if (options.restore) {
      err << kProgramName << ": --restore needs the table the files were converted with, not "
          << (options.detect ? "--detect" : "-c auto") << '\n';
      return kExitCouldNotRun;
    }
    std::string problem;
    autoCharsets = AutoCharsets::Load(charsetFolder, problem);
    if (!autoCharsets) {
      err << kProgramName << ": cannot read the charset tables: " << problem << '\n';
      return kExitCouldNotRun;
    }
  } else {
    FileSystem fs;
    const CharsetLoad load = LoadCharsetTable(fs, charsetFolder, options.charset, table);
    if (!load.loaded()) {
      err << "Error loading charset.\nVerify that file " << options.charset
          << " exists and isn't in use.\n"
          << CharsetProblem(fs, charsetFolder, options.charset, load) << '\n';
      return kExitCouldNotRun;
    }
  }

  // A list on standard input leaves no input for answers.
  const bool listOnInput = options.filesFrom == "-";
  if (listOnInput && options.unknown == "ask") {
    err << kProgramName << ": --unknown ask needs standard input, which --files-from - reads\n";
    return kExitCouldNotRun;
  }
  std::ifstream listFile;
  std::istream* list = nullptr;
  if (listOnInput && terminals.inClosed) {
    err << kProgramName << ": cannot read the list -: " << std::generic_category().message(EBADF)
        << '\n';
    return kExitCouldNotRun;
  }
  if (listOnInput) {
    list = &in;
  } else if (!options.filesFrom.empty()) {
    listFile.open(options.filesFrom, std::ios::binary);
    if (!listFile) {
      err << kProgramName << ": cannot open the list " << QuoteName(options.filesFrom) << ": "
          << std::generic_category().message(errno) << '\n';
      return kExitCouldNotRun;
    }
    list = &listFile;
  }

  // A restore asks nothing.
  const UnknownByteAnswer answer =
      options.restore ? UnknownByteAnswer::Skip
                      : ChosenAnswer(options.unknown, terminals.in && !listOnInput);
  ScratchRegistry scratch;
  RunStop stop;
  if (options.restore) stop.CallDone("restored");
  std::unique_ptr<BatchFileSystem> fs;
  if (options.dryRun) {
    fs = std::make_unique<DryRunFileSystem>(scratch, stop);
  } else {
    fs = makeFileSystem ? makeFileSystem(scratch, stop)
                        : std::make_unique<BatchFileSystem>(scratch, stop, true);
  }
  TerminalPrompter terminalPrompter(answer, in, out, err);
  MarkedPrompter marked(terminalPrompter, answer == UnknownByteAnswer::Ask);
  // By default not beside questions on the same terminal.
  const bool showProgress =
      options.progress.value_or(terminals.err && answer != UnknownByteAnswer::Ask);
  Progress progress(showProgress, out, err, terminals.errWidth, terminals.out);
  // Questions are asked on the thread that draws (one job), so only then the line steps aside.
  ProgressPausingPrompter pausingPrompter(marked, progress);
  Prompter& prompter =
      answer == UnknownByteAnswer::Ask ? static_cast<Prompter&>(pausingPrompter) : marked;
  // As many jobs as asked for, or as the processors, where the address space has room for
  // them; jobs asked for by number and without room make the run end before its first file.
  const unsigned asked = ChosenJobs(options.jobs, answer);
  struct rlimit addressLimit {};
  if (::getrlimit(RLIMIT_AS, &addressLimit) != 0) addressLimit.rlim_cur = RLIM_INFINITY;
  const unsigned roomFor = JobsForMemory(asked, addressLimit.rlim_cur, MappedBytes(),
                                         JobMemory(autoCharsets.has_value() && !options.detect));
  if (roomFor == 0 || (roomFor < asked && options.jobs > 0)) {
    const unsigned wanted = options.jobs > 0 ? asked : 1;
    err << kProgramName << ": not enough memory to start " << wanted
        << (wanted == 1 ? " job" : " jobs") << '\n';
    return kExitCouldNotRun;
  }
  RaiseOpenFileLimit();
  // A file may ask a question, which comes with the file's line before the next one: one file
  // a batch then. The signal pipe is not open yet.
  const RunShape shape = ShapeRun(roomFor, answer == UnknownByteAnswer::Ask ? 1 : kBatchFiles,
                                  OpenFileLimit(), OpenDescriptors() + 2);
  ReserveDescriptors(shape);
  StopSignals signals(stop, scratch, *fs, marked.asking());
  Run run(options, table, autoCharsets ? &*autoCharsets : nullptr, *fs, answer, prompter, stop,
          progress, out, err);
  converting = true;
  const Tally* done = nullptr;
  try {
    done = &run.Convert(shape, list, options.filesFrom);
  } catch (const JobsNotStarted& failure) {
    out.flush();
    err << kProgramName << ": not enough memory to start " << failure.jobs << " jobs\n";
    return kExitCouldNotRun;
  }
  const Tally& tally = *done;
  progress.Finish();
  if (stop.requested()) scratch.RemoveAll(*fs);

  PrintSummary(options, tally, out);
  if (stop.reason() == RunStop::kOutputFailed) {
    stopNote = "; stopped " + stop.Progress();
    return kExitSomeNotDone;
  }
  if (stop.requested()) {
    out.flush();
    err << kProgramName << ": stopped by " << SignalName(stop.reason()) << ' ' << stop.Progress()
        << '\n';
    return StatusOfSignal(stop.reason());
  }
  return tally.skipped + tally.failed > 0 ? kExitSomeNotDone : kExitAllDone;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, bool inIsTerminal, const BatchFileSystemFactory& makeFileSystem) {
  Terminals terminals;
  terminals.in = inIsTerminal;
  return RunConvert(args, in, out, err, terminals, makeFileSystem);
}

int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Terminals& terminals,
               const BatchFileSystemFactory& makeFileSystem) {
  CLI::App app{
      "Rewrites 8-bit text files in place: each byte 0x80-0xFF becomes the text that the "
      "charset table gives for it, as a rule an HTML entity.",
      kProgramName};
  Options options;
  DefineOptions(app, options);
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
    if (app.count("--progress") > 0) options.progress = options.progressFlag;
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error, out, err);
    return code == 0 ? kExitAllDone : kExitCouldNotRun;
  }

  int status = kExitAllDone;
  std::string stopNote;
  bool converting = false;
  try {
    status = RunParsed(options, in, out, err, terminals, stopNote, converting, makeFileSystem);
  } catch (const std::bad_alloc&) {
    // What no file's own line could take: memory or threads that ran out. Before the first file
    // the run could not start; after it, files may have been converted.
    out.flush();
    err << kProgramName << ": not enough memory\n";
    status = converting ? kExitSomeNotDone : kExitCouldNotRun;
  } catch (const std::exception& error) {
    out.flush();
    err << kProgramName << ": " << error.what() << '\n';
    status = converting ? kExitSomeNotDone : kExitCouldNotRun;
  }
  out.flush();
  if (!out) {
    err << kProgramName << ": cannot write the output" << stopNote << '\n';
    status = std::max(status, kExitSomeNotDone);
  }
  return status;
}

}  // namespace veltorin
