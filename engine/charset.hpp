#pragma once

#include <string>

#include "window/window_state.hpp"

namespace veltorin {

inline constexpr int kTrue = -1;
inline constexpr int kFalse = 0;

// Lists the files of the charset folder in the charset list, in natural order (NaturalLess), and
// selects the first item equal to `name`. Throws FsError when the folder cannot be listed.
void FillCharsetList(WindowState& window, const std::string& name);

// Loads the selected charset into G_Entities. Returns kTrue, or kFalse after telling the user.
[[nodiscard]] int f_LoadCharset(WindowState& window);

// The load failure text for a charset name.
[[nodiscard]] std::string CharsetLoadErrorText(const std::string& name);

}  // namespace veltorin
