#include "cli/run_convert.hpp"

#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "cli/auto_charset.hpp"
#include "cli/batch_file_system.hpp"
#include "cli/batch_run.hpp"
#include "cli/charset_name.hpp"
#include "cli/charset_problem.hpp"
#include "cli/dry_run_file_system.hpp"
#include "cli/error_lines.hpp"
#include "cli/name_quoting.hpp"
#include "cli/options.hpp"
#include "cli/progress.hpp"
#include "cli/report.hpp"
#include "cli/run_shape.hpp"
#include "cli/run_stop.hpp"
#include "cli/scratch_registry.hpp"
#include "cli/stop_signals.hpp"
#include "cli/stream_step.hpp"
#include "cli/terminal_prompter.hpp"
#include "engine/charset_table.hpp"
#include "engine/convert_text.hpp"
#include "engine/page_texts.hpp"
#include "fs/fs.hpp"
#include "fs/user_folders.hpp"

namespace veltorin {
namespace {

// Files a job converts together at most: the disk waits once for a whole batch's text.
constexpr std::size_t kBatchFiles = 64;

int PrintCharsets(const std::string& folder, std::ostream& out, std::ostream& err) {
  std::vector<std::string> names;
  try {
    FileSystem fs;
    names = ListCharsets(fs, folder);
  } catch (const FsError& error) {
    err << ErrorLines(std::string("cannot list the charsets: ") + error.what());
    return kExitCouldNotRun;
  }
  for (const std::string& name : names) out << name << '\n';
  return kExitAllDone;
}

// The table asked for, or with -c auto and --detect every table to choose from; the exit status
// when they cannot be loaded.
std::optional<int> LoadTables(Options& options, const std::string& folder, EntityTable& table,
                              std::optional<AutoCharsets>& autoCharsets, std::ostream& err) {
  if (options.detect || options.charset == kAutoCharset) {
    if (options.restore && options.detect) {
      err << kProgramName << ": --restore needs the table the files were converted with, not "
          << "--detect\n";
      return kExitCouldNotRun;
    }
    std::string problem;
    autoCharsets = AutoCharsets::Load(folder, problem);
    if (!autoCharsets) {
      err << ErrorLines("cannot read the charset tables: " + problem);
      return kExitCouldNotRun;
    }
    return std::nullopt;
  }
  FileSystem fs;
  // A folder that cannot be listed is tried with the name as given, to say why it fails.
  std::optional<std::vector<std::string>> tables;
  try {
    tables = ListCharsets(fs, folder);
  } catch (const FsError&) {
  }
  std::optional<std::string> named;
  if (tables) named = TableNamed(options.charset, *tables);
  // From here on the table's own name, in the report too.
  if (named) options.charset = *named;
  const CharsetLoad load = LoadCharsetTable(fs, folder, options.charset, table);
  if (load.loaded()) return std::nullopt;
  std::string message = "Error loading charset.\nVerify that file " + options.charset +
                        " exists and isn't in use.\n" +
                        CharsetProblem(fs, folder, options.charset, load);
  if (tables && !named) {
    const std::vector<std::string> nearest = NearestTables(options.charset, *tables);
    message += '\n';
    for (std::size_t k = 0; k < nearest.size(); ++k) {
      message += (k == 0 ? "Nearest names: " : ", ") + QuoteName(nearest[k]);
    }
    message +=
        std::string(nearest.empty() ? "" : ". ") + "Run with --list-charsets for every name.";
  }
  err << ErrorLines(message);
  return kExitCouldNotRun;
}

// The list of paths to read after the PATHs (`list`: none without --files-from); the exit
// status when it cannot be opened.
std::optional<int> OpenList(const Options& options, const Terminals& terminals, std::istream& in,
                            std::ifstream& listFile, std::istream*& list, std::ostream& err) {
  if (options.filesFrom == "-") {
    // A list on standard input leaves no input for answers.
    if (options.unknown == "ask") {
      err << kProgramName << ": --unknown ask needs standard input, which --files-from - reads\n";
      return kExitCouldNotRun;
    }
    if (terminals.inClosed) {
      err << kProgramName << ": cannot read the list -: " << std::generic_category().message(EBADF)
          << '\n';
      return kExitCouldNotRun;
    }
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
  return std::nullopt;
}

// The jobs for a run of named files alone (no folder, no list) are no more than the files: each
// job more would be a thread started and stopped for nothing.
unsigned JobsForNamedFiles(unsigned jobs, const Options& options, FileSystem& fs) {
  if (!options.filesFrom.empty() || options.paths.size() >= jobs) return jobs;
  for (const std::string& path : options.paths) {
    if (fs.FolderExists(path)) return jobs;
  }
  return static_cast<unsigned>(std::max<std::size_t>(options.paths.size(), 1));
}

// How many jobs, and how many files each converts at once, within the limits on address space
// and open files; none, having said so, when the jobs asked for cannot start.
std::optional<RunShape> PlanJobs(const Options& options, UnknownByteAnswer answer, bool choosing,
                                 FileSystem& fs, std::ostream& err) {
  // As many jobs as asked for, or as the processors, where the address space has room for them;
  // jobs asked for by number and without room make the run end before its first file.
  unsigned asked = ChosenJobs(options.jobs, answer);
  if (options.jobs == 0) asked = JobsForNamedFiles(asked, options, fs);
  struct rlimit addressLimit {};
  if (::getrlimit(RLIMIT_AS, &addressLimit) != 0) addressLimit.rlim_cur = RLIM_INFINITY;
  const unsigned roomFor =
      JobsForMemory(asked, addressLimit.rlim_cur, MappedBytes(), JobMemory(choosing));
  if (roomFor == 0 || (roomFor < asked && options.jobs > 0)) {
    const unsigned wanted = options.jobs > 0 ? asked : 1;
    err << kProgramName << ": not enough memory to start " << wanted
        << (wanted == 1 ? " job" : " jobs") << '\n';
    return std::nullopt;
  }
  RaiseOpenFileLimit();
  // A file may ask a question, which comes with the file's line before the next one: one file a
  // batch then. The signal pipe is not open yet.
  const RunShape shape = ShapeRun(roomFor, answer == UnknownByteAnswer::Ask ? 1 : kBatchFiles,
                                  OpenFileLimit(), OpenDescriptors() + 2);
  ReserveDescriptors(shape);
  return shape;
}

// `stopNote`: how far the run got, when it stopped for a report that could not be written.
// `converting`: set once files may be converted.
int RunParsed(Options& options, std::istream& in, std::ostream& out, std::ostream& err,
              const Terminals& terminals, std::string& stopNote, bool& converting,
              const BatchFileSystemFactory& makeFileSystem) {
  // Before any thread starts.
  FitThreadsToAddressLimit();
  const std::string charsetFolder =
      options.charsetDir.empty() ? CurrentCharsetFolder() : options.charsetDir;
  if (options.listCharsets) return PrintCharsets(charsetFolder, out, err);
  if (options.paths.empty() && options.filesFrom.empty()) {
    err << ErrorLines("no PATH given\nRun with --help for more information.");
    return kExitCouldNotRun;
  }
  if (options.fixMixed && options.to != "utf-8") {
    err << kProgramName << ": --fix-mixed needs --to utf-8\n";
    return kExitCouldNotRun;
  }
  const bool stream = ConvertsStream(options);
  if (stream) {
    if (const std::optional<std::string> problem = StreamProblem(options, terminals.inClosed)) {
      err << kProgramName << ": " << *problem << '\n';
      return kExitCouldNotRun;
    }
  }
  EntityTable table;
  std::optional<AutoCharsets> autoCharsets;
  if (const auto status = LoadTables(options, charsetFolder, table, autoCharsets, err)) {
    return *status;
  }
  // Each table's texts in the output's form, made once.
  PageTextsCatalog texts(options.to == "utf-8" ? OutputForm::Utf8 : OutputForm::Entities);
  if (autoCharsets) {
    if (!options.detect) {
      for (const EntityTable* each : autoCharsets->Tables()) texts.Add(*each);
    }
  } else {
    texts.Add(table);
  }
  // A mixed file's stray bytes are converted only with a table the user names: with -c auto
  // they are too few to tell their charset by.
  const PageRules page{texts.form(), options.markup == "html",
                       options.fixMixed && !autoCharsets.has_value(), &texts};
  if (stream && options.detect) return DetectStream(options, *autoCharsets, in, out);
  if (stream) {
    converting = true;
    return ConvertStream(options, table, autoCharsets ? &*autoCharsets : nullptr, page, in, out,
                         err, stopNote);
  }
  std::ifstream listFile;
  std::istream* list = nullptr;
  if (const auto status = OpenList(options, terminals, in, listFile, list, err)) return *status;

  // A restore asks nothing.
  const UnknownByteAnswer answer = options.restore
                                       ? UnknownByteAnswer::Skip
                                       : ChosenAnswer(options.unknown, terminals.in && list != &in);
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
  const std::optional<RunShape> shape =
      PlanJobs(options, answer, autoCharsets.has_value() && !options.detect, *fs, err);
  if (!shape) return kExitCouldNotRun;

  StopSignals signals(stop, scratch, *fs, marked.asking());
  Reporter reporter(StyleOf(options), progress, stop, out, err);
  BatchRun run(options,
               {table, autoCharsets ? &*autoCharsets : nullptr, page, *fs, prompter, stop, progress,
                reporter},
               *shape);
  converting = true;
  try {
    run.Go(list, options.filesFrom);
  } catch (const JobsNotStarted& failure) {
    out.flush();
    err << kProgramName << ": not enough memory to start " << failure.jobs << " jobs\n";
    return kExitCouldNotRun;
  }
  progress.Finish();
  if (stop.requested()) scratch.RemoveAll(*fs);

  reporter.Summary();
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
  const Tally& tally = reporter.tally();
  return tally.skipped + tally.failed > 0 ? kExitSomeNotDone : kExitAllDone;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Terminals& terminals,
               const BatchFileSystemFactory& makeFileSystem) {
  CLI::App app{
      "Rewrites 8-bit text files in place: each byte 0x80-0xFF becomes the text that the "
      "charset table gives for it, as a rule an HTML entity.",
      kProgramName};
  Options options;
  DefineOptions(app, options);
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return ErrorLines(CLI::FailureMessage::simple(failed, error));
  });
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
    err << ErrorLines(error.what());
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
