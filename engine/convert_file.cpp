#include "engine/convert_file.hpp"

#include "engine/prepare.hpp"
#include "engine/replace.hpp"

#include <type_traits>

namespace veltorin {

std::uint64_t BytesIn(const Outcome& outcome) {
  return std::visit(
      [](const auto& what) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(what)>, Failed>) {
          return 0;
        } else {
          return what.bytesIn;
        }
      },
      outcome);
}

Failed FailedConversion(const std::string& path) {
  FileError error = CurrentFailure(FsOp::Convert, path);
  error.file = path;
  return Failed{std::move(error)};
}

namespace {

// The step a failure came at while the converted text was made: a step on the file itself
// (`path`, where it is) is reading it; any other was on the scratch file that becomes FILE.TMP.
FileStep PreparingStep(const FileError& error, const std::string& path) {
  if (error.op == FsOp::Convert) return FileStep::Convert;
  if (error.path == path) return FileStep::Read;
  return error.op == FsOp::Create ? FileStep::CreateTemp : FileStep::WriteTemp;
}

}  // namespace

Outcome ConvertInPlace(FileSystem& fs, const EntityTable& table, const ConversionOptions& options,
                       Prompter& prompter, const Place& place, const std::string& path) {
  std::optional<ReplaceProgress> replacing;
  try {
    Outcome outcome;
    std::optional<PreparedConversion> prepared =
        Prepare(fs, TextRecipe{&table, nullptr, nullptr}, prompter, place, path, outcome);
    if (!prepared) return outcome;
    replacing.emplace();
    ReplaceWithConverted(fs, options, *prepared, false, &*replacing);
    // Replaced: from here on the file counts as converted, whatever the flush says.
    Converted converted{
        prepared->bytesIn, prepared->bytesOut, OtherNames(prepared->original), {}, prepared->page};
    try {
      FlushRenames(fs, place.folder, prepared->input, prepared->path);
    } catch (...) {
      converted.flushFailure = CurrentFailure(FsOp::FlushFolder, prepared->path);
    }
    return converted;
  } catch (...) {
    Failed failed = FailedConversion(path);
    if (replacing) {
      failed.step = replacing->step;
      failed.tempLeft = replacing->tempLeft;
      failed.backupLeft = replacing->backupLeft;
    } else {
      failed.step = PreparingStep(failed.error, place.path());
    }
    return failed;
  }
}

}  // namespace veltorin
