#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/file_result.hpp"
#include "cli/htaccess.hpp"
#include "fs/fs.hpp"

namespace veltorin {

// The .htaccess files that still make the server send the old charset with pages converted to
// UTF-8, each read once for the whole run, from any worker.
class ServerCharsets {
 public:
  explicit ServerCharsets(FileSystem& fs) : fs_(fs) {}

  // A note for each directive of the .htaccess files in and above `folder`, up to `top`, that
  // sets a charset for a file named `fileName`.
  [[nodiscard]] std::vector<FileNote> NotesFor(const std::string& folder, const std::string& top,
                                               std::string_view fileName);

 private:
  using Directives = std::vector<HtaccessCharset>;
  // The .htaccess files of a folder, nearest first, each with what it sets.
  using Chain = std::vector<std::pair<std::string, const Directives*>>;
  // Called with the lock held.
  const Directives& Read(const std::string& path);
  const Chain& ChainOf(const std::string& folder, const std::string& top);

  FileSystem& fs_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<const Directives>> read_;
  std::unordered_map<std::string, std::unique_ptr<const Chain>> chains_;  // by folder and top
};

}  // namespace veltorin
