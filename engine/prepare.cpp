/*
 * Converts one file into a scratch file beside it, leaving the original open and locked. Prepare
 * hands ConvertText a ScratchTarget, whose Start makes the scratch file and the output that writes
 * to it; the output's failure is looked at only after Finish. The result owns both the locked
 * handle and the scratch file, so dropping it gives the conversion up.
 */
#include "engine/prepare.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/convert_text.hpp"
#include "engine/output_buffer.hpp"
#include "engine/scan.hpp"

namespace veltorin {
FileHandle OpenAndLock(FileSystem& fs, const Place& place, std::error_code changed) {
  for (int attempt = 0;; ++attempt) {
    FileHandle input;
    try {
      input = fs.OpenForReading(place);
    } catch (const FsError& error) {
      // A link at the name is never opened: the name was a file when it was looked up.
      if (error.code() != std::errc::too_many_symbolic_link_levels) throw;
      throw FsError(FsOp::Open, error.path(), changed);
    }
    if (fs.LockForConversion(input, place)) return input;
    // Attempts 0, 1 and 2 make three tries; the third failed lock is reported as busy instead of
    // trying for ever.
    if (attempt == 2) {
      throw FsError(FsOp::Lock, place.path(),
                    std::make_error_code(std::errc::device_or_resource_busy));
    }
  }
}

namespace {

// The converted text's way to a scratch file beside the file, made once the text starts.
class ScratchTarget final : public TextTarget {
 public:
  ScratchTarget(FileSystem& fs, const Place& place, const FileHandle& input,
                const std::string& path, std::uint64_t expected)
      : fs_(fs), place_(place), input_(input), path_(path), expected_(expected) {}

  // A failure here is not thrown but put into the output, where Prepare finds it after Finish.
  // Starting again drops the earlier scratch file first.
  Output& Start(std::uint64_t plainPrefix) override {
    Drop();
    std::optional<FileError> failure;
    try {
      converted.emplace(fs_, place_.folder);
      if (plainPrefix > 0) {
        fs_.CopyPrefix(input_, path_, converted->scratch().handle, converted->path(), plainPrefix);
      }
    } catch (const FsError& error) {
      failure = error.error();
    }
    // The subtraction is unsigned, so a prefix beyond the expected size must give 0 rather than
    // wrap. The block asked for is what is left and a quarter more, within the two limits: 80000
    // bytes left give 100000 before the clamp.
    const std::uint64_t left = expected_ > plainPrefix ? expected_ - plainPrefix : 0;
    output.emplace(fs_, converted ? &converted->scratch() : nullptr,
                   std::clamp<std::uint64_t>(left + left / 4, kMinBlock, kWriteBlock));
    if (failure) output->Fail(std::move(*failure));
    output->Skip(plainPrefix);
    return *output;
  }

  void Drop() override {
    output.reset();  // no write goes on once the scratch file is closed
    converted.reset();
  }

  // Declared before output and so destroyed after it, since the output points at this file's
  // scratch.
  std::optional<AtomicFile> converted;
  std::optional<Output> output;

 private:
  FileSystem& fs_;
  const Place& place_;
  const FileHandle& input_;
  const std::string& path_;
  const std::uint64_t expected_;
};

}  // namespace

std::optional<PreparedConversion> Prepare(FileSystem& fs, const TextRecipe& recipe,
                                          Prompter& prompter, const Place& place,
                                          const std::string& shownPath, Outcome& outcome) {
  const std::string path = place.path();
  FileHandle input = OpenAndLock(fs, place, ChangedWhileConverting());
  // Taken after the lock, so that the size and attributes are those of the file that is locked.
  const struct stat original = fs.Stat(input, path);
  const auto expected = static_cast<std::uint64_t>(std::max<off_t>(original.st_size, 0));
  ScratchTarget target(fs, place, input, path, expected);
  PageFacts facts;
  std::optional<std::uint64_t> bytesIn;
  try {
    bytesIn = ConvertText(fs, input, path, expected, recipe, place.name, prompter, shownPath,
                          target, outcome, facts);
    if (!bytesIn) return std::nullopt;  // the scratch file, if any, is gone
    // A returned count must mean that the target was started: from here on output and converted
    // are used unchecked.
    target.output->Finish();
    if (target.output->failure()) throw FsError(*target.output->failure());
    target.converted->KeepAttributesOf(input, path, original);
    fs.StartFlush(target.converted->scratch().handle);
  } catch (...) {
    target.output.reset();
    throw;
  }
  // The length is read before the output goes, and the output goes before converted is moved from,
  // as it points into it.
  const std::uint64_t bytesOut = target.output->length();
  target.output.reset();
  return PreparedConversion{place,    path,     std::move(input), std::move(*target.converted),
                            original, *bytesIn, bytesOut,         std::move(facts)};
}

}  // namespace veltorin
