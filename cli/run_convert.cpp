#include "cli/run_convert.hpp"

#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "cli/batch_file_system.hpp"
#include "cli/charset_problem.hpp"
#include "cli/dry_run_file_system.hpp"
#include "cli/file_turns.hpp"
#include "cli/ordered_runner.hpp"
#include "cli/run_stop.hpp"
#include "cli/scratch_registry.hpp"
#include "cli/stop_signals.hpp"
#include "cli/terminal_prompter.hpp"
#include "cli/utf8_check.hpp"
#include "engine/charset_table.hpp"
#include "engine/convert_file.hpp"
#include "engine/fs/fs.hpp"
#include "engine/fs/user_folders.hpp"
#include "engine/walker.hpp"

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
constexpr rlim_t kSpareDescriptors = 64;

// Raises the limit on open files as far as the system lets a process raise it.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

// Files per batch: as many as the open-file limit allows with every job holding a full batch.
std::size_t FilesPerBatch(unsigned jobs) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur == RLIM_INFINITY) return kBatchFiles;
  const rlim_t usable = limit.rlim_cur > kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : 0;
  return std::clamp<std::size_t>(static_cast<std::size_t>(usable / (2 * rlim_t{jobs})), 1,
                                 kBatchFiles);
}

struct Options {
  std::string charset = "CP1252";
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
};

void DefineOptions(CLI::App& app, Options& options) {
  app.set_version_flag("--version", std::string(kProgramName) + " " + VELTORIN_VERSION);
  app.add_option("-c,--charset", options.charset,
                 "The table to use: a file directly inside the charset folder")
      ->capture_default_str();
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
  // For the benchmark that shows what keeping workers to different folders gains; not in --help.
  app.add_flag("--folder-affinity,!--no-folder-affinity", options.folderAffinity)->group("");
  app.add_option("PATH", options.paths, "Files and folders to convert");
}

// A file's line in the report. A file left alone because the run was stopped has none.
enum class Verdict { Converted, Unchanged, Skipped, Failed, NotFound, Stopped };

struct FileResult {
  Verdict outcome = Verdict::Failed;
  std::string path;
  std::string detail;  // why it was skipped or failed
};

// Whether a failure is the end of a file's reading that a stop asked for.
bool StoppedBy(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FsError& error) {
    return BatchFileSystem::IsStopped(error);
  } catch (...) {
    return false;
  }
}

// Thrown out of the walk once the run is asked to stop.
struct WalkStopped {};

// The system's reason; the step and its path too when the failing path is another than the
// file's own (its FILE.BAK, its scratch file).
std::string FailureReason(const FsError& error, const std::string& path) {
  if (error.path() == path) return error.reason();
  if (error.code() == std::errc::filename_too_long && error.path() == path + ".BAK") {
    return error.reason() + " (no room for the backup name " + error.path() + ")";
  }
  return error.reason() + " (" + FsOpName(error.op()) + " " + error.path() + ")";
}

// After a converted file's path: its other names (hard links) still hold the original.
std::string OtherNamesNote(std::uint64_t otherNames) {
  if (otherNames == 0) return {};
  return " (" + std::to_string(otherNames) +
         (otherNames == 1 ? " other name keeps" : " other names keep") + " the original)";
}

struct Tally {
  unsigned long long converted = 0;
  unsigned long long unchanged = 0;
  unsigned long long skipped = 0;
  unsigned long long failed = 0;
};

class Run {
 public:
  Run(const Options& options, const EntityTable& table, BatchFileSystem& fs,
      UnknownByteAnswer answer, Prompter& prompter, RunStop& stop, std::ostream& out,
      std::ostream& err)
      : options_(options),
        conversionOptions_(options.backup, options.subfolders, options.extensions),
        table_(table),
        fs_(fs),
        answer_(answer),
        prompter_(prompter),
        stop_(stop),
        out_(out),
        err_(err) {}

