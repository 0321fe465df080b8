#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace veltorin {

// One conversion's place in the row of its file.
struct Turn {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

// Puts the conversions of one file in a row when several paths name it: a PATH given twice or
// inside another, a link to a folder of the tree, a hard link. Two conversions of one folder
// entry at the same time share FILE.TMP and FILE.BAK: the second could delete the first one's
// backup and keep the converted text as FILE.BAK, so the original is lost. One after the
// other, in the order of the walk, the second finds the file converted, as with one job.
class FileTurns {
 public:
  struct Ticket {
    std::pair<dev_t, ino_t> file{};
    off_t size = 0;                  // the file's size when the ticket was taken
    std::shared_ptr<Turn> previous;  // the conversion to wait for, if any
    std::shared_ptr<Turn> own;
  };

  // On the submitting thread, in submission order: the place in its file's row of a path whose
  // metadata the caller has just looked up.
  [[nodiscard]] Ticket Take(const struct stat& info);
  // The same for a path whose file and size the caller knows.
  [[nodiscard]] Ticket Take(std::pair<dev_t, ino_t> file, off_t size);
  // Blocks until every earlier conversion of the same file has finished.
  static void Wait(const Ticket& ticket);
  // Marks the ticket's conversion finished.
  void Done(const Ticket& ticket);

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Turn>> last_;
};

}  // namespace veltorin
