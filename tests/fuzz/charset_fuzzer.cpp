// The charset table reader on any file: the loaded table must be exactly what a plain reading
// of the format gives (lines at LF or CR LF, split at the first TAB, a repeated key failing the
// load after the entries before it), and a failure must come with its one box.

#include <map>
#include <string>

#include "fuzz_support.hpp"
#include "window/procedures.hpp"

namespace {

using veltorin::fuzz::FuzzWindow;

struct ModelTable {
  bool loaded = true;
  std::map<std::string, std::string> entries;
};

ModelTable Model(const std::string& file) {
  ModelTable model;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t lf = file.find('\n', start);
    std::string line = file.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    start = lf == std::string::npos ? file.size() : lf + 1;
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (!model.entries.emplace(line.substr(0, tab), line.substr(tab + 1)).second) {
      model.loaded = false;
      break;
    }
  }
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string& folder = veltorin::fuzz::ScratchFolder();
  veltorin::fuzz::WriteWholeFile(folder + "/T", file);

  FuzzWindow window;
  window.charsetFolder = folder;
  window.charsetItems = {"T"};
  window.selectedIndex = 0;
  // Left from an earlier load: must be gone once the file is open.
  FUZZ_CHECK(window.entities.Add("stale", "x"), "fresh table");

  const int result = veltorin::f_LoadCharset(window);
  const ModelTable model = Model(file);

  FUZZ_CHECK(result == (model.loaded ? veltorin::kTrue : veltorin::kFalse), "result %d", result);
  if (model.loaded) {
    FUZZ_CHECK(window.boxes.empty(), "%zu boxes after a good load", window.boxes.size());
  } else {
    FUZZ_CHECK(window.boxes.size() == 1, "%zu boxes after a failed load", window.boxes.size());
    const auto& box = window.boxes[0];
    FUZZ_CHECK(box.text == veltorin::CharsetLoadErrorText("T"), "text %s", box.text.c_str());
    FUZZ_CHECK(box.icon == veltorin::Icon::Exclamation && box.buttons == veltorin::Buttons::Ok &&
                   box.title == std::string(veltorin::kCaption),
               "box form");
  }

  const auto& table = window.entities;
  FUZZ_CHECK(!table.Exists("stale") || model.entries.count("stale") != 0, "table not emptied");
  FUZZ_CHECK(table.Count() == model.entries.size(), "%zu entries, expected %zu", table.Count(),
             model.entries.size());
  for (const auto& [key, value] : model.entries) {
    FUZZ_CHECK(table.Exists(key) && table.Item(key) == value, "entry %s", key.c_str());
  }
  // The converter's view: only the three-digit codes 128-255 stand for bytes.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string* replacement = table.Replacement(static_cast<unsigned char>(byte));
    auto it = byte >= 128 ? model.entries.find(std::to_string(byte)) : model.entries.end();
    if (it == model.entries.end()) {
      FUZZ_CHECK(replacement == nullptr, "byte %d has a replacement", byte);
    } else {
      FUZZ_CHECK(replacement != nullptr && *replacement == it->second, "byte %d", byte);
    }
  }
  return 0;
}