  const Tally& Convert(unsigned jobs) {
    OrderedRunner<std::vector<FileResult>> runner(jobs, std::size_t{jobs} * kBatchesPerJob,
                                                  [this](std::vector<FileResult>&& results) {
                                                    for (const FileResult& result : results)
                                                      Report(result);
                                                  });
    // Questions come one at a time, each file's line before the next one's question.
    const std::size_t batchFiles = answer_ == UnknownByteAnswer::Ask ? 1 : FilesPerBatch(jobs);
    Batch batch;
    auto submitBatch = [&] {
      if (batch.paths.empty()) return;
      std::string folder = options_.folderAffinity ? FolderOf(batch.paths.front()) : std::string();
      runner.Submit(
          [this, batch = std::move(batch)] {
            std::vector<FileResult> results =
                stop_.requested() ? NotStarted(batch.paths) : ConvertBatch(batch.paths);
            for (const FileTurns::Ticket& ticket : batch.tickets) turns_.Done(ticket);
            return results;
          },
          std::move(folder));
      batch = Batch();
    };
    auto submitFile = [&](const std::string& path) {
      if (stop_.requested()) throw WalkStopped{};
      FileTurns::Ticket ticket = turns_.Take(path);
      if (ticket.previous) {
        // Another name of this file is still being converted, perhaps in the batch at hand.
        submitBatch();
        FileTurns::Wait(ticket);
      }
      batch.bytes += static_cast<std::uint64_t>(std::max<off_t>(ticket.size, 0));
      batch.paths.push_back(path);
      batch.tickets.push_back(std::move(ticket));
      if (batch.paths.size() >= batchFiles || batch.bytes >= kBatchBytes) submitBatch();
    };
    auto submitResult = [&](FileResult result) {
      submitBatch();
      runner.SubmitResult({std::move(result)});
    };
    auto folderFailed = [&](const std::string& folder, const FsError& error) {
      submitResult({Verdict::Failed, folder, FailureReason(error, folder)});
    };
    try {
      for (const std::string& path : options_.paths) {
        if (stop_.requested()) break;
        // As the window does: the folder test first, then the file test; the path as given.
        if (fs_.FolderExists(path)) {
          WalkFolder(fs_, conversionOptions_, path, submitFile, folderFailed);
        } else if (fs_.FileExists(path)) {
          fs_.SweepFolderOf(path);
          submitFile(path);
        } else {
          submitResult({Verdict::NotFound, path, BatchFileSystem::UnreachableReason(path)});
        }
      }
    } catch (const WalkStopped&) {
      // No more files: those queued are left as they are, those being converted end.
    }
    submitBatch();
    runner.Finish();
    return tally_;
  }

 private:
  // Consecutive files of the walk, converted together by one worker. The runner keeps workers to
  // different folders by the folder of the first file.
  struct Batch {
    std::vector<std::string> paths;
    std::vector<FileTurns::Ticket> tickets;
    std::uint64_t bytes = 0;
  };

  // The files of a batch that was not started before the run was stopped.
  static std::vector<FileResult> NotStarted(const std::vector<std::string>& paths) {
    std::vector<FileResult> results;
    for (const std::string& path : paths) results.push_back({Verdict::Stopped, path, {}});
    return results;
  }

  // Runs on a worker thread: everything it touches is its own or shared read-only (the
  // prompter asks only with one worker).
  std::vector<FileResult> ConvertBatch(const std::vector<std::string>& paths) const {
    std::vector<FileResult> results(paths.size());
    std::vector<BatchFile> files;
    std::vector<std::size_t> converting;  // the index in `results` of each of `files`
    try {
      files.reserve(paths.size());
      converting.reserve(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        results[i].path = paths[i];
        try {
          if (options_.skipUtf8 && IsMultiByteUtf8File(fs_, paths[i])) {
            results[i] = {Verdict::Skipped, paths[i], "already UTF-8"};
            continue;
          }
        } catch (...) {
          if (StoppedBy(std::current_exception())) results[i].outcome = Verdict::Stopped;
          results[i].detail = DescribeFailure(std::current_exception(), paths[i]);
          continue;
        }
        files.push_back({paths[i], &table_, &prompter_, &conversionOptions_, {}});
        converting.push_back(i);
      }
      veltorin::ConvertBatch(fs_, files);
    } catch (...) {
      // Only memory can run out here: what was not done fails with that reason.
      for (BatchFile& file : files) file.outcome = Outcome::FailedWith(std::current_exception());
      for (FileResult& result : results) {
        if (result.outcome == Verdict::Failed && result.detail.empty()) {
          result.detail = DescribeFailure(std::current_exception(), result.path);
        }
      }
    }
    for (std::size_t k = 0; k < files.size(); ++k) results[converting[k]] = ResultOf(files[k]);
    return results;
  }

  FileResult ResultOf(const BatchFile& file) const {
    const Outcome& outcome = file.outcome;
    switch (outcome.kind) {
      case Outcome::Kind::Converted:
        return {Verdict::Converted, file.path, OtherNamesNote(outcome.otherNames)};
      case Outcome::Kind::NothingFound:
        return {Verdict::Unchanged, file.path, {}};
      case Outcome::Kind::Declined:
        return {Verdict::Skipped, file.path,
                "byte " + std::to_string(outcome.byte) + " at position " +
                    std::to_string(outcome.position) + " has no entry in " + options_.charset};
      case Outcome::Kind::Failed:
        if (StoppedBy(outcome.failure)) return {Verdict::Stopped, file.path, {}};
        break;
    }
    return {Verdict::Failed, file.path, DescribeFailure(outcome.failure, file.path)};
  }

