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
                       Prompter& prompter, const std::string& path) {
  Outcome outcome;
  try {
    // A link is never replaced: the file it leads to is converted where it is.
    const std::string file = fs.LinkTarget(path);
    std::optional<PreparedConversion> prepared =
        Prepare(fs, &table, nullptr, prompter, file, path, outcome);
    if (!prepared) return outcome;
    ReplaceWithConverted(fs, options, *prepared, false);
    // Replaced: from here on the file counts as converted, whatever the flush says.
    outcome.kind = Outcome::Kind::Converted;
    outcome.bytesOut = prepared->bytesOut;
    outcome.otherNames = OtherNames(prepared->original);
    try {
      FlushRenames(fs, FolderOf(file), prepared->input, file);
    } catch (...) {
      outcome.flushFailure = std::current_exception();
    }
  } catch (...) {
    return Outcome::FailedWith(std::current_exception());
  }
  return outcome;
}

}  // namespace veltorin
