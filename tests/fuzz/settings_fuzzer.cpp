// The settings reader and writer on any file: a read never fails and gives at most 2047 bytes
// or the default; a write either stores the value, so that it reads back and every other key
// reads as before, or refuses and leaves the file as it was byte for byte.
//
// Input: a byte choosing the key, a byte choosing the section (bit 7: no file at all), two
// bytes of value length, the value, a byte of key length and a key of its own (used when the
// first byte chooses it), and the rest is the file.

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "settings/profile.hpp"

namespace {

using veltorin::fuzz::ByteReader;

constexpr const char* kDefault = "DEFAULT";

struct Probe {
  std::string section;
  std::string key;
};

const std::vector<Probe>& Probes() {
  static const std::vector<Probe> probes = {
      {"General", "Charset"},    {"General", "Path"},   {"General", "Extensions"},
      {"General", "Subfolders"}, {"General", "Backup"}, {"general", "charset"},
      {"Other", "Charset"},      {"Other", "x"},        {"", "Charset"},
  };
  return probes;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HasBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Whether a name can be stored at all: one that reads back as itself.
bool WritableName(const std::string& name, bool isKey) {
  if (name.empty() || HasBreakOrNul(name) || IsBlank(name.front()) || IsBlank(name.back())) {
    return false;
  }
  if (!isKey) return name.find(']') == std::string::npos;
  return name.find('=') == std::string::npos && name.front() != '[' && name.front() != ';' &&
         name.front() != '#';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  const std::uint8_t keyChoice = reader.Byte();
  const std::uint8_t sectionChoice = reader.Byte();
  const std::string value = reader.Bytes(reader.Word() % 4200);
  const std::string ownKey = reader.Bytes(reader.Byte() % 32);
  const std::string content = reader.Rest();

  static const char* kSections[] = {"General", "GENERAL", "Other", "general"};
  const std::string section = kSections[sectionChoice % 4];
  const std::string key =
      keyChoice % 7 < 5 ? Probes()[keyChoice % 7].key : (keyChoice % 7 == 5 ? "charset" : ownKey);

  const std::string& folder = veltorin::fuzz::ScratchFolder();
  const std::string ini = folder + "/Veltorin.ini";
  veltorin::fuzz::EmptyFolder(folder);
  const bool withFile = !(sectionChoice & 0x80);
  if (withFile) veltorin::fuzz::WriteWholeFile(ini, content);

  std::vector<std::string> before;
  for (const Probe& probe : Probes()) {
    std::string read = veltorin::f_ProfileGetItem(ini, probe.section, probe.key, kDefault);
    FUZZ_CHECK(read == kDefault || (!read.empty() && read.size() <= 2047), "read %zu bytes",
               read.size());
    before.push_back(std::move(read));
  }

  const std::string result = veltorin::f_ProfileWriteItem(ini, section, key, value);
  FUZZ_CHECK(result == "0" || result == "1", "result %s", result.c_str());
  const bool storable = WritableName(key, true) && !HasBreakOrNul(value);
  FUZZ_CHECK(result == (storable ? "1" : "0"), "write returned %s", result.c_str());

  std::string after;
  const bool exists = veltorin::fuzz::ReadWholeFile(ini, after);
  if (result == "0") {
    FUZZ_CHECK(exists == withFile && (!exists || after == content), "a refused write changed it");
  } else {
    const std::string expected = value.empty() ? kDefault : value.substr(0, 2047);
    const std::string read = veltorin::f_ProfileGetItem(ini, section, key, kDefault);
    FUZZ_CHECK(read == expected, "wrote %zu bytes, read back %zu", value.size(), read.size());
    for (std::size_t i = 0; i < Probes().size(); ++i) {
      const Probe& probe = Probes()[i];
      if (SameName(probe.section, section) && SameName(probe.key, key)) continue;
      FUZZ_CHECK(veltorin::f_ProfileGetItem(ini, probe.section, probe.key, kDefault) == before[i],
                 "writing %s changed %s/%s", key.c_str(), probe.section.c_str(), probe.key.c_str());
    }
    // Storing the same value again changes nothing.
    FUZZ_CHECK(veltorin::f_ProfileWriteItem(ini, section, key, value) == "1", "second write");
    std::string again;
    FUZZ_CHECK(veltorin::fuzz::ReadWholeFile(ini, again) && again == after,
               "a second write of the same value changed the file");
  }
  // Nothing but the settings file is left in its folder.
  const auto names = veltorin::fuzz::FolderNames(folder);
  FUZZ_CHECK(names.size() <= 1, "%zu names beside the settings file", names.size());
  return 0;
}
