#include "cli/run_convert.hpp"

#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "cli/batch_window.hpp"
#include "cli/dry_run_file_system.hpp"
#include "cli/file_turns.hpp"
#include "cli/ordered_runner.hpp"
#include "cli/utf8_check.hpp"
#include "engine/charset.hpp"
#include "engine/converter.hpp"
#include "engine/fs.hpp"
#include "engine/walker.hpp"
#include "settings/locations.hpp"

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
  app.add_option("PATH", options.paths, "Files and folders to convert");
}

enum class Outcome { Converted, Unchanged, Skipped, Failed, NotFound };

struct FileResult {
  Outcome outcome = Outcome::Failed;
  std::string path;
  std::string detail;  // why it was skipped or failed
};

// The system's reason; the step and its path too when the failing path is another than the
// file's own (its FILE.BAK, its scratch file).
std::string FailureReason(const FsError& error, const std::string& path) {
  if (error.path() == path) return error.reason();
  return error.reason() + " (" + error.op() + " " + error.path() + ")";
}

struct Tally {
  unsigned long long converted = 0;
  unsigned long long unchanged = 0;
  unsigned long long skipped = 0;
  unsigned long long failed = 0;
};

class Run {
 public:
  Run(const Options& options, BatchWindow& window, FileSystem& fs, UnknownByteAnswer answer,
      TerminalPrompter& prompter, std::ostream& out, std::ostream& err)
      : options_(options),
        window_(window),
        charsetFolder_(window.CharsetFolder()),
        fs_(fs),
        answer_(answer),
        prompter_(prompter),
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
      std::string folder = FolderOf(batch.paths.front());
      runner.Submit(
          [this, batch = std::move(batch)] {
            std::vector<FileResult> results = ConvertBatch(batch.paths);
            for (const FileTurns::Ticket& ticket : batch.tickets) turns_.Done(ticket);
            return results;
          },
          std::move(folder));
      batch = Batch();
    };
    auto submitFile = [&](const std::string& path) {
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
      submitResult({Outcome::Failed, folder, FailureReason(error, folder)});
    };
    for (const std::string& path : options_.paths) {
      // As the window does: the folder test first, then the file test; the path as given.
      if (fs_.FolderExists(path)) {
        WalkFolder(window_, fs_, path, submitFile, folderFailed);
      } else if (fs_.FileExists(path)) {
        submitFile(path);
      } else {
        submitResult({Outcome::NotFound, path, {}});
      }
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

  // Runs on a worker thread: everything it touches is its own or shared read-only.
  std::vector<FileResult> ConvertBatch(const std::vector<std::string>& paths) const {
    std::vector<FileResult> results(paths.size());
    std::vector<std::unique_ptr<FileWindow>> windows;
    std::vector<FileToConvert> files;
    std::vector<std::size_t> converting;  // the index in `results` of each of `files`
    try {
      windows.reserve(paths.size());
      files.reserve(paths.size());
      converting.reserve(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        results[i].path = paths[i];
        try {
          if (options_.skipUtf8 && IsMultiByteUtf8File(fs_, paths[i])) {
            results[i] = {Outcome::Skipped, paths[i], "already UTF-8"};
            continue;
          }
        } catch (...) {
          results[i].detail = DescribeFailure(std::current_exception(), paths[i]);
          continue;
        }
        windows.push_back(std::make_unique<FileWindow>(window_.G_Entities(), charsetFolder_,
                                                       options_.backup, answer_, &prompter_));
        files.push_back({paths[i], windows.back().get(), nullptr});
        converting.push_back(i);
      }
      ConvertFiles(files, fs_);
    } catch (...) {
      // Only memory can run out here: what was not done fails with that reason.
      for (std::size_t k = 0; k < files.size(); ++k) {
        if (!files[k].failure && !windows[k]->boxes().closed) {
          files[k].failure = std::current_exception();
        }
      }
      for (FileResult& result : results) {
        if (result.outcome == Outcome::Failed && result.detail.empty()) {
          result.detail = DescribeFailure(std::current_exception(), result.path);
        }
      }
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
      results[converting[k]] = ResultOf(files[k], windows[k]->boxes());
    }
    return results;
  }

  FileResult ResultOf(const FileToConvert& file, const FileBoxes& boxes) const {
    if (file.failure) return {Outcome::Failed, file.path, DescribeFailure(file.failure, file.path)};
    if (!boxes.closed) return {Outcome::Failed, file.path, "the conversion ended without a result"};
    if (boxes.converted) return {Outcome::Converted, file.path, {}};
    if (boxes.declined) {
      return {Outcome::Skipped, file.path,
              "byte " + std::to_string(boxes.byte) + " at position " +
                  std::to_string(boxes.position) + " has no entry in " + options_.charset};
    }
    return {Outcome::Unchanged, file.path, {}};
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

  // On the main thread, in walk order.
  void Report(const FileResult& result) {
    switch (result.outcome) {
      case Outcome::Converted:
        ++tally_.converted;
        if (!options_.quiet) {
          out_ << (options_.dryRun ? "would convert: " : "converted: ") << result.path << '\n';
        }
        break;
      case Outcome::Unchanged:
        ++tally_.unchanged;
        if (!options_.quiet) out_ << "unchanged: " << result.path << '\n';
        break;
      case Outcome::Skipped:
        ++tally_.skipped;
        out_ << "skipped: " << result.path << ": " << result.detail << '\n';
        break;
      case Outcome::Failed:
        ++tally_.failed;
        out_ << "failed: " << result.path << ": " << result.detail << '\n';
        break;
      case Outcome::NotFound:
        ++tally_.failed;
        out_.flush();
        err_ << "File or folder not found.: " << result.path << '\n';
        break;
    }
  }

  const Options& options_;
  BatchWindow& window_;
  const std::string charsetFolder_;
  FileSystem& fs_;
  UnknownByteAnswer answer_;
  TerminalPrompter& prompter_;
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

int ListCharsets(BatchWindow& window, std::ostream& out, std::ostream& err) {
  try {
    FillCharsetList(window, "");
  } catch (const FsError& error) {
    err << kProgramName << ": cannot list the charsets: " << error.what() << '\n';
    return kExitCouldNotRun;
  }
  for (int i = 0; i < window.CharsetCount(); ++i) out << window.CharsetItem(i) << '\n';
  return kExitAllDone;
}

int RunParsed(const Options& options, std::istream& in, std::ostream& out, std::ostream& err,
              bool inIsTerminal) {
  std::string charsetFolder =
      options.charsetDir.empty() ? CurrentProgramLocations().charsetFolder : options.charsetDir;
  BatchWindow window(charsetFolder, options.extensions, options.subfolders, options.backup, err);
  if (options.listCharsets) return ListCharsets(window, out, err);

  if (options.paths.empty()) {
    err << kProgramName << ": no PATH given\nRun with --help for more information.\n";
    return kExitCouldNotRun;
  }

  // The named table as the one item of the list, selected; a load failure prints its text.
  window.CharsetClear();
  window.CharsetAppend(options.charset);
  window.SetCharsetSelectedIndex(0);
  if (f_LoadCharset(window) != kTrue) return kExitCouldNotRun;
  window.G_LoadedCharset() = options.charset;

  UnknownByteAnswer answer = ChosenAnswer(options.unknown, inIsTerminal);
  std::unique_ptr<FileSystem> fs;
  if (options.dryRun) {
    fs = std::make_unique<DryRunFileSystem>();
  } else {
    fs = std::make_unique<FileSystem>();
  }
  TerminalPrompter prompter(in, out, err);
  RaiseOpenFileLimit();
  Run run(options, window, *fs, answer, prompter, out, err);
  const Tally& tally = run.Convert(ChosenJobs(options.jobs, answer));

  out << tally.converted << (options.dryRun ? " would convert, " : " converted, ")
      << tally.unchanged << " unchanged, " << tally.skipped << " skipped, " << tally.failed
      << " failed\n";
  return tally.skipped + tally.failed > 0 ? kExitSomeNotDone : kExitAllDone;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, bool inIsTerminal) {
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
  try {
    status = RunParsed(options, in, out, err, inIsTerminal);
  } catch (const std::exception& error) {
    // Only the conversion itself can get here, so files may have been converted.
    out.flush();
    err << kProgramName << ": " << error.what() << '\n';
    status = kExitSomeNotDone;
  }
  out.flush();
  if (!out) {
    err << kProgramName << ": cannot write the output\n";
    status = std::max(status, kExitSomeNotDone);
  }
  return status;
}

}  // namespace veltorin
