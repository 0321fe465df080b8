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
    std::optional<PreparedConversion> prepared = Prepare(fs, table, prompter, path, outcome);
    if (!prepared) return outcome;
    ReplaceWithConverted(fs, options, *prepared, false);
    FlushFolderOf(fs, path);
    outcome.kind = Outcome::Kind::Converted;
    outcome.bytesOut = prepared->bytesOut;
    outcome.otherNames = OtherNames(prepared->original);
  } catch (...) {
    return Outcome::FailedWith(std::current_exception());
  }
  return outcome;
}

}  // namespace veltorin
