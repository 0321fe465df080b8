#pragma once

#include <string>

namespace veltorin {

inline constexpr const char* kSettingsFileName = "Veltorin.ini";
inline constexpr const char* kSettingsSection = "General";

// The settings file in the given program folder: the folder, "/", "Veltorin.ini".
[[nodiscard]] std::string SettingsPath(const std::string& programFolder);

// The key's value, cut to 2047 bytes, or `defaultValue` when the file, section or key is missing
// or the value is empty. Section and key names match regardless of letter case.
[[nodiscard]] std::string f_ProfileGetItem(const std::string& iniPath, const std::string& section,
                                           const std::string& key, const std::string& defaultValue);

// Stores the value, keeping every other line of the file; "1" on success, "0" on failure.
// Never throws.
std::string f_ProfileWriteItem(const std::string& iniPath, const std::string& section,
                               const std::string& key, const std::string& value);

}  // namespace veltorin
