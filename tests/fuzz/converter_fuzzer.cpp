// The converter on any bytes with any table, read in blocks of any size: the questions (byte,
// position, text), the closing box, FILE, FILE.TMP, FILE.BAK and the folder's other names must
// all be what converting one byte at a time by the rules gives.
//
// Input: an options byte (bit 0 backup, bit 1 an old FILE.TMP, bit 2 an old FILE.BAK, bits 3-7
// the largest read), an entry count and per entry a code byte (high bit forced), a value length
// (0-47) and the value; four bytes whose bits answer the questions in turn (1 = Yes); the rest
// is the file.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/fs.hpp"
#include "fuzz_support.hpp"
#include "window/procedures.hpp"

namespace {

using veltorin::Button;
using veltorin::fuzz::ByteReader;
using veltorin::fuzz::FuzzWindow;

// Whether a box is the question about a byte the table lacks.
bool IsQuestion(const veltorin::MessageBoxRequest& box) {
  return box.text.rfind("Unknown character: ", 0) == 0;
}

// Reads at most `cap` bytes at a time, so block ends fall anywhere, even inside a run of plain
// bytes before the first byte to convert.
class CappedReads : public veltorin::FileSystem {
 public:
  explicit CappedReads(std::size_t cap) : cap_(cap) {}
  std::size_t Read(const veltorin::FileHandle& file, const std::string& path, char* buffer,
                   std::size_t size) override {
    return FileSystem::Read(file, path, buffer, cap_ == 0 ? size : std::min(size, cap_));
  }

 private:
  std::size_t cap_;
};

constexpr std::size_t kReadCaps[32] = {0,   1,   2,   3,   4,   5,   7,   8,    9,    15,  16,
                                       17,  31,  32,  33,  63,  64,  65,  100,  127,  128, 129,
                                       255, 256, 257, 500, 511, 512, 513, 1000, 4096, 0};

struct Question {
  unsigned char byte;
  unsigned long long position;
};

struct Model {
  std::string output;
  std::vector<Question> questions;
  bool found = false;
  bool skip = false;
};

Model Convert(const std::string& input, const std::string* (&table)[256], std::uint32_t answers) {
  Model model;
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      model.output += c;
      continue;
    }
    model.found = true;
    if (table[b] != nullptr) {
      model.output += *table[b];
      continue;
    }
    const bool yes = (answers >> (model.questions.size() % 32)) & 1;
    model.questions.push_back({b, model.output.size() + 1});
    if (!yes) {
      model.skip = true;
      break;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    model.output += std::string("&#x") + kHex[b >> 4] + kHex[b & 15] + ";";
  }
  return model;
}

std::string QuestionText(unsigned char byte, const std::string& path, unsigned long long pos) {
  return "Unknown character: " + std::to_string(byte) + "\r\nFile: " + path +
         "\r\nPos: " + std::to_string(pos) + "\r\nConvert anyway? (\"No\" skips file.)";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  const std::uint8_t options = reader.Byte();
  const bool backup = options & 1;
  const bool oldTemp = options & 2;
  const bool oldBackup = options & 4;
  const std::size_t readCap = kReadCaps[options >> 3];

  FuzzWindow window;
  window.backup = backup ? 1 : 0;
  std::vector<std::string> values(256);
  const std::string* table[256] = {};
  const int entryCount = reader.Byte();
  for (int i = 0; i < entryCount; ++i) {
    const unsigned char code = reader.Byte() | 0x80;
    std::string value = reader.Bytes(reader.Byte() % 48);
    // The first entry of a code wins, as in a table file where a repeat fails the load.
    if (window.entities.Add(std::to_string(code), value)) {
      values[code] = std::move(value);
      table[code] = &values[code];
    }
  }
  std::uint32_t answers = 0;
  for (int i = 0; i < 4; ++i) answers |= static_cast<std::uint32_t>(reader.Byte()) << (8 * i);
  const std::string input = reader.Rest();

  const std::string& folder = veltorin::fuzz::ScratchFolder();
  const std::string path = folder + "/page.html";
  const std::string tempPath = path + ".TMP";
  const std::string backupPath = path + ".BAK";
  veltorin::fuzz::EmptyFolder(folder);
  veltorin::fuzz::WriteWholeFile(path, input);
  ::chmod(path.c_str(), 0640);
  if (oldTemp) veltorin::fuzz::WriteWholeFile(tempPath, "old temp");
  if (oldBackup) veltorin::fuzz::WriteWholeFile(backupPath, "old backup");

  std::size_t asked = 0;
  window.onBox = [&](const veltorin::MessageBoxRequest& box) {
    if (!IsQuestion(box)) return Button::Ok;
    return ((answers >> (asked++ % 32)) & 1) ? Button::Yes : Button::No;
  };
  CappedReads fs(readCap);
  veltorin::ConvertFile(window, fs, path);

  const Model model = Convert(input, table, answers);
  const bool converted = model.found && !model.skip;

  FUZZ_CHECK(window.boxes.size() == model.questions.size() + 1, "%zu boxes, expected %zu",
             window.boxes.size(), model.questions.size() + 1);
  for (std::size_t i = 0; i < model.questions.size(); ++i) {
    const auto& box = window.boxes[i];
    const Question& q = model.questions[i];
    FUZZ_CHECK(IsQuestion(box), "box %zu is no question", i);
    FUZZ_CHECK(box.text == QuestionText(q.byte, path, q.position), "question %zu text", i);
    FUZZ_CHECK(box.buttons == veltorin::Buttons::YesNo && box.defaultButton == Button::No &&
                   box.title == std::string(veltorin::kCaption),
               "question %zu form", i);
  }
  const auto& closing = window.boxes.back();
  FUZZ_CHECK(closing.text ==
                 (converted ? "File converted successfully." : "No character to convert found."),
             "closing box %s", closing.text.c_str());
  FUZZ_CHECK(!closing.title && closing.buttons == veltorin::Buttons::Ok, "closing box form");

  std::string bytes;
  FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(path, bytes), "FILE is gone");
  FUZZ_CHECK(bytes == (converted ? model.output : input), "FILE holds %zu bytes, expected %zu",
             bytes.size(), (converted ? model.output : input).size());
  struct stat info {};
  FUZZ_CHECK(::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0640, "FILE's mode %o",
             info.st_mode & 07777);

  std::vector<std::string> expectedNames = {"page.html"};
  if (converted) {
    // FILE.TMP has taken FILE's place; FILE.BAK is the unconverted file or, without backup,
    // whatever stood there before.
    if (backup) {
      FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(backupPath, bytes) && bytes == input,
                 "FILE.BAK is not the unconverted file");
      expectedNames.push_back("page.html.BAK");
    } else if (oldBackup) {
      FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(backupPath, bytes) && bytes == "old backup",
                 "old FILE.BAK changed");
      expectedNames.push_back("page.html.BAK");
    }
  } else {
    if (oldBackup) {
      FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(backupPath, bytes) && bytes == "old backup",
                 "old FILE.BAK changed");
      expectedNames.push_back("page.html.BAK");
    }
    if (oldTemp) {
      FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(tempPath, bytes) && bytes == "old temp",
                 "old FILE.TMP changed");
      expectedNames.push_back("page.html.TMP");
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  const std::vector<std::string> names = veltorin::fuzz::FolderNames(folder);
  std::string listed;
  for (const auto& name : names) listed += name + " ";
  FUZZ_CHECK(names == expectedNames, "the folder holds: %s", listed.c_str());
  return 0;
}
