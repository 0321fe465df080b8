#include "engine/convert_file.hpp"

#include "engine/prepare.hpp"
#include "engine/replace.hpp"

namespace veltorin {

std::optional<FsError> Outcome::fsError() const {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const FsError& error) {
    return error;
  } catch (...) {
    return std::nullopt;
  }
}

Outcome ConvertInPlace(FileSystem& fs, const EntityTable& table, const ConversionOptions& options,
                       Prompter& prompter, const Place& place, const std::string& path) {
  Outcome outcome;
  try {
    std::optional<PreparedConversion> prepared =
        Prepare(fs, &table, nullptr, prompter, place, path, outcome);
    if (!prepared) return outcome;
    ReplaceWithConverted(fs, options, *prepared, false);
    // Replaced: from here on the file counts as converted, whatever the flush says.
    outcome.kind = Outcome::Kind::Converted;
    outcome.bytesOut = prepared->bytesOut;
    outcome.otherNames = OtherNames(prepared->original);
    try {
      FlushRenames(fs, place.folder, prepared->input, prepared->path);
    } catch (...) {
      outcome.flushFailure = std::current_exception();
    }
  } catch (...) {
    return Outcome::FailedWith(std::current_exception());
  }
  return outcome;
}

}  // namespace veltorin
