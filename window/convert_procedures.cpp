#include "engine/convert_file.hpp"
#include "engine/walker.hpp"
#include "window/procedures.hpp"

namespace veltorin {
namespace {

// The question about a byte the table lacks, as a Yes/No box whose default is No.
class BoxPrompter : public Prompter {
 public:
  explicit BoxPrompter(WindowState& window) : window_(window) {}
  [[nodiscard]] bool ConvertAnyway(const UnknownByte& question) override {
    MessageBoxRequest box;
    box.text = "Unknown character: " + std::to_string(question.byte) + kCrLf +
               "File: " + question.path + kCrLf + "Pos: " + std::to_string(question.position) +
               kCrLf + "Convert anyway? (\"No\" skips file.)";
    box.buttons = Buttons::YesNo;
    box.defaultButton = Button::No;
    box.icon = Icon::None;
    box.title = window_.Caption();
    return window_.MessageBox(box) == Button::Yes;
  }

 private:
  // Not owned: the window must outlive the prompter, which holds here because ConvertFile keeps
  // the prompter as a local.
  WindowState& window_;
};

// ConvertFile for a file whose place is known: the file itself, or the page a link leads to.
void ConvertFileAt(WindowState& window, FileSystem& fs, const Place& place,
                   const std::string& path) {
  const WindowOptions options(window);
  BoxPrompter prompter(window);
  const Outcome outcome = ConvertInPlace(fs, window.G_Entities(), options, prompter, place, path);
  if (const auto* failed = std::get_if<Failed>(&outcome)) {
    throw ConversionFailure(*failed, place.path());
  }
  if (std::holds_alternative<Converted>(outcome)) {
    ShowOkBox(window, "File converted successfully.", Icon::None, std::nullopt);
  } else {
    ShowOkBox(window, "No character to convert found.", Icon::None, std::nullopt);
  }
}

}  // namespace

void ConvertFile(WindowState& window, FileSystem& fs, const std::string& path) {
  // A link is never replaced: the file it leads to is converted where it is.
  Place place;
  try {
    place = fs.PlaceOfFile(path);
  } catch (const FsError& error) {
    Failed failed{error.error(), FileStep::Read};
    failed.error.file = path;
    throw ConversionFailure(std::move(failed), path);
  }
  ConvertFileAt(window, fs, place, path);
}

void ConvertFolder(WindowState& window, FileSystem& fs, const std::string& folder) {
  const WindowOptions options(window);
  WalkFolder(
      fs, options, folder,
      [&window, &fs](const WalkedFile& file) { ConvertFileAt(window, fs, file.place, file.path); },
      [](const std::string& /*path*/, const FsError& error) {
        // A link out of the folder is no failure of the run: like every file outside the tree,
        // what it leads to is not the walk's, and the rest of the tree is still converted.
        if (error.code() == LeadsOutsideTheFolder()) return;
        throw error;
      });
}

}  // namespace veltorin
