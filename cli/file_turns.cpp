/*
 * Chains the conversions of one file: each ticket holds the turn queued before it and its own
 * turn. A worker waits on the first, converts, then calls Done, also after a failure, or the next
 * ticket waits for ever.
 */
#include "cli/file_turns.hpp"

#include <sys/stat.h>

namespace veltorin {

FileTurns::Ticket FileTurns::Take(const struct stat& info) {
  return Take({info.st_dev, info.st_ino}, info.st_size);
}

FileTurns::Ticket FileTurns::Take(std::pair<dev_t, ino_t> file, off_t size) {
  Ticket ticket;
  ticket.file = file;
  ticket.size = size;
  ticket.own = std::make_shared<Turn>();
  std::lock_guard lock(mutex_);
  auto& last = last_[ticket.file];
  // Null for a file's first ticket, which Wait takes as nothing to wait for.
  ticket.previous = std::move(last);
  last = ticket.own;
  return ticket;
}

void FileTurns::Wait(const Ticket& ticket) {
  if (!ticket.previous) return;
  std::unique_lock lock(ticket.previous->mutex);
  ticket.previous->finished.wait(lock, [&] { return ticket.previous->done; });
}

void FileTurns::Done(const Ticket& ticket) {
  if (!ticket.own) return;
  {
    // Set under the turn's mutex, so a waiter between its test and its sleep can't miss the
    // notification.
    std::lock_guard lock(ticket.own->mutex);
    ticket.own->done = true;
  }
  ticket.own->finished.notify_all();
  // The row ends here unless a later path of the file has joined it.
  std::lock_guard lock(mutex_);
  auto it = last_.find(ticket.file);
  if (it != last_.end() && it->second == ticket.own) last_.erase(it);
}

}  // namespace veltorin
