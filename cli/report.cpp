/*
 * Turns the result of each file into a line of text or JSON, keeps the totals, and words the
 * reasons for failures. Reporter::Report is the centre: it drops repeated notes, tells the stop
 * control, the progress line and the tally about the file, then lets the writer chosen by
 * MakeReportWriter print it. Summary prints the totals gathered so far, so it belongs after the
 * last report. AppendJsonOf stands apart from the writer, so a result can also carry its JSON line
 * ready made.
 */
#include "cli/report.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "cli/json_report.hpp"
#include "cli/name_quoting.hpp"
#include "cli/options.hpp"

namespace veltorin {
namespace {

// A line the quiet report leaves out: a file converted, restored or left unchanged.
bool Quietable(const FileResult& result) {
  // A detected result is kept even when quiet, because its line is the answer that was asked for.
  return !result.detected &&
         (result.verdict == FileVerdict::Converted || result.verdict == FileVerdict::Restored ||
          result.verdict == FileVerdict::Unchanged);
}

// Writes the report for people. Style and stream are held by reference and must outlive the
// writer. Names pass through QuoteName, so a new line inside a name cannot split a report line.
class PlainWriter final : public ReportWriter {
 public:
  PlainWriter(const ReportStyle& style, std::ostream& out) : style_(style), out_(out) {}

  void File(const FileResult& result) override {
    const std::string path = QuoteName(result.path);
    // Tested before the verdict: a detected file prints only its finding, without a verdict word
    // or notes.
    if (result.detected) {
      out_ << "detected: " << path << ": " << result.detail << '\n';
      return;
    }
    switch (result.verdict) {
      case FileVerdict::Converted:
        out_ << (style_.dryRun ? "would convert: " : "converted: ") << path << result.detail
             << '\n';
        break;
      case FileVerdict::Restored:
        out_ << (style_.dryRun ? "would restore: " : "restored: ") << path << result.detail << '\n';
        break;
      case FileVerdict::Unchanged:
        out_ << "unchanged: " << path << '\n';
        break;
      case FileVerdict::Skipped:
        out_ << "skipped: " << path << ": " << result.detail << '\n';
        break;
      case FileVerdict::Failed:
      case FileVerdict::NotFound:
        out_ << "failed: " << path << ": " << result.detail << '\n';
        break;
      case FileVerdict::Stopped:
        break;
    }
    for (const FileNote& note : result.notes) {
      if (note.kind == FileNote::Kind::ServerCode) {
        out_ << "note: " << path << ": " << note.highBytes
             << (note.highBytes == 1 ? " high byte" : " high bytes")
             << " inside <?php ?> or <% %> code became table text, which the code may not "
                "expect\n";
      } else {
        // The path here is the note's own, that of the file holding the directive, not that of the
        // converted page.
        out_ << "note: " << QuoteName(note.path) << ':' << note.line << ": " << note.directive
             << ": the server still sends " << note.charset << " with the pages now UTF-8\n";
      }
    }
  }

  void Summary(const Tally& tally) override {
    // A run either converts or restores, so only the count that applies is printed, and a dry run
    // words it as what would happen.
    if (style_.restore) {
      out_ << tally.restored << (style_.dryRun ? " would restore, " : " restored, ");
    } else {
      out_ << tally.converted << (style_.dryRun ? " would convert, " : " converted, ");
    }
    out_ << tally.unchanged << " unchanged, " << tally.skipped << " skipped, " << tally.failed
         << " failed\n";
  }

 private:
  const ReportStyle& style_;
  std::ostream& out_;
};

// Writes JSON Lines. Style and stream are held by reference, as in the plain writer.
class JsonWriter final : public ReportWriter {
 public:
  JsonWriter(const ReportStyle& style, std::ostream& out) : style_(style), out_(out) {}

  void File(const FileResult& result) override {
    const std::string* line = &result.json;
    // A line made beforehand is written as it is. It is built here only when empty, which is also
    // how Report asks for a new one after removing notes.
    if (line->empty()) {
      line_.clear();
      AppendJsonOf(line_, result, style_);
      line = &line_;
    }
    out_.write(line->data(), static_cast<std::streamsize>(line->size()));
  }

