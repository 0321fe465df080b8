/*
 * Turns stop signals into an orderly end of the run. The handler only passes the signal's number
 * through a pipe to a watcher thread, which either requests a stop from RunStop or, if one is
 * already requested or a question is open, ends the process. MarkedPrompter sets the flag that
 * tells the watcher about the question. Pipe and watcher exist before the handlers are installed
 * and go after these are restored.
 */
#include "cli/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace veltorin {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe the handler writes each signal's number to.
std::atomic<int> signalPipe{-1};

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  const int fd = signalPipe.load();
  if (fd >= 0) {
    // A byte that does not fit leaves a full pipe, which already asks the run to stop.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  // The write may have changed errno under the code that was interrupted.
  errno = saved;
}

void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = ::write(fd, data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
}

}  // namespace

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

std::string RunStop::Progress() const {
  // The counts are loaded one after the other, so while workers still report they can differ by a
  // moment.
  return "after " + std::to_string(done_.load()) + " files (" + std::to_string(converted_.load()) +
         " " + doneWord_ + ")";
}

StopSignals::StopSignals(RunStop& stop, ScratchRegistry& registry, FileSystem& fs,
                         const std::atomic<bool>& asking)
    : stop_(stop), registry_(registry), fs_(fs), asking_(asking) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous_[3]);
  // Without a pipe the stop signals keep their previous handling, and the destructor restores only
  // SIGPIPE.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  signalPipe.store(pipe_[1]);
  watcher_ = std::thread([this] { Watch(); });
  struct sigaction handle {};
  handle.sa_handler = OnStopSignal;
  sigemptyset(&handle.sa_mask);
  // Restarts interrupted system calls where the system can, so a signal does not make the workers'
  // reads and writes fail with EINTR.
  handle.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &handle, &previous_[i]);
}

StopSignals::~StopSignals() {
  if (watcher_.joinable()) {
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    signalPipe.store(-1);
    // No signal has number 0, so this byte tells Watch to return and lets the join finish.
    const unsigned char end = 0;
    // The watcher keeps reading the pipe, so it has room for this byte.
    [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &end, 1);
    watcher_.join();
  }
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
  ::sigaction(SIGPIPE, &previous_[3], nullptr);
}

void StopSignals::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == 0) return;
    const int signal = byte;
    // A run already stopping, or one held by a question, is not waited for.
    if (stop_.requested() || asking_.load()) EndNow(signal);
    stop_.Request(signal);
  }
}

void StopSignals::EndNow(int signal) {
  // Must come before _exit, which runs no destructors. It also waits for scratch files still being
  // created. After SIGINT (2) the status is 130.
  registry_.RemoveAll(fs_);
  WriteAll(STDERR_FILENO, std::string("\nveltorin-convert: stopped by ") + SignalName(signal) +
                              " " + stop_.Progress() + "\n");
  ::_exit(StatusOfSignal(signal));
}

bool MarkedPrompter::ConvertAnyway(const UnknownByte& question) {
  if (!marks_) return prompter_.ConvertAnyway(question);
  struct Mark {
    std::atomic<bool>& flag;
    explicit Mark(std::atomic<bool>& set) : flag(set) { flag.store(true); }
    // Clears the flag even when the question throws; left set, it would make the next signal end
    // the process at once.
    ~Mark() { flag.store(false); }
  } mark(asking_);
  return prompter_.ConvertAnyway(question);
}

}  // namespace veltorin
