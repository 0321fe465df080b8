#pragma once

// Shared pieces of the fuzz targets: a window state that answers from a callback, a scratch
// folder for the files a target writes, whole-file helpers and a check that stops the run.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "window/window_state.hpp"

// A broken rule: print what and where, then abort so the fuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                 \
      std::fputc('\n', stderr);                                                          \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace veltorin::fuzz {

// Takes the input apart front to back; past its end every read gives zeros / nothing.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() {
    std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::string Bytes(std::size_t count) {
    count = std::min(count, size_ - pos_);
    std::string bytes(reinterpret_cast<const char*>(data_ + pos_), count);
    pos_ += count;
    return bytes;
  }
  std::string Rest() { return Bytes(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A window state whose boxes go to `onBox` and are recorded.
class FuzzWindow : public WindowState {
 public:
  EntityTable entities;
  std::string loadedCharset;
  std::vector<std::string> charsetItems;
  int selectedIndex = -1;
  std::string charsetFolder;
  int backup = 1;
  std::vector<MessageBoxRequest> boxes;
  std::function<Button(const MessageBoxRequest&)> onBox;

  EntityTable& G_Entities() override { return entities; }
  std::string& G_LoadedCharset() override { return loadedCharset; }
  void CharsetClear() override {
    charsetItems.clear();
    selectedIndex = -1;
  }
  void CharsetAppend(const std::string& item) override { charsetItems.push_back(item); }
  int CharsetCount() const override { return static_cast<int>(charsetItems.size()); }
  std::string CharsetItem(int index) const override {
    FUZZ_CHECK(index >= 0 && index < CharsetCount(), "item %d read outside the list", index);
    return charsetItems[static_cast<std::size_t>(index)];
  }
  int CharsetSelectedIndex() const override { return selectedIndex; }
  void SetCharsetSelectedIndex(int index) override { selectedIndex = index; }
  void FocusCharset() override {}
  std::string PathText() const override { return {}; }
  std::string ExtensionsText() const override { return {}; }
  int SubfoldersState() const override { return 0; }
  int BackupState() const override { return backup; }
  std::string Caption() const override { return kCaption; }
  std::string CharsetFolder() const override { return charsetFolder; }
  Button MessageBox(const MessageBoxRequest& request) override {
    boxes.push_back(request);
    return onBox ? onBox(request) : request.defaultButton;
  }
};

// Removes every entry of a flat folder (a target's scratch folder holds no sub-folders).
inline void EmptyFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) ::unlink((folder + "/" + name).c_str());
}

// One folder per process for the files a target writes: in RAM where /dev/shm is there, since
// the converter flushes every file it writes. Removed at exit.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/veltorin-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot create a folder in %s", base.c_str());
    return pattern;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      EmptyFolder(ScratchFolder());
      ::rmdir(ScratchFolder().c_str());
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(put > 0, "cannot write %s", path.c_str());
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

// The file's bytes, or false when it does not exist.
inline bool ReadWholeFile(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    FUZZ_CHECK(got >= 0, "cannot read %s", path.c_str());
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// The names in a flat folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr, "cannot list %s", folder.c_str());
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veltorin::fuzz