  void Summary(const Tally& tally) override {
    JsonSummary summary{tally.converted, tally.unchanged, tally.skipped, tally.failed, {}};
    // Set only in a restoring run, so that in other runs the summary carries no value for it.
    if (style_.restore) summary.restored = tally.restored;
    std::string line;
    AppendJsonSummary(line, summary);
    out_ << line;
  }

 private:
  const ReportStyle& style_;
  std::ostream& out_;
  std::string line_;  // kept, so each line reuses its buffer
};

}  // namespace

// Every verdict but Stopped raises exactly one count. A file that was not found counts as failed,
// and a stopped one is left out of the totals.
void Tally::Add(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::Converted:
      ++converted;
      break;
    case FileVerdict::Restored:
      ++restored;
      break;
    case FileVerdict::Unchanged:
      ++unchanged;
      break;
    case FileVerdict::Skipped:
      ++skipped;
      break;
    case FileVerdict::Failed:
    case FileVerdict::NotFound:
      ++failed;
      break;
    case FileVerdict::Stopped:
      break;
  }
}

// Names the operation and the other path only when the error is not about the file itself, as the
// report line already shows that file's name.
std::string FailureReason(const FileError& error, const std::string& path) {
  if (error.path == path) return error.reason();
  // The backup name is 4 bytes longer than the file's own, so it can pass the limit where the
  // file's name does not. For a.html the error path is then a.html.BAK, and the reason says so
  // instead of naming an operation.
  if (error.code == std::errc::filename_too_long && error.path == path + ".BAK") {
    return error.reason() + " (no room for the backup name " + QuoteName(error.path) + ")";
  }
  return error.reason() + " (" + FsOpName(error.op) + " " + QuoteName(error.path) + ")";
}

std::string CurrentReason(const std::string& path) {
  return FailureReason(CurrentFailure(FsOp::Convert, path), path);
}

// Starts with a space so it can be appended to other text. 1 gives " (1 other name keeps the
// original)", 3 gives " (3 other names keep the original)", and 0 gives nothing.
std::string OtherNamesNote(std::uint64_t otherNames) {
  if (otherNames == 0) return {};
  return " (" + std::to_string(otherNames) +
         (otherNames == 1 ? " other name keeps" : " other names keep") + " the original)";
}

// Appends to out without clearing it, so a caller that reuses a buffer empties it first.
void AppendJsonOf(std::string& out, const FileResult& result, const ReportStyle& style) {
  JsonFileLine line;
  line.path = result.path;
  line.charset = style.charset;
  // The run's charset stands unless the file had its table detected; then the file's own replaces
  // it, and an empty one is removed rather than written as an empty name. The best guess is given
  // only for an unsure verdict.
  if (result.how) {
    line.how = detect::HowName(*result.how);
    line.charset = result.charset;
    if (result.charset.empty()) line.charset.reset();
    if (*result.how == detect::CharsetVerdict::How::Unsure) {
      line.bestGuess = result.bestGuess;
      line.confidence = result.confidence;
    }
  }
  line.bytesIn = result.bytesIn;
  line.bytesOut = result.bytesOut;
  if (style.detect) {
    // A --detect run names only what was found: a file that failed has no charset.
    line.detect = true;
    // Confidence is given here for every detected file, not only the unsure ones. A failed file
    // loses whatever the block above filled in, so that its line holds a reason and no guess.
    if (result.detected) {
      line.confidence = result.confidence;
    } else {
      line.charset.reset();
      line.how = "failed";
      line.bestGuess.reset();
      line.confidence.reset();
      line.reason = result.detail;
    }
    AppendJsonLine(out, line);
    return;
  }
  switch (result.verdict) {
    case FileVerdict::Converted:
      line.outcome = style.dryRun ? "would-convert" : "converted";
      break;
    case FileVerdict::Restored:
      line.outcome = style.dryRun ? "would-restore" : "restored";
      break;
    case FileVerdict::Unchanged:
      line.outcome = "unchanged";
      if (result.utf8) line.reason = "utf-8";
      break;
    case FileVerdict::Skipped:
      line.outcome = "skipped";
      // When a byte the table lacks caused the skip, its value and position are given as fields
      // and the text reason is left out.
      if (result.byte) {
        line.byte = result.byte;
        line.position = result.position;
      } else {
        line.reason = result.detail;
      }
      break;
    case FileVerdict::Failed:
    case FileVerdict::NotFound:
      line.outcome = "failed";
      line.reason = result.detail;
      break;
    case FileVerdict::Stopped:
      break;  // never reported
  }
  // An empty target means the style names no output form, and then the markup is left out as well.
  if (!style.to.empty()) {
    line.to = style.to;
    line.markup = style.markup;
  }
  if (result.verdict == FileVerdict::Converted && result.page) {
    line.escaped = result.page->escaped;
    if (style.to == "utf-8") {
      const LabelChange& label = result.page->label;
      JsonLabel& json = line.label.emplace();
      // An old label exists only where one was rewritten; an added label or none at all has no
      // value to report.
      if (label.how == LabelChange::How::Rewritten) json.from = label.from;
      json.how = label.how == LabelChange::How::Rewritten ? "rewritten"
                 : label.how == LabelChange::How::Added   ? "added"
                                                          : "none";
    }
  }
  for (const FileNote& note : result.notes) {
    JsonNote& json = line.notes.emplace_back();
    if (note.kind == FileNote::Kind::ServerCode) {
      json.kind = "server-code";
      json.highBytes = note.highBytes;
    } else {
      json.kind = "htaccess";
      json.path = note.path;
      json.line = note.line;
      json.directive = note.directive;
      json.charset = note.charset;
    }
  }
  AppendJsonLine(out, line);
}

