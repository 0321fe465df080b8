#include "cli/batch_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/detect_step.hpp"
#include "cli/file_list.hpp"
#include "cli/restore.hpp"
#include "cli/shard.hpp"
#include "cli/utf8_check.hpp"
#include "engine/convert_file.hpp"
#include "engine/scan.hpp"

namespace veltorin {
namespace {

// A folder run hands its files to the workers in batches of consecutive files: the disk waits
// once for a whole batch's text instead of once for each file, and workers kept to different
// folders do not queue on one folder's lock. A batch of large files stays small, so little
// converted text waits beside its originals.
constexpr std::uint64_t kBatchBytes = 32 << 20;
constexpr std::size_t kBatchesPerJob = 8;

// Thrown out of the walk once the run is asked to stop.
struct WalkStopped {};

// The folder part of a path as given ("." for a bare name).
std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Why a mixed file is left as it is with UTF-8 output, and what would convert it: with -c auto
// (`choosing`), a table named.
std::string MixedReason(std::uint64_t strayBytes, bool choosing) {
  return "mixed UTF-8 and 8-bit bytes (" + std::to_string(strayBytes) +
         (strayBytes == 1 ? " stray byte" : " stray bytes") +
         (choosing ? "; --fix-mixed with -c NAME converts them)" : "; --fix-mixed converts them)");
}

// What the page's label came to, after a path converted to UTF-8.
std::string LabelNote(const LabelChange& label) {
  switch (label.how) {
    case LabelChange::How::Rewritten:
      return " (label " + label.from + " -> utf-8)";
    case LabelChange::How::Added:
      return " (label added)";
    case LabelChange::How::None:
      break;
  }
  return " (no label)";
}

// The conversion step's result for a file of a batch; `charset`: its table's name, for the
// reason of a skip. `choosing`: the run chose each file's table (-c auto).
FileResult ConversionResult(const BatchFile& file, const std::string& charset, bool choosing) {
  FileResult result(FileVerdict::Failed, file.path);
  result.bytesIn = BytesIn(file.outcome);
  std::visit(
      [&](const auto& what) {
        using What = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<What, Converted>) {
          result.verdict = FileVerdict::Converted;
          result.bytesOut = what.bytesOut;
          if (file.page != nullptr && file.page->to == OutputForm::Utf8) {
            result.detail = LabelNote(what.page.label);
          }
          result.detail += OtherNamesNote(what.otherNames);
          result.page = what.page;
          if (what.page.serverCodeHighBytes > 0 && file.page != nullptr &&
              file.page->to == OutputForm::Entities) {
            FileNote note;
            note.highBytes = what.page.serverCodeHighBytes;
            result.notes.push_back(std::move(note));
          }
        } else if constexpr (std::is_same_v<What, LeftAsUtf8>) {
          if (what.strayBytes == 0) {
            result.verdict = FileVerdict::Unchanged;
            result.bytesOut = what.bytesIn;
            result.utf8 = true;
          } else {
            result.verdict = FileVerdict::Skipped;
            result.detail = MixedReason(what.strayBytes, choosing);
          }
        } else if constexpr (std::is_same_v<What, NothingFound> ||
                             std::is_same_v<What, NotChosen>) {
          result.verdict = FileVerdict::Unchanged;
          result.bytesOut = what.bytesIn;  // the file stays as it is
        } else if constexpr (std::is_same_v<What, Declined>) {
          result.verdict = FileVerdict::Skipped;
          result.detail = "byte " + std::to_string(what.byte) + " at position " +
                          std::to_string(what.position) + " has no entry in " + charset;
          result.byte = what.byte;
          result.position = what.position;
        } else if (BatchFileSystem::IsStopped(what.error)) {
          result = {FileVerdict::Stopped, file.path, {}};
        } else {
          result.detail = FailureReason(what.error, file.path);
        }
      },
      file.outcome);
  return result;
}

// A file that failed before its conversion (or was stopped).
void FailWith(FileResult& result, const FileError& failure) {
  if (BatchFileSystem::IsStopped(failure)) result.verdict = FileVerdict::Stopped;
  result.detail = FailureReason(failure, result.path);
}

}  // namespace

ReportStyle StyleOf(const Options& options) {
  // --detect converts nothing: its lines name no output form.
  return {options.json,
          options.quiet,
          options.dryRun,
          options.restore,
          options.detect,
          options.charset,
          options.detect ? std::string() : options.to,
          options.detect ? std::string() : options.markup};
}

BatchRun::BatchRun(const Options& options, const RunTools& tools, const RunShape& shape)
    : options_(options),
      tools_(tools),
      shape_(shape),
      conversionOptions_(options.backup, options.subfolders, options.extensions),
      style_(StyleOf(options)),
      serverCharsets_(tools.fs) {}

