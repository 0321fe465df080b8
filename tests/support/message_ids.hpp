#pragma once

#include <string>
#include <string_view>

#include "window/window_state.hpp"

namespace veltorin::test {

// Which box a request is, told from its text as a user reads it, so a test can say which boxes
// came without matching whole texts.
enum class MessageId {
  Other,
  UnknownCharacter,  // ConvertFile's question about a byte the table lacks
  FileConverted,     // "File converted successfully."
  NothingToConvert,  // "No character to convert found."
  NoCharsetSelected,
  CharsetLoadFailed,
  ConfirmFolder,
  ConfirmFile,
  NotFound,
  ConversionFailed,
  SaveSettings,
  InitFailed,
  FontFailed,  // the locale font's failure: its own text, no icon and no title of its own
};

[[nodiscard]] inline MessageId IdOf(const MessageBoxRequest& box) {
  const std::string_view text = box.text;
  auto starts = [text](std::string_view start) { return text.substr(0, start.size()) == start; };
  if (starts("Unknown character: ")) return MessageId::UnknownCharacter;
  if (text == "File converted successfully.") return MessageId::FileConverted;
  if (text == "No character to convert found.") return MessageId::NothingToConvert;
  if (text == "Please select a charset.") return MessageId::NoCharsetSelected;
  if (starts("Error loading charset.")) return MessageId::CharsetLoadFailed;
  if (starts("Convert folder\r\n")) return MessageId::ConfirmFolder;
  if (starts("Convert file\r\n")) return MessageId::ConfirmFile;
  if (text == "File or folder not found.") return MessageId::NotFound;
  if (starts("Error converting file.") || starts("Error reading folder.")) {
    return MessageId::ConversionFailed;
  }
  if (text == "Save settings?") return MessageId::SaveSettings;
  if (starts("Error initializing.")) return MessageId::InitFailed;
  if (box.icon == Icon::None && !box.title && box.buttons == Buttons::Ok) {
    return MessageId::FontFailed;
  }
  // Any other failure the window tells in a box (with its caption as the title).
  if (box.icon == Icon::Exclamation && box.buttons == Buttons::Ok) {
    return MessageId::ConversionFailed;
  }
  return MessageId::Other;
}

}  // namespace veltorin::test
