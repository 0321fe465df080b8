#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/auto_charset.hpp"
#include "cli/file_result.hpp"
#include "engine/conversion.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// With -c auto: a file's table from its verdict, judged on the bytes the converter reads.
class VerdictChooser final : public TableChooser {
 public:
  // `path`: the file's path as reports show it, whose extension counts.
  VerdictChooser(const AutoCharsets& charsets, const std::string& path)
      : charsets_(charsets), path_(path) {}

  [[nodiscard]] std::size_t HeadBytes() const override { return AutoCharsets::kDetectBytes; }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override;

  // The verdict, once the file's bytes were judged.
  [[nodiscard]] const detect::CharsetVerdict* verdict() const {
    return judged_ ? &verdict_ : nullptr;
  }

 private:
  const AutoCharsets& charsets_;
  const std::string& path_;
  detect::CharsetVerdict verdict_;
  bool judged_ = false;
};

// A file left alone for its verdict (-c auto): Unchanged for ASCII and UTF-8, Skipped when not
// sure, not 8-bit text or without a table; with the table, how and how sure, as --detect reports
// them.
[[nodiscard]] FileResult VerdictResult(const std::string& path,
                                       const detect::CharsetVerdict& verdict,
                                       std::uint64_t bytesIn);

// --detect's line for a verdict: counted unchanged, or skipped where -c auto would skip the file.
[[nodiscard]] FileResult DetectedResult(const std::string& path,
                                        const detect::CharsetVerdict& verdict,
                                        std::uint64_t bytesIn);

// --detect: the verdict for the file at `place` (`path` as reports show it) as its line,
// counted unchanged, or skipped where -c auto would skip the file. Throws FsError.
[[nodiscard]] FileResult DetectFile(const AutoCharsets& charsets, FileSystem& fs,
                                    const Place& place, const std::string& path);

}  // namespace veltorin