void BatchRun::Go(std::istream* list, const std::string& listName) {
  runner_ = std::make_unique<OrderedRunner<std::vector<FileResult>>>(
      shape_.jobs, std::size_t{shape_.jobs} * kBatchesPerJob,
      [this](std::vector<FileResult>&& results) {
        for (const FileResult& result : results) tools_.reporter.Report(result);
      });
  if (shape_.jobs > 1 && runner_->workers() < shape_.jobs) throw JobsNotStarted{shape_.jobs};
  try {
    for (const std::string& path : options_.paths) {
      if (tools_.stop.requested()) break;
      HandlePath(path);
    }
    if (list != nullptr && !tools_.stop.requested() &&
        !ReadFileList(*list, options_.nullSeparated ? '\0' : '\n',
                      [this](const std::string& path) { HandleListed(path); })) {
      tools_.reporter.ListNotRead(listName);
    }
  } catch (const WalkStopped&) {
    // No more files: those queued are left as they are, those being handled end.
  }
  SubmitBatch();
  runner_->Finish();
}

void BatchRun::HandlePath(const std::string& path) {
  // As the window does: the folder test first, then the file test; the path as given.
  if (tools_.fs.FolderExists(path)) {
    Walk(path);
  } else if (tools_.fs.FileExists(path)) {
    SubmitGiven(path, false, nullptr);
  } else {
    SubmitResult(
        {FileVerdict::NotFound, path, BatchFileSystem::UnreachableReason(tools_.fs, path)});
  }
}

// As HandlePath, with one look-up of the path for both tests and the file's turn: a list of a few
// hundred thousand names costs no more than a walk of the same files.
void BatchRun::HandleListed(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    // The system would see the name cut short at the NUL: the names of another list.
    SubmitResult({FileVerdict::Failed, path,
                  "name holds a NUL byte: was the list made with -print0? then use -0"});
    return;
  }
  struct stat info {};
  bool found = true;
  try {
    info = tools_.fs.StatPath(path);
  } catch (const FsError&) {
    found = false;
  }
  if (!found || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
    SubmitResult(
        {FileVerdict::NotFound, path, BatchFileSystem::UnreachableReason(tools_.fs, path)});
  } else if (S_ISDIR(info.st_mode)) {
    Walk(path);
  } else {
    SubmitGiven(path, true, &info);
  }
}

void BatchRun::Walk(const std::string& path) {
  walked_ = path;
  top_ = path;
  WalkFolder(
      tools_.fs, conversionOptions_, path,
      [this](const WalkedFile& file) {
        // With what its folder's listing learnt of it: no second look-up of the path, which on
        // a tree of small files was half of the walking thread's work.
        Submit(file.place, file.path, ShardKeyBelow(walked_, file.path), [&] {
          return file.facts != nullptr
                     ? turns_.Take({file.facts->device, file.facts->inode}, file.facts->size)
                     : TurnOfPlace(file.place);
        });
      },
      [this](const std::string& folder, const FsError& error) {
        SubmitResult({FileVerdict::Failed, folder, FailureReason(error.error(), folder)}, true);
      });
}

void BatchRun::SubmitGiven(const std::string& path, bool listed, const struct stat* info) {
  Place place;
  try {
    place = tools_.fs.PlaceOfFile(path);
  } catch (const FsError& error) {
    SubmitResult({FileVerdict::Failed, path, FailureReason(error.error(), path)});
    return;
  }
  tools_.fs.SweepFolderOf(place);
  top_ = FolderOfPath(path);
  Submit(place, path, ShardKeyOfName(path),
         [&] { return listed ? turns_.Take(*info) : TurnOfPath(path); });
}

template <typename Ticket>
void BatchRun::Submit(const Place& place, const std::string& path, std::string_view key,
                      const Ticket& ticket) {
  if (tools_.stop.requested()) throw WalkStopped{};
  if (options_.shard && !options_.shard->Holds(key)) return;
  // Each queued batch holds its files' folders open: with too many open, the walk waits for
  // batches to finish (a tree of many small folders under a low limit on open files).
  if (Folder::Live() > shape_.folderBudget) {
    SubmitBatch();
    while (Folder::Live() > shape_.folderBudget && runner_->DeliverNext()) {
    }
  }
  tools_.progress.Found(path);
  FileTurns::Ticket turn = ticket();
  if (turn.previous) {
    // Another name of this file is still being converted, perhaps in the batch at hand.
    SubmitBatch();
    FileTurns::Wait(turn);
  }
  batch_.bytes += static_cast<std::uint64_t>(std::max<off_t>(turn.size, 0));
  batch_.files.push_back({place, path, top_});
  batch_.tickets.push_back(std::move(turn));
  if (batch_.files.size() >= shape_.batchFiles || batch_.bytes >= kBatchBytes) SubmitBatch();
}

