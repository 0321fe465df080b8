#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/charset_detect.hpp"
#include "engine/entity_table.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The charset name that makes the batch command choose a table for each file (-c auto).
inline constexpr const char* kAutoCharset = "auto";

// The tables of a run that chooses a table for each file (-c auto) or only reports the choice
// (--detect): every table of the charset folder that loads, and what the detector knows of them.
class AutoCharsets {
 public:
  // Loads the folder's tables; nothing, with the reason in `problem`, when it cannot be listed
  // or holds no table that loads.
  [[nodiscard]] static std::optional<AutoCharsets> Load(const std::string& folder,
                                                        std::string& problem);

  // The verdict for a file, from its first kDetectBytes bytes (a file's own label and letters
  // are in its start; a byte a table lacks further on is asked about as with any table).
  // File-system failures are thrown as FsError.
  // `path`: the file's path as reports show it, whose extension counts. `bytesRead`: how many
  // bytes were read for it.
  [[nodiscard]] detect::CharsetVerdict Detect(FileSystem& fs, const Place& place,
                                              const std::string& path,
                                              std::uint64_t& bytesRead) const;
  // The verdict for a file's first bytes, `head`, as read by Detect or by the converter.
  [[nodiscard]] detect::CharsetVerdict Judge(std::string_view head, const std::string& path) const;

  // The loaded table of that name, or nullptr.
  [[nodiscard]] const EntityTable* Table(const std::string& name) const;
  // What the detector knows of the loaded tables.
  [[nodiscard]] const detect::CharsetCatalog& Catalog() const { return catalog_; }
  // Every loaded table.
  [[nodiscard]] std::vector<const EntityTable*> Tables() const;

  static constexpr std::size_t kDetectBytes = std::size_t{16} << 20;

 private:
  detect::CharsetCatalog catalog_;
  std::map<std::string, std::unique_ptr<EntityTable>> tables_;
};

// The verdict as `--detect` prints it after the path: "NAME (HOW)", HOW one of "declared",
// "declared late", "statistics N%", "utf-8", "ascii", "unsure N%" (NAME then the best guess),
// "utf-16", "utf-32" (NAME with the byte order: "UTF-16LE"), "binary" (NAME the format its
// signature names, else "unknown"), "mixed, N stray bytes" (NAME "UTF-8").
[[nodiscard]] std::string DetectedText(const detect::CharsetVerdict& verdict);

// Why -c auto leaves a file alone that is neither ASCII nor UTF-8 and whose verdict names no
// table: "not 8-bit text (binary)" (or UTF-16, UTF-32), "mixed UTF-8 and 8-bit bytes (N stray
// bytes)", "charset not detected (best guess NAME, N%)".
[[nodiscard]] std::string SkipReason(const detect::CharsetVerdict& verdict);

}  // namespace veltorin
