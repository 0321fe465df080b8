/*
 * Counts files as they are found and finished and keeps one status line of those counts at the
 * bottom of the terminal. Found and Done update the counters; Tick decides whether enough time has
 * passed to draw. A report line is written between BeforeLine and AfterLine, which lift the status
 * line and put it back, using drawn_ and lifted_ to remember what is on the screen. Finish ends it
 * all, and later calls then draw nothing.
 */
#include "cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "cli/name_quoting.hpp"
#include "fs/fs.hpp"

namespace veltorin {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Moves to the start of the line and clears it.
constexpr const char* kEraseLine = "\r\033[K";

// The number of characters (not bytes) of UTF-8 text.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: an e with an acute
    // accent, bytes C3 A9, counts as one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// The last `columns` characters of `text`, led by "...".
std::string TailOf(const std::string& text, std::size_t columns) {
  if (Columns(text) <= columns) return text;
  if (columns <= 3) return std::string(columns, '.');
  std::size_t keep = columns - 3;
  std::size_t at = text.size();
  // Steps back until enough lead bytes are passed, so the cut falls before a whole character.
  // Cutting abcdefgh to 6 columns keeps 3 and gives ...fgh.
  while (at > 0 && keep > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --keep;
  }
  return "..." + text.substr(at);
}

}  // namespace

unsigned TerminalWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Progress::Progress(bool enabled, std::ostream& out, std::ostream& err, unsigned width,
                   bool outOnTerminal)
    : enabled_(enabled),
      out_(out),
      err_(err),
      width_(width == 0 ? 80 : width),
      outOnTerminal_(outOnTerminal),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

void Progress::Found(const std::string& path) {
  if (!enabled_) return;
  ++found_;
  // Most files share their predecessor's folder: compare before copying.
  const std::size_t slash = path.rfind('/');
  const std::size_t length = slash == std::string::npos ? 0 : slash;
  if (folder_.size() != length || path.compare(0, length, folder_) != 0) folder_ = FolderOf(path);
  Tick();
}

void Progress::Done(FileVerdict verdict, std::uint64_t bytes) {
  if (!enabled_) return;
  ++done_;
  bytes_ += bytes;
  switch (verdict) {
    case FileVerdict::Converted:
    case FileVerdict::Restored:
      ++converted_;
      break;
    case FileVerdict::Unchanged:
    case FileVerdict::Stopped:
      break;
    case FileVerdict::Skipped:
      ++skipped_;
      break;
    case FileVerdict::Failed:
    case FileVerdict::NotFound:
      ++failed_;
      break;
  }
}

void Progress::BeforeLine() {
  // Where the report goes elsewhere, its lines cannot collide with the status line, which then
  // stays.
  if (!drawn_ || !outOnTerminal_) return;
  Erase();
  lifted_ = true;
}

void Progress::AfterLine() {
  if (!lifted_) return;
  lifted_ = false;
  out_.flush();
  // Puts back the text of the last drawing; new counts wait for the next Tick.
  err_ << line_ << std::flush;
  drawn_ = true;
}

void Progress::Erase() {
  if (!drawn_) return;
  err_ << kEraseLine << std::flush;
  drawn_ = false;
}

void Progress::Tick() {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // lastDraw_ begins as the start time, so a run shorter than the interval draws no line.
  if (now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  Draw();
}

void Progress::Finish() {
  if (!enabled_) return;
  // Cleared so that a pending AfterLine cannot draw the line again.
  lifted_ = false;
  Erase();
  enabled_ = false;
}

std::string Progress::Line() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char counts[160];
  std::snprintf(counts, sizeof counts,
                "%llu of %llu files, %.1f MB/s, %llu converted, %llu skipped, %llu failed",
                static_cast<unsigned long long>(done_), static_cast<unsigned long long>(found_),
                seconds > 0 ? static_cast<double>(bytes_) / seconds / 1e6 : 0.0,
                static_cast<unsigned long long>(converted_),
                static_cast<unsigned long long>(skipped_),
                static_cast<unsigned long long>(failed_));
  std::string line = counts;
  // One column is kept free: a line that fills the terminal wraps on some of them.
  const std::size_t room = width_ > 1 ? width_ - 1 : 1;
  // The separator takes 2 columns, so the folder gets at least 5, room for the dots and 2
  // characters. At width 80 with 60 columns of counts it gets 79 - 60 - 2 = 17.
  if (!folder_.empty() && Columns(line) + 6 < room) {
    line += ": " + TailOf(QuoteName(folder_), room - Columns(line) - 2);
  }
  if (Columns(line) > room) line = TailOf(line, room);
  return line;
}

void Progress::Draw() {
  // The report so far first, so it is not written over the status line later.
  out_.flush();
  line_ = Line();
  err_ << kEraseLine << line_ << std::flush;
  drawn_ = true;
}

bool ProgressPausingPrompter::ConvertAnyway(const UnknownByte& question) {
  // The line is not put back here; a later Tick draws it below the answer.
  progress_.Erase();
  return inner_.ConvertAnyway(question);
}

}  // namespace veltorin