void BatchRun::SubmitResult(FileResult result, bool walked) {
  if (options_.shard) {
    const bool below = walked && result.path != walked_;
    if (!options_.shard->Holds(below ? std::string(ShardKeyBelow(walked_, result.path))
                                     : ShardKeyOfName(result.path))) {
      return;
    }
  }
  SubmitBatch();
  runner_->SubmitResult({std::move(result)});
}

void BatchRun::SubmitBatch() {
  if (batch_.files.empty()) return;
  std::string folder =
      options_.folderAffinity ? batch_.files.front().place.folder->path() : std::string();
  runner_->Submit(
      [this, batch = std::move(batch_)] {
        std::vector<FileResult> results;
        try {
          if (tools_.stop.requested()) {
            for (const Job& file : batch.files) {
              results.push_back({FileVerdict::Stopped, file.path, {}});
            }
          } else {
            results = HandleBatch(batch.files);
          }
        } catch (...) {
          // Only memory can run out here: each file of the batch fails with that reason.
          results.clear();
          for (const Job& file : batch.files) {
            results.push_back({FileVerdict::Failed, file.path, CurrentReason(file.path)});
          }
        }
        for (const FileTurns::Ticket& ticket : batch.tickets) turns_.Done(ticket);
        return results;
      },
      std::move(folder));
  batch_ = Batch();
}

FileTurns::Ticket BatchRun::TurnOfPath(const std::string& path) {
  // One that waits for nothing where the path cannot be looked up (its conversion then fails).
  try {
    return turns_.Take(tools_.fs.StatPath(path));
  } catch (const FsError&) {
    return {};
  }
}

FileTurns::Ticket BatchRun::TurnOfPlace(const Place& place) {
  try {
    if (const std::optional<struct stat> info = tools_.fs.StatEntry(place)) {
      return turns_.Take(*info);
    }
  } catch (const FsError&) {
    // Then its conversion fails, waiting for nothing.
  }
  return {};
}

FileResult BatchRun::Restore(const Job& job) const {
  // A restore undoes a UTF-8 conversion of a mixed file too: there is no other it can have had.
  PageRules page = tools_.page;
  page.fixMixed = page.to == OutputForm::Utf8;
  const std::string options = " (--to " + options_.to + " --markup " + options_.markup + ")";
  if (tools_.autoCharsets == nullptr) {
    return RestoreFile(tools_.fs, {&tools_.table, nullptr, &page}, job.place, job.path,
                       [&] { return options_.charset + options; });
  }
  VerdictChooser chooser(*tools_.autoCharsets, job.path);
  return RestoreFile(tools_.fs, {nullptr, &chooser, &page}, job.place, job.path, [&] {
    // The table of the backup's verdict, or why there was none.
    const detect::CharsetVerdict* verdict = chooser.verdict();
    if (verdict != nullptr && detect::NamesTable(verdict->how)) return verdict->charset + options;
    return "-c auto" + options + (verdict != nullptr ? ": " + SkipReason(*verdict) : "");
  });
}

// A file whose head was UTF-8 and not all of it, read to its end: UTF-8 text stays as it is (its
// judgement then Utf8, its outcome NotChosen with all its bytes), ASCII is unchanged as its
// conversion would find it, anything else is converted.
void BatchRun::SettleUtf8(std::vector<BatchFile>& files,
                          std::vector<Utf8LeavingChooser>& choosers) const {
  std::vector<BatchFile> again;
  std::vector<std::size_t> from;  // the index in `files` of each of `again`
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (choosers[k].judgement() != Utf8LeavingChooser::Judgement::Unsettled ||
        !std::holds_alternative<NotChosen>(files[k].outcome)) {
      continue;
    }
    std::uint64_t bytes = 0;
    bool ascii = false;
    try {
      if (IsMultiByteUtf8File(tools_.fs, files[k].place, kReadBlock, &bytes, &ascii)) {
        choosers[k].Settle(Utf8LeavingChooser::Judgement::Utf8);
        files[k].outcome = NotChosen{bytes};
        continue;
      }
      if (ascii) {
        // No byte to convert: as its conversion would have found, without a second reading.
        choosers[k].Settle(Utf8LeavingChooser::Judgement::EightBit);
        files[k].outcome = NothingFound{bytes};
        continue;
      }
    } catch (...) {
      files[k].outcome = FailedConversion(files[k].path);
      continue;
    }
    BatchFile file = files[k];
    file.chooser = nullptr;
    file.outcome = {};
    again.push_back(std::move(file));
    from.push_back(k);
  }
  if (again.empty()) return;
  ConvertBatch(tools_.fs, again);
  for (std::size_t j = 0; j < again.size(); ++j) {
    files[from[j]].outcome = std::move(again[j].outcome);
    choosers[from[j]].Settle(Utf8LeavingChooser::Judgement::EightBit);
  }
}