  static std::string DescribeFailure(const std::exception_ptr& failure, const std::string& path) {
    try {
      std::rethrow_exception(failure);
    } catch (const FsError& error) {
      return FailureReason(error, path);
    } catch (const std::bad_alloc&) {
      return "not enough memory";
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
      return "an unknown failure";
    }
  }

  // On the main thread, in walk order. A line that cannot be written stops the run.
  void Report(const FileResult& result) {
    if (result.outcome == Verdict::Stopped) return;
    stop_.Counted(result.outcome == Verdict::Converted);
    PrintLine(result);
    if (!out_) stop_.Request(RunStop::kOutputFailed);
  }

  void PrintLine(const FileResult& result) {
    switch (result.outcome) {
      case Verdict::Converted:
        ++tally_.converted;
        if (!options_.quiet) {
          out_ << (options_.dryRun ? "would convert: " : "converted: ") << result.path
               << result.detail << '\n';
        }
        break;
      case Verdict::Unchanged:
        ++tally_.unchanged;
        if (!options_.quiet) out_ << "unchanged: " << result.path << '\n';
        break;
      case Verdict::Skipped:
        ++tally_.skipped;
        out_ << "skipped: " << result.path << ": " << result.detail << '\n';
        break;
      case Verdict::Failed:
        ++tally_.failed;
        out_ << "failed: " << result.path << ": " << result.detail << '\n';
        break;
      case Verdict::NotFound:
        ++tally_.failed;
        out_ << "failed: " << result.path << ": " << result.detail << '\n';
        if (result.detail == std::make_error_code(std::errc::no_such_file_or_directory).message()) {
          out_.flush();
          err_ << "File or folder not found.: " << result.path << '\n';
        }
        break;
      case Verdict::Stopped:
        break;
    }
  }

  const Options& options_;
  const FixedOptions conversionOptions_;
  const EntityTable& table_;
  BatchFileSystem& fs_;
  UnknownByteAnswer answer_;
  Prompter& prompter_;
  RunStop& stop_;
  std::ostream& out_;
  std::ostream& err_;
  FileTurns turns_;
  Tally tally_;
};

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
int RunParsed(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
              bool inIsTerminal, std::string& stopNote,
              const BatchFileSystemFactory& makeFileSystem) {
  const std::string charsetFolder =
      options.charsetDir.empty() ? CurrentCharsetFolder() : options.charsetDir;
  if (options.listCharsets) return PrintCharsets(charsetFolder, out, err);

  if (options.paths.empty()) {
    err << kProgramName << ": no PATH given\nRun with --help for more information.\n";
    return kExitCouldNotRun;
  }

  EntityTable table;
  {
    FileSystem fs;
    const CharsetLoad load = LoadCharsetTable(fs, charsetFolder, options.charset, table);
    if (!load.loaded()) {
      err << "Error loading charset.\nVerify that file " << options.charset
          << " exists and isn't in use.\n"
          << CharsetProblem(charsetFolder, options.charset, load) << '\n';
      return kExitCouldNotRun;
    }
  }

  UnknownByteAnswer answer = ChosenAnswer(options.unknown, inIsTerminal);
  ScratchRegistry scratch;
  RunStop stop;
  std::unique_ptr<BatchFileSystem> fs;
  if (options.dryRun) {
    fs = std::make_unique<DryRunFileSystem>(scratch, stop);
  } else {
    fs = makeFileSystem ? makeFileSystem(scratch, stop)
                        : std::make_unique<BatchFileSystem>(scratch, stop, true);
  }
  TerminalPrompter terminal(answer, in, out, err);
  MarkedPrompter prompter(terminal, answer == UnknownByteAnswer::Ask);
  StopSignals signals(stop, scratch, prompter.asking());
  RaiseOpenFileLimit();
  Run run(options, table, *fs, answer, prompter, stop, out, err);
  const Tally& tally = run.Convert(ChosenJobs(options.jobs, answer));
  if (stop.requested()) scratch.RemoveAll();

  out << tally.converted << (options.dryRun ? " would convert, " : " converted, ")
      << tally.unchanged << " unchanged, " << tally.skipped << " skipped, " << tally.failed
      << " failed\n";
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
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error, out, err);
    return code == 0 ? kExitAllDone : kExitCouldNotRun;
  }

  int status = kExitAllDone;
  std::string stopNote;
  try {
    status = RunParsed(options, in, out, err, inIsTerminal, stopNote, makeFileSystem);
  } catch (const std::exception& error) {
    // Only the conversion itself can get here, so files may have been converted.
    out.flush();
    err << kProgramName << ": " << error.what() << '\n';
    status = kExitSomeNotDone;
  }
  out.flush();
  if (!out) {
    err << kProgramName << ": cannot write the output" << stopNote << '\n';
    status = std::max(status, kExitSomeNotDone);
  }
  return status;
}

}  // namespace veltorin
