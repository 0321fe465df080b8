#include "cli/stream_step.hpp"

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "cli/batch_run.hpp"
#include "cli/detect_step.hpp"
#include "cli/file_result.hpp"
#include "cli/report.hpp"
#include "cli/run_convert.hpp"
#include "cli/utf8_check.hpp"
#include "engine/output_buffer.hpp"
#include "fs/fs.hpp"

namespace veltorin {
namespace {

constexpr std::size_t kBlock = 64 << 10;
// The name the text of a stream is read by, which has none: a page's (its labels, its scripts
// and styles, an unlabelled page given <meta charset>).
constexpr const char* kStreamPageName = "-.html";
// The converted text is written in blocks of this size.
constexpr std::size_t kOutputBlock = std::size_t{1} << 20;

std::error_code LastError() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Standard output, block by block. Once a write fails nothing more is written, and the input
// is read no further.
class StreamOutput final : public TextSink {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}

  void Take(const char* data, std::size_t size) override {
    if (failure_) throw FsError(FsOp::Write, kStreamPath, failure_);
    errno = 0;
    out_.write(data, static_cast<std::streamsize>(size));
    out_.flush();
    if (!out_) {
      failure_ = LastError();
      throw FsError(FsOp::Write, kStreamPath, failure_);
    }
  }

  [[nodiscard]] const std::error_code& failure() const { return failure_; }

 private:
  std::ostream& out_;
  std::error_code failure_;
};

// The converter's reads, from standard input; a stream cannot be read again.
class StreamFileSystem final : public FileSystem {
 public:
  StreamFileSystem(std::istream& in, const StreamOutput& output) : in_(in), output_(output) {}

  [[nodiscard]] std::size_t Read(const FileHandle&, const std::string&, char* buffer,
                                 std::size_t size) override {
    if (output_.failure() || !in_) return 0;
    errno = 0;
    in_.read(buffer, static_cast<std::streamsize>(size));
    if (in_.bad()) throw FsError(FsOp::Read, kStreamPath, LastError());
    return static_cast<std::size_t>(in_.gcount());
  }
  void Rewind(const FileHandle&, const std::string&) override {
    throw FsError(FsOp::Read, kStreamPath, std::make_error_code(std::errc::invalid_seek));
  }

 private:
  std::istream& in_;
  const StreamOutput& output_;
};

// The converted text goes straight on to standard output: there is no file to put back.
class StreamTarget final : public TextTarget {
 public:
  explicit StreamTarget(StreamOutput& sink) : output_(sink, kOutputBlock) {}

  Output& Start(std::uint64_t) override { return output_; }
  void Drop() override { dropped_ = true; }
  [[nodiscard]] bool SkipsPlainStart() const override { return false; }

  [[nodiscard]] Output& output() { return output_; }
  [[nodiscard]] bool dropped() const { return dropped_; }

 private:
  Output output_;
  bool dropped_ = false;
};

// Text that no table is chosen for passes through as it is, its head first.
class PassingChooser final : public TableChooser {
 public:
  PassingChooser(TableChooser& chooser, StreamOutput& sink) : chooser_(chooser), sink_(sink) {}

  [[nodiscard]] std::size_t HeadBytes() const override { return chooser_.HeadBytes(); }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override {
    const EntityTable* table = chooser_.Choose(head);
    if (table == nullptr) {
      passed_ = true;
      sink_.Take(head.data(), head.size());
    }
    return table;
  }
  [[nodiscard]] bool passed() const { return passed_; }

 private:
  TableChooser& chooser_;
  StreamOutput& sink_;
  bool passed_ = false;
};

class FixedPrompter final : public Prompter {
 public:
  explicit FixedPrompter(bool convert) : convert_(convert) {}
  [[nodiscard]] bool ConvertAnyway(const UnknownByte&) override { return convert_; }

 private:
  bool convert_;
};

// A closed reader makes a write fail (EPIPE) instead of ending the program.
class IgnoredBrokenPipe {
 public:
  IgnoredBrokenPipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoredBrokenPipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
  IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

 private:
  struct sigaction previous_ {};
};

// The folder of the unnamed files: $TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The text made into an unnamed file, made over from its start when the converter starts again.
class SpooledTarget final : public TextTarget, TextSink {
 public:
  explicit SpooledTarget(FileSystem& fs) : fs_(fs), file_(fs.CreateUnnamed(TemporaryFolder())) {}

  Output& Start(std::uint64_t) override {
    Drop();
    fs_.Truncate(file_, kScratch);
    fs_.Rewind(file_, kScratch);
    output_.emplace(static_cast<TextSink&>(*this), kOutputBlock);
    return *output_;
  }
  void Drop() override { output_.reset(); }
  [[nodiscard]] bool SkipsPlainStart() const override { return false; }
  void Take(const char* data, std::size_t size) override { fs_.Write(file_, kScratch, data, size); }

