// Makes the benchmark inputs: one large page-like file, or a tree of small pages.
//
//   veltorin_make_pages file PATH BYTES FRACTION [SEED]
//   veltorin_make_pages tree FOLDER PAGES BYTES FRACTION [SEED]
//   veltorin_make_pages scripted-tree FOLDER PAGES BYTES FRACTION [SEED]
//
// FRACTION is the share of bytes of 0x80 and above (0.02 for 2%). A tree holds PAGES pages of
// about BYTES bytes each (from half to one and a half times), 100 to a folder, 10 folders to a
// section; a scripted tree's pages each have a style sheet and a script that hold high bytes.
// The same arguments give the same bytes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "page_content.hpp"

namespace {

using veltorin::bench::PageText;
using veltorin::bench::Random;

// Used when no SEED is given. Another value changes the generated bytes, so timings taken before
// and after such a change are not on the same input.
constexpr std::uint64_t kDefaultSeed = 20240229;

// The file is closed even after a short write, and a failed close counts as a failure too, because
// buffered data may reach the disk only then.
bool WriteAll(const std::string& path, const std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && written;
}

// A name that exists counts as success. MakeTree needs this: page 100 asks for section00 again on
// the way to part01, and a second run writes over the first tree.
bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Streams the text through one buffer, so memory use does not grow with the file. A single
// PageText serves all the pieces and carries its state from one to the next.
int MakeFile(const std::string& path, std::uint64_t bytes, double fraction, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  PageText text(fraction, seed);
  std::string chunk;
  for (std::uint64_t left = bytes; left > 0;) {
    // Pieces are at most 4 MiB: a file of 10 MiB goes out as 4, 4 and 2 MiB. Append gives exactly
    // the size asked for, so subtracting it brings the count to 0 without wrapping.
    const std::size_t size = left < (1u << 22) ? static_cast<std::size_t>(left) : (1u << 22);
    chunk.clear();
    text.Append(chunk, size);
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      std::perror(path.c_str());
      std::fclose(file);
      return 1;
    }
    left -= size;
  }
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf(
      "%s: %llu bytes, %llu high (%.2f%%)\n", path.c_str(), static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(text.highBytes()),
      bytes ? 100.0 * static_cast<double>(text.highBytes()) / static_cast<double>(bytes) : 0.0);
  return 0;
}

int MakeTree(const std::string& root, std::uint64_t pages, std::uint64_t bytes, double fraction,
             std::uint64_t seed, bool scripts) {
  PageText text(fraction, seed);
  Random sizes(seed ^ 0x5A5A5A5AULL);
  std::uint64_t total = 0;
  if (!MakeFolder(root)) {
    std::perror(root.c_str());
    return 1;
  }
  char name[64];
  for (std::uint64_t i = 0; i < pages; ++i) {
    const std::uint64_t folder = i / 100;
    std::snprintf(name, sizeof name, "/section%02llu",
                  static_cast<unsigned long long>(folder / 10));
    const std::string section = root + name;
    std::snprintf(name, sizeof name, "/part%02llu", static_cast<unsigned long long>(folder % 10));
    const std::string leaf = section + name;
    if (i % 100 == 0 && (!MakeFolder(section) || !MakeFolder(leaf))) {
      std::perror(leaf.c_str());
      return 1;
    }
    std::snprintf(name, sizeof name, "/page%05llu.html", static_cast<unsigned long long>(i));
    const std::string page = text.Page(bytes / 2 + sizes.Below(bytes + 1), scripts);
    if (!WriteAll(leaf + name, page)) {
      std::perror((leaf + name).c_str());
      return 1;
    }
    total += page.size();
  }
  std::printf(
      "%s: %llu pages, %llu bytes, %llu high (%.2f%%)\n", root.c_str(),
      static_cast<unsigned long long>(pages), static_cast<unsigned long long>(total),
      static_cast<unsigned long long>(text.highBytes()),
      total ? 100.0 * static_cast<double>(text.highBytes()) / static_cast<double>(total) : 0.0);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: veltorin_make_pages file PATH BYTES FRACTION [SEED]\n"
               "       veltorin_make_pages tree FOLDER PAGES BYTES FRACTION [SEED]\n"
               "       veltorin_make_pages scripted-tree FOLDER PAGES BYTES FRACTION [SEED]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "file" && (argc == 5 || argc == 6)) {
    return MakeFile(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtod(argv[4], nullptr),
                    argc == 6 ? std::strtoull(argv[5], nullptr, 10) : kDefaultSeed);
  }
  if ((mode == "tree" || mode == "scripted-tree") && (argc == 6 || argc == 7)) {
    return MakeTree(argv[2], std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10), std::strtod(argv[5], nullptr),
                    argc == 7 ? std::strtoull(argv[6], nullptr, 10) : kDefaultSeed,
                    mode == "scripted-tree");
  }
  return Usage();
}
