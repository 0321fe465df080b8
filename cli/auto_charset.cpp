/*
 * Loads the usable tables of a charset folder, judges from a file's first bytes which of them
 * fits, and puts that verdict into words. Load comes first: it fills the table map and builds the
 * catalog from it, and the const members then only read the two. Detect reads the head of a file
 * and passes it to Judge, which a caller already holding the bytes can use directly. The verdict
 * then goes to DetectedText or SkipReason, which keep no state.
 */
#include "cli/auto_charset.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "engine/charset_table.hpp"

namespace veltorin {
namespace {

// Calls work(i) for every i below `count`, shared among up to four threads, this one among them;
// returns when all are done. For the few milliseconds of start-up work that a run waits for.
// Where no thread can be started, the threads there are do the rest. `work` must not throw.
template <typename Work>
void OnFewThreads(std::size_t count, Work work) {
  // Each increment hands out an index once, so no two threads work on the same i; a thread stops
  // at its first index past the end.
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (std::size_t i; (i = next++) < count;) work(i);
  };
  // Declared after `next` and `take` so that it is destroyed first: a jthread joins in its
  // destructor, while what the helpers refer to still exists.
  std::vector<std::jthread> helpers;
  // hardware_concurrency may return 0 for "unknown", which the clamp raises to 1.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  try {
    // Starts at 1 because the calling thread is one of them: 4 threads and 3 tables give 2
    // helpers.
    for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(take);
  } catch (...) {
    // No thread (or no memory for one) to be had.
  }
  take();
}

}  // namespace

std::optional<AutoCharsets> AutoCharsets::Load(const std::string& folder, std::string& problem) {
  AutoCharsets charsets;
  try {
    FileSystem fs;
    const std::vector<std::string> names = ListCharsets(fs, folder);
    // A few threads share the tables, each loaded into its own slot.
    std::vector<std::unique_ptr<EntityTable>> loaded(names.size());
    // An exception leaving a helper thread would end the program, so each is kept in its index's
    // slot; separate slots need no lock.
    std::vector<std::exception_ptr> failures(names.size());
    OnFewThreads(names.size(), [&](std::size_t i) {
      try {
        FileSystem own;
        auto table = std::make_unique<EntityTable>();
        if (LoadCharsetTable(own, folder, names[i], *table).loaded()) loaded[i] = std::move(table);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Rethrown on the calling thread, the first in list order: an FsError becomes `problem`,
      // anything else leaves Load.
      if (failures[i]) std::rethrow_exception(failures[i]);
      if (loaded[i]) charsets.tables_.emplace(names[i], std::move(loaded[i]));
    }
  } catch (const FsError& error) {
    problem = error.what();
    return std::nullopt;
  }
  if (charsets.tables_.empty()) {
    problem = "no table in " + folder + " loads";
    return std::nullopt;
  }
  // Only tables that load may be chosen.
  std::vector<detect::NamedTable> named;
  for (const auto& [name, table] : charsets.tables_) named.push_back({name, *table});
  charsets.catalog_ = detect::CharsetCatalog(named);
  return charsets;
}

detect::CharsetVerdict AutoCharsets::Detect(FileSystem& fs, const Place& place,
                                            const std::string& path,
                                            std::uint64_t& bytesRead) const {
  FileHandle file = fs.OpenForReading(place);
  std::string bytes;
  char buffer[1 << 16];
  // Goes on after short reads until the file ends or the limit is reached, which takes 256 full
  // buffers.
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

std::vector<const EntityTable*> AutoCharsets::Tables() const {
  std::vector<const EntityTable*> tables;
  tables.reserve(tables_.size());
  // The pointers are borrowed: this object keeps owning the tables.
  for (const auto& entry : tables_) tables.push_back(entry.second.get());
  return tables;
}

const EntityTable* AutoCharsets::Table(const std::string& name) const {
  auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : found->second.get();
}

namespace {

std::string StrayBytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " stray byte" : " stray bytes");
}

}  // namespace

std::string DetectedText(const detect::CharsetVerdict& verdict) {
  using How = detect::CharsetVerdict::How;
  const std::string percent = " " + std::to_string(verdict.confidence) + "%";
  switch (verdict.how) {
    case How::Statistics:
      return verdict.charset + " (statistics" + percent + ")";
    case How::Unsure:
      return (verdict.bestGuess.empty() ? std::string("unknown") : verdict.bestGuess) + " (unsure" +
             percent + ")";
    case How::Binary:
      return (verdict.format.empty() ? std::string("unknown") : verdict.format) + " (binary)";
    case How::Mixed:
      return verdict.charset + " (mixed, " + StrayBytes(verdict.strayBytes) + ")";
    case How::DeclaredLate:
      return verdict.charset + " (declared late)";
    // With no default label, a compiler that warns about unhandled enumerators points here when
    // How gains one.
    case How::Declared:
    case How::Utf8:
    case How::Ascii:
    case How::Utf16:
    case How::Utf32:
      break;
  }
  return verdict.charset + " (" + std::string(detect::HowName(verdict.how)) + ")";
}

std::string SkipReason(const detect::CharsetVerdict& verdict) {
  using How = detect::CharsetVerdict::How;
  switch (verdict.how) {
    case How::Binary:
      return "not 8-bit text (binary)";
    case How::Utf16:
      return "not 8-bit text (UTF-16)";
    case How::Utf32:
      return "not 8-bit text (UTF-32)";
    case How::Mixed:
      return "mixed UTF-8 and 8-bit bytes (" + StrayBytes(verdict.strayBytes) + ")";
    case How::Unsure:
    case How::Declared:
    case How::DeclaredLate:
    case How::Statistics:
    case How::Utf8:
    case How::Ascii:
      break;
  }
  // An empty guess reads "none" here, but "unknown" in DetectedText.
  return "charset not detected (best guess " +
         (verdict.bestGuess.empty() ? std::string("none") : verdict.bestGuess) + ", " +
         std::to_string(verdict.confidence) + "%)";
}

}  // namespace veltorin