  // The whole text, from its start.
  const FileHandle& Finish() {
    output_->Finish();
    if (output_->failure()) throw FsError(*output_->failure());
    fs_.Rewind(file_, kScratch);
    return file_;
  }

  static constexpr const char* kScratch = "the scratch file";

 private:
  FileSystem& fs_;
  FileHandle file_;
  std::optional<Output> output_;
};

// Copies the rest of `file` to the sink.
void CopyOut(FileSystem& fs, const FileHandle& file, const std::string& path, StreamOutput& sink) {
  const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  while (const std::size_t got = fs.Read(file, path, block.get(), kBlock)) {
    sink.Take(block.get(), got);
  }
}

// Why a text was left as it is, when it was not for being UTF-8 or ASCII already.
std::optional<std::string> LeftReason(const Outcome& outcome, const std::string& charset,
                                      const VerdictChooser* verdict) {
  if (const auto* declined = std::get_if<Declined>(&outcome)) {
    return "byte " + std::to_string(declined->byte) + " at position " +
           std::to_string(declined->position) + " has no entry in " + charset;
  }
  if (const auto* left = std::get_if<LeftAsUtf8>(&outcome); left && left->strayBytes > 0) {
    return "mixed UTF-8 and 8-bit bytes (" + std::to_string(left->strayBytes) +
           (left->strayBytes == 1 ? " stray byte" : " stray bytes") +
           (verdict != nullptr ? ")" : "; --fix-mixed converts them)");
  }
  if (verdict != nullptr && verdict->verdict() != nullptr) {
    const FileResult result = VerdictResult(kStreamPath, *verdict->verdict(), 0);
    if (result.verdict == FileVerdict::Skipped) return result.detail;
  }
  return std::nullopt;
}

// UTF-8 output may read a text twice (to tell UTF-8 and mixed text from 8-bit text first): the
// input is kept in an unnamed file meanwhile, and so is the text made, which goes out once it
// is whole. Memory stays bounded; the disk holds both.
int ConvertSpooled(const Options& options, const EntityTable& table,
                   const AutoCharsets* autoCharsets, const PageRules& page, std::istream& in,
                   StreamOutput& sink, std::ostream& err) {
  const std::string path = kStreamPath;
  FileSystem fs;
  FileHandle spool;
  std::uint64_t size = 0;
  try {
    spool = fs.CreateUnnamed(TemporaryFolder());
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    for (;;) {
      errno = 0;
      in.read(block.get(), kBlock);
      if (in.bad()) throw FsError(FsOp::Read, path, LastError());
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      fs.Write(spool, SpooledTarget::kScratch, block.get(), got);
      size += got;
    }
    fs.Rewind(spool, path);
  } catch (const FsError& error) {
    err << kProgramName << ": cannot keep standard input: " << error.error().what() << '\n';
    return kExitSomeNotDone;
  }
  std::optional<VerdictChooser> verdict;
  const std::string pageName = kStreamPageName;
  if (autoCharsets != nullptr) verdict.emplace(*autoCharsets, pageName);
  const TextRecipe recipe{&table, verdict ? &*verdict : nullptr, &page};
  FixedPrompter prompter(ChosenAnswer(options.unknown, false) == UnknownByteAnswer::Convert);
  Outcome outcome;
  PageFacts facts;
  try {
    SpooledTarget target(fs);
    const std::optional<std::uint64_t> read = ConvertText(fs, spool, path, size, recipe, pageName,
                                                          prompter, path, target, outcome, facts);
    if (read) {
      CopyOut(fs, target.Finish(), SpooledTarget::kScratch, sink);
      return kExitAllDone;
    }
    // Left as it is: the text as it came.
    fs.Rewind(spool, path);
    CopyOut(fs, spool, path, sink);
  } catch (const FsError& error) {
    if (!sink.failure()) {
      err << kProgramName << ": -: " << error.error().what() << '\n';
      return kExitSomeNotDone;
    }
  }
  if (sink.failure()) return kExitSomeNotDone;
  if (const std::optional<std::string> reason =
          LeftReason(outcome, options.charset, verdict ? &*verdict : nullptr)) {
    err << kProgramName << ": -: left as it is: " << *reason << '\n';
    return kExitSomeNotDone;
  }
  return kExitAllDone;
}

}  // namespace

bool ConvertsStream(const Options& options) {
  for (const std::string& path : options.paths) {
    if (path == kStreamPath) return true;
  }
  return false;
}

