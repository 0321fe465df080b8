#include "cli/auto_charset.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/charset_table.hpp"

namespace veltorin {

std::optional<AutoCharsets> AutoCharsets::Load(const std::string& folder, std::string& problem) {
  // The letter models are parsed meanwhile: the catalog below waits for them.
  std::jthread models(detect::PrepareModels);
  AutoCharsets charsets;
  FileSystem fs;
  try {
    for (const std::string& name : ListCharsets(fs, folder)) {
      auto table = std::make_unique<EntityTable>();
      if (LoadCharsetTable(fs, folder, name, *table).loaded()) {
        charsets.tables_.emplace(name, std::move(table));
      }
    }
  } catch (const FsError& error) {
    problem = error.what();
    return std::nullopt;
  }
  if (charsets.tables_.empty()) {
    problem = "no table in " + folder + " loads";
    return std::nullopt;
  }
  try {
    // Only tables that load may be chosen.
    std::vector<detect::CharsetInfo> known = detect::CharsetCatalog::ReadFolder(folder);
    std::erase_if(known, [&](const detect::CharsetInfo& info) {
      return charsets.tables_.count(info.name) == 0;
    });
    charsets.catalog_ = detect::CharsetCatalog(std::move(known));
  } catch (const std::filesystem::filesystem_error& error) {
    problem = error.what();
    return std::nullopt;
  }
  return charsets;
}

detect::CharsetVerdict AutoCharsets::Detect(FileSystem& fs, const std::string& path,
                                            std::uint64_t& bytesRead) const {
  FileHandle file = fs.OpenForReading(path);
  std::string bytes;
  char buffer[1 << 16];
  while (bytes.size() < kDetectBytes) {
    const std::size_t got =
        fs.Read(file, path, buffer, std::min(sizeof buffer, kDetectBytes - bytes.size()));
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  bytesRead = bytes.size();
  return Judge(bytes, path);
}

detect::CharsetVerdict AutoCharsets::Judge(std::string_view head, const std::string& path) const {
  return detect::DetectCharset(head, NameOf(path), catalog_);
}

const EntityTable* AutoCharsets::Table(const std::string& name) const {
  auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : found->second.get();
}

std::string DetectedText(const detect::CharsetVerdict& verdict) {
  using How = detect::CharsetVerdict::How;
  const std::string percent = " " + std::to_string(verdict.confidence) + "%";
  switch (verdict.how) {
    case How::Statistics:
      return verdict.charset + " (statistics" + percent + ")";
    case How::Unsure:
      return (verdict.bestGuess.empty() ? std::string("unknown") : verdict.bestGuess) + " (unsure" +
             percent + ")";
    case How::Declared:
    case How::Utf8:
    case How::Ascii:
      break;
  }
  return verdict.charset + " (" + std::string(detect::HowName(verdict.how)) + ")";
}

}  // namespace veltorin
