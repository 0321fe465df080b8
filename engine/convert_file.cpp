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

Outcome ConvertInPlace(FileSystem& fs, const EntityTable& table, const ConversionOptions& options,
                       Prompter& prompter, const Place& place, const std::string& path) {
  try {
    Outcome outcome;
    std::optional<PreparedConversion> prepared =
        Prepare(fs, TextRecipe{&table, nullptr, nullptr}, prompter, place, path, outcome);
    if (!prepared) return outcome;
    ReplaceWithConverted(fs, options, *prepared, false);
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
    return FailedConversion(path);
  }
}

}  // namespace veltorin