std::optional<std::string> StreamProblem(const Options& options, bool inClosed) {
  if (options.paths.size() > 1 || !options.filesFrom.empty()) {
    return "- (standard input) must be the only PATH, without --files-from";
  }
  if (options.restore) return "--restore puts files back from their backups, which - has none of";
  if (options.unknown == "ask") return "--unknown ask needs standard input, which - converts";
  if (!options.detect && (options.json || options.dryRun)) {
    return std::string(options.json ? "--json" : "--dry-run") +
           " needs files: with - standard output takes the converted text";
  }
  if (inClosed) {
    return "cannot read standard input: " + std::generic_category().message(EBADF);
  }
  return std::nullopt;
}

int ConvertStream(const Options& options, const EntityTable& table,
                  const AutoCharsets* autoCharsets, const PageRules& page, std::istream& in,
                  std::ostream& out, std::ostream& err, std::string& outputProblem) {
  const IgnoredBrokenPipe ignoredBrokenPipe;
  const std::string path = kStreamPath;
  StreamOutput sink(out);
  if (page.to == OutputForm::Utf8) {
    const int status = ConvertSpooled(options, table, autoCharsets, page, in, sink, err);
    if (sink.failure()) outputProblem = ": " + sink.failure().message();
    return status;
  }
  StreamFileSystem fs(in, sink);
  const FileHandle input;  // no descriptor: the reads are the stream's

  // A stream is judged by its head, as -c auto judges a file: it cannot be read twice.
  std::optional<VerdictChooser> verdict;
  std::optional<Utf8LeavingChooser> utf8;
  std::optional<PassingChooser> chooser;
  const std::string pageName = kStreamPageName;
  if (autoCharsets != nullptr) {
    chooser.emplace(verdict.emplace(*autoCharsets, pageName), sink);
  } else if (options.skipUtf8) {
    chooser.emplace(utf8.emplace(table, AutoCharsets::kDetectBytes, true), sink);
  }
  const TextRecipe recipe{&table, chooser ? &*chooser : nullptr, &page};
  FixedPrompter prompter(ChosenAnswer(options.unknown, false) == UnknownByteAnswer::Convert);
  StreamTarget target(sink);
  Outcome outcome;
  PageFacts facts;
  try {
    const std::optional<std::uint64_t> read =
        ConvertText(fs, input, path, AutoCharsets::kDetectBytes, recipe, pageName, prompter, path,
                    target, outcome, facts);
    if (read) {
      target.output().Finish();
    } else if (chooser && chooser->passed()) {
      CopyOut(fs, input, path, sink);  // the rest of a text left as it is
    }
  } catch (const FsError& error) {
    if (!sink.failure()) {
      err << kProgramName << ": cannot read standard input: " << error.reason() << '\n';
      return kExitSomeNotDone;
    }
  }
  if (sink.failure()) {
    outputProblem = ": " + sink.failure().message();
    return kExitSomeNotDone;
  }
  if (const auto* declined = std::get_if<Declined>(&outcome); declined && target.dropped()) {
    err << kProgramName << ": -: byte " << static_cast<unsigned>(declined->byte) << " at position "
        << declined->position << " has no entry in " << options.charset
        << ": the output ends before it (-u convert converts it as &#xHH;)\n";
    return kExitSomeNotDone;
  }
  if (verdict && verdict->verdict() != nullptr && chooser->passed()) {
    const FileResult result = VerdictResult(path, *verdict->verdict(), 0);
    if (result.verdict == FileVerdict::Skipped) {
      err << kProgramName << ": -: left as it is: " << result.detail << '\n';
      return kExitSomeNotDone;
    }
  }
  return kExitAllDone;
}

int DetectStream(const Options& options, const AutoCharsets& charsets, std::istream& in,
                 std::ostream& out) {
  const std::string path = kStreamPath;
  FileResult result(FileVerdict::Failed, path);
  std::string head;
  try {
    head.resize(AutoCharsets::kDetectBytes);
    errno = 0;
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.bad()) throw FsError(FsOp::Read, path, LastError());
    head.resize(static_cast<std::size_t>(in.gcount()));
    result = DetectedResult(path, charsets.Judge(head, kStreamPageName), head.size());
  } catch (...) {
    result.detail = CurrentReason(path);
  }
  const ReportStyle style = StyleOf(options);  // the writer keeps a reference
  const std::unique_ptr<ReportWriter> writer = MakeReportWriter(style, out);
  Tally tally;
  tally.Add(result.verdict);
  writer->File(result);
  writer->Summary(tally);
  return tally.skipped + tally.failed > 0 ? kExitSomeNotDone : kExitAllDone;
}

}  // namespace veltorin