// Runs on a worker thread: everything it touches is its own or shared read-only (the prompter
// asks only with one worker).
std::vector<FileResult> BatchRun::HandleBatch(const std::vector<Job>& jobs) const {
  std::vector<FileResult> results(jobs.size());
  std::vector<BatchFile> files;
  std::vector<std::size_t> converting;  // the index in `results` of each of `files`
  // With -c auto, one for each of `files` (reserved: `files` points into it).
  std::vector<VerdictChooser> choosers;
  // With a table named, one for each of `files` where UTF-8 text is left alone.
  std::vector<Utf8LeavingChooser> utf8Choosers;
  try {
    files.reserve(jobs.size());
    converting.reserve(jobs.size());
    if (Choosing()) choosers.reserve(jobs.size());
    if (LeavesUtf8()) utf8Choosers.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Job& job = jobs[i];
      results[i].path = job.path;
      if (options_.restore) {
        results[i] = Restore(job);
        continue;
      }
      if (tools_.autoCharsets != nullptr && options_.detect) {
        try {
          results[i] = DetectFile(*tools_.autoCharsets, tools_.fs, job.place, job.path);
        } catch (...) {
          FailWith(results[i], CurrentFailure(FsOp::Convert, job.path));
        }
        continue;
      }
      TableChooser* chooser = nullptr;
      if (Choosing()) {
        chooser = &choosers.emplace_back(*tools_.autoCharsets, job.path);
      } else if (LeavesUtf8()) {
        chooser = &utf8Choosers.emplace_back(tools_.table, kReadBlock, false);
      }
      files.push_back({job.place,
                       job.path,
                       &tools_.table,
                       &tools_.prompter,
                       &conversionOptions_,
                       {},
                       chooser,
                       &tools_.page});
      converting.push_back(i);
    }
    ConvertBatch(tools_.fs, files);
    if (LeavesUtf8()) SettleUtf8(files, utf8Choosers);
  } catch (...) {
    // Only memory can run out here: what was not done fails with that reason.
    for (BatchFile& file : files) file.outcome = FailedConversion(file.path);
    for (FileResult& result : results) {
      if (result.verdict == FileVerdict::Failed && result.detail.empty()) {
        result.detail = CurrentReason(result.path);
      }
    }
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    FileResult& result = results[converting[k]];
    const detect::CharsetVerdict* verdict = Choosing() ? choosers[k].verdict() : nullptr;
    if (LeavesUtf8() && utf8Choosers[k].judgement() == Utf8LeavingChooser::Judgement::Utf8 &&
        std::holds_alternative<NotChosen>(files[k].outcome)) {
      result = {FileVerdict::Unchanged, files[k].path};
      result.bytesIn = result.bytesOut = BytesIn(files[k].outcome);
      result.utf8 = true;
    } else if (verdict == nullptr) {
      result = ConversionResult(files[k], options_.charset, Choosing());
    } else if (const auto* notChosen = std::get_if<NotChosen>(&files[k].outcome)) {
      result = VerdictResult(files[k].path, *verdict, notChosen->bytesIn);
      if (verdict->how == detect::CharsetVerdict::How::Mixed &&
          tools_.page.to == OutputForm::Utf8) {
        result.detail = MixedReason(verdict->strayBytes, true);
      }
    } else {
      result = ConversionResult(files[k], verdict->charset, true);
      result.charset = verdict->charset;
      result.how = verdict->how;
      result.confidence = verdict->confidence;
    }
  }
  // The .htaccess files that would still send the old charset with a page now UTF-8.
  if (tools_.page.to == OutputForm::Utf8) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (results[i].verdict != FileVerdict::Converted) continue;
      for (FileNote& note :
           serverCharsets_.NotesFor(FolderOfPath(jobs[i].path), jobs[i].top, jobs[i].place.name)) {
        results[i].notes.push_back(std::move(note));
      }
    }
  }
  // The JSON lines are made here, on the workers, and only written in turn.
  if (options_.json) {
    for (FileResult& result : results) AppendJsonOf(result.json, result, style_);
  }
  return results;
}

}  // namespace veltorin
