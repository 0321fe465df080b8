#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "window/window_state.hpp"

namespace veltorin {

// A text box's font, set property by property. Each store may throw std::exception, whose
// what() is the failure's description.
class FontTarget {
 public:
  virtual ~FontTarget() = default;
  virtual void SetCharset(std::int16_t charset) = 0;
  virtual void SetName(const std::string& faceUtf8) = 0;
  virtual void SetSize(int points) = 0;
};

// The Windows locale identifier of a POSIX locale name such as "ja_JP.UTF-8"; 1033 when unknown.
[[nodiscard]] std::uint32_t LcidForLocaleName(const std::string& localeName);
// The user's locale as the C library reads it (LC_ALL, then LC_CTYPE, then LANG), as an LCID.
[[nodiscard]] std::uint32_t UserDefaultLcid();

using LcidSource = std::function<std::uint32_t()>;

// Gives the text box the font of the user's locale: Charset, then Name, then Size. A failure
// shows one box with its description and returns normally.
void SetLocaleFont(WindowState& window, FontTarget& target, const LcidSource& lcid = {});

}  // namespace veltorin
