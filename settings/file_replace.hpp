#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fs/fs.hpp"

namespace veltorin::settings_detail {

// The most a settings file may hold; a larger one is not read.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The whole content of a file. Empty text when the file does not exist; none when it exists but
// cannot be read (no permission, an I/O error), is not a regular file (a folder, a pipe, a
// device) or holds more than kMaxSettingsBytes.
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::string& path) noexcept;
[[nodiscard]] std::optional<std::string> ReadWholeFile(FileSystem& fs,
                                                       const std::string& path) noexcept;

// Replaces the file's content in one step: writes a scratch file beside it, flushes it to the
// disk and renames it over the old one, so a crash or a full disk leaves the old file whole.
// Keeps the old file's permission bits (and owner, where allowed) and writes through a link to
// its target. False, with the old file untouched and no scratch file left, on any failure.
[[nodiscard]] bool ReplaceFileContent(const std::string& path, const std::string& content) noexcept;
[[nodiscard]] bool ReplaceFileContent(FileSystem& fs, const std::string& path,
                                      const std::string& content) noexcept;

}  // namespace veltorin::settings_detail
