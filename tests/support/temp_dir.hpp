#pragma once

#include <string>

namespace veltorin::test {

// A fresh temporary folder, removed with everything in it when the object goes.
// Where tests that only check names and order put their files: a RAM file system (/dev/shm)
// where there is one, else TMPDIR, so a huge tree costs no disk flushes.
[[nodiscard]] std::string RamFolder();

class TempDir {
 public:
  TempDir();
  // A folder inside `base` instead of TMPDIR.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The full path of `relative` inside the folder.
  [[nodiscard]] std::string operator/(const std::string& relative) const {
    return path_ + "/" + relative;
  }

 private:
  std::string path_;
};

// Whole-file helpers that fail the test with the path and the reason.
void WriteFile(const std::string& path, const std::string& bytes);
[[nodiscard]] std::string ReadFile(const std::string& path);
[[nodiscard]] bool Exists(const std::string& path);  // without following a link
void MakeFolder(const std::string& path);

}  // namespace veltorin::test
