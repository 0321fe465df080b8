/*
 * Gives tests a uniquely named scratch folder that lives as long as its TempDir object, plus small
 * file helpers. Trouble is reported as a non-fatal gtest failure, so the calling test runs on
 * after it.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltorin::test {

namespace {

std::string TmpFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder name built from it would start at the
  // root folder.
  return base && *base ? base : "/tmp";
}

}  // namespace

std::string RamFolder() {
  struct statfs info {};
  constexpr unsigned long kTmpfs = 0x01021994;
  if (statfs("/dev/shm", &info) == 0 && static_cast<unsigned long>(info.f_type) == kTmpfs &&
      access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return TmpFolder();
}

TempDir::TempDir() : TempDir(TmpFolder()) {}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/veltorin-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write bits a test took away, so everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so links are skipped to leave their targets alone. The change comes
    // before the iterator moves on, so a locked sub-folder is opened up before the walk enters it.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  // A dangling link counts as existing, because the link itself is looked at and not its target.
  return lstat(path.c_str(), &info) == 0;
}

void MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "cannot create folder " << path << ": " << ec.message();
}

}  // namespace veltorin::test