// The writer keeps a reference to style, so the caller must pass one that lives as long as the
// writer.
std::unique_ptr<ReportWriter> MakeReportWriter(const ReportStyle& style, std::ostream& out) {
  if (style.json) return std::make_unique<JsonWriter>(style, out);
  return std::make_unique<PlainWriter>(style, out);
}

// The writer is given the member style_, not the parameter, which has been moved from and ends
// with the constructor. For the same reason style_ has to be initialised before writer_.
Reporter::Reporter(ReportStyle style, Progress& progress, RunStop& stop, std::ostream& out,
                   std::ostream& err)
    : style_(std::move(style)),
      progress_(progress),
      stop_(stop),
      out_(out),
      err_(err),
      writer_(MakeReportWriter(style_, out)) {}

void Reporter::Report(const FileResult& given) {
  // Returns before anything is counted, so a stopped file leaves no trace in the progress line,
  // the tally or the report.
  if (given.verdict == FileVerdict::Stopped) return;
  // Each .htaccess directive is noted once, with the first file it is found for.
  std::optional<FileResult> noted;
  // The result is copied only when it has a note of this kind; others are used as given.
  if (std::any_of(given.notes.begin(), given.notes.end(), [](const FileNote& note) {
        return note.kind == FileNote::Kind::ServerCharset;
      })) {
    noted = given;
    std::erase_if(noted->notes, [this](const FileNote& note) {
      return note.kind == FileNote::Kind::ServerCharset &&
             !notedDirectives_.emplace(note.path, note.line).second;
    });
    noted->json.clear();  // made again with the notes left
  }
  const FileResult& result = noted ? *noted : given;
  stop_.Counted(result.verdict == FileVerdict::Converted ||
                result.verdict == FileVerdict::Restored);
  // Counting comes before the quiet test below, so files whose lines are left out still appear in
  // the progress line and the summary.
  progress_.Done(result.verdict, result.bytesIn);
  tally_.Add(result.verdict);
  progress_.BeforeLine();
  // A note comes with its file's line even where the quiet report leaves such lines out.
  if (!style_.quiet || !Quietable(result) || !result.notes.empty()) writer_->File(result);
  progress_.AfterLine();
  progress_.Tick();
  // A failed write leaves the stream in a failed state; the run is then asked to stop, since
  // further results could not be reported.
  if (!out_) stop_.Request(RunStop::kOutputFailed);
}

void Reporter::ListNotRead(const std::string& listName) {
  // Flushed first so that, on a shared terminal, the message follows the report lines already
  // written. The list adds to the failed count although it is no file of the run, so the summary
  // shows that something went wrong.
  out_.flush();
  err_ << kProgramName << ": cannot read all of the list " << QuoteName(listName) << '\n';
  ++tally_.failed;
}

void Reporter::Summary() {
  writer_->Summary(tally_);
}

}  // namespace veltorin
