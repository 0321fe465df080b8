/*
 * Starts programs in forked children with chosen streams, limits and identity, and offers file and
 * folder helpers built on open descriptors. Run, Start and StartCollecting share one launch path,
 * Spawn then ExecChild, and Wait finishes what StartCollecting began. Output goes to memory files
 * unless a pipe is asked for, so a child can write without waiting for a reader. WriteTable and
 * ReferenceConversion hold the same byte table twice and must change together.
 */
#include "robustness/robustness_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace veltorin::robustness {
namespace {

// The offset is shared with a child that wrote through a copy of this descriptor, so it is moved
// back first. The reported size is only a first guess: a 5-byte file fills the 5-byte buffer, the
// buffer grows by 65536, the next read gives 0, and the result is cut back to 5. An error other
// than EINTR ends the loop with what was read so far.
std::string ReadFd(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  struct stat info {};
  std::string bytes(::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + (1 << 16));
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// In the child after fork: only calls that are safe there, then exec. Never returns.
[[noreturn]] void ExecChild(const std::string& program, std::vector<char*>& argv,
                            const RunOptions& options, int outFd, int errFd) {
  // The copies dup2 makes do not carry the close-on-exec flag, so they outlive execv while the
  // memory files' own descriptors are closed by it.
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(outFd < 0 ? null : outFd, STDOUT_FILENO);
  ::dup2(errFd < 0 ? null : errFd, STDERR_FILENO);
  if (null > STDERR_FILENO) ::close(null);
  for (const int fd : options.closed) ::close(fd);
  // Limits come after the streams, since a low RLIMIT_NOFILE would make open or dup2 fail, and
  // before the change of user, since raising a hard limit needs privilege. The exit code tells
  // which step failed: 124 limits, 125 identity, 126 folder, 127 exec.
  for (const auto& [resource, value] : options.limits) {
    const struct rlimit limit { value, value };
    if (::setrlimit(resource, &limit) != 0) ::_exit(124);
  }
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  if (options.asNobody) {
    // Groups go first and the user last: once setuid has given up root, the other two calls would
    // be refused.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(125);
    }
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

pid_t Spawn(const std::vector<std::string>& args, const RunOptions& options, int outFd, int errFd) {
  const std::string program = options.program.empty() ? ConvertBinary() : options.program;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not grow from here on. Building the
  // list before the fork leaves the child no memory to allocate.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) ExecChild(program, argv, options, outFd, errFd);
  if (child < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return child;
}

}  // namespace

const std::string& ConvertBinary() {
  // VELTORIN_TEST_CONVERT runs the tests on another build of the command.
  static const std::string binary = [] {
    const char* other = std::getenv("VELTORIN_TEST_CONVERT");
    // An empty variable counts as unset. The choice is made at the first call and kept, so
    // changing the variable later has no effect.
    return std::string(other && *other ? other : VELTORIN_CONVERT_BINARY);
  }();
  return binary;
}

RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int outFd = ::memfd_create("out", MFD_CLOEXEC);
  int errFd = ::memfd_create("err", MFD_CLOEXEC);
  if (outFd < 0 || errFd < 0) {
    ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    return result;
  }
  pid_t child = Spawn(args, options, outFd, errFd);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFd(outFd);
  result.err = ReadFd(errFd);
  ::close(outFd);
  ::close(errFd);
  return result;
}

// The descriptors of -1 make ExecChild use /dev/null. Nothing here waits for the child, so reaping
// it is left to the caller.
pid_t Start(const std::vector<std::string>& args, const RunOptions& options) {
  return Spawn(args, options, -1, -1);
}

Running StartCollecting(const std::vector<std::string>& args, bool outPipe,
                        const RunOptions& options) {
  Running running;
  running.outPipe = outPipe;
  int pipeFds[2] = {-1, -1};
  if (outPipe) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    running.out = pipeFds[0];
  } else {
    running.out = ::memfd_create("out", MFD_CLOEXEC);
  }
  running.err = ::memfd_create("err", MFD_CLOEXEC);
  running.pid = Spawn(args, options, outPipe ? pipeFds[1] : running.out, running.err);
  // The parent's write end must go, or Wait would never see the end of the pipe.
  if (outPipe) ::close(pipeFds[1]);
  return running;
}

RunResult Wait(Running& running) {
  RunResult result;
  int status = 0;
  while (running.pid > 0 && ::waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // A test that closes `out` itself must set it to -1, so that it is neither read nor closed again
  // here.
  if (running.out >= 0) {
    if (running.outPipe) {
      char buffer[1 << 16];
      for (ssize_t got; (got = ::read(running.out, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result.out.append(buffer, static_cast<std::size_t>(got));
      }
    } else {
      result.out = ReadFd(running.out);
    }
    ::close(running.out);
  }
  if (running.err >= 0) {
    result.err = ReadFd(running.err);
    ::close(running.err);
  }
  // Cleared so that a second call cannot wait for an old process id or close descriptor numbers
  // that have since been given to something else.
  running = Running();
  return result;
}

bool CanDropToNobody() {
  return ::geteuid() == 0;
}

bool NobodyCanEnter(const std::string& folder) {
  // Asked in a child because giving up root cannot be undone. Exit code 2, when the switch itself
  // fails, counts as no, just like 1.
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    ::_exit(::access(folder.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void WriteTable(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << folder;
  // Each line is a byte value in decimal, a tab and its replacement; 150 has an empty one, so
  // ReferenceConversion drops that byte.
  WriteAt(fd, kTableName, "233\t&eacute;\n224\t&agrave;\n252\t&uuml;\n128\t&euro;\n150\t\n");
  ::close(fd);
}

std::vector<std::string> TableOptions(const std::string& folder) {
  return {"--charset-dir", folder, "-c", kTableName, "-u", "convert"};
}

std::string ReferenceConversion(const std::string& original) {
  std::string converted;
  converted.reserve(original.size() + original.size() / 8);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : original) {
    // Compared as unsigned, since a signed char would hold 0xE9 as -23 and match no case.
    switch (static_cast<unsigned char>(c)) {
      case 233:
        converted += "&eacute;";
        break;
      case 224:
        converted += "&agrave;";
        break;
      case 252:
        converted += "&uuml;";
        break;
      case 128:
        converted += "&euro;";
        break;
      case 150:
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x80) {
          converted += c;
        } else {
          const auto b = static_cast<unsigned char>(c);
          // 0xEF, which has no entry, splits into 14 and 15 and so gets the digits EF.
          converted += std::string("&#x") + kHex[b >> 4] + kHex[b & 15] + ";";
        }
    }
  }
  return converted;
}

std::string MakeText(std::size_t size, unsigned highPercent, std::uint64_t seed) {
  // The first five have entries in the table; the other four do not and become numeric references.
  static constexpr unsigned char kHigh[] = {233, 224, 252, 128, 150, 0xA0, 0xC9, 0xFF, 0x81};
  // The added 1 keeps seed 0 from giving state 0, which the shifts and xors below would never
  // leave. Equal arguments give equal text.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t r = next();
    if (r % 100 < highPercent) {
      text[i] = static_cast<char>(kHigh[(r >> 8) % sizeof kHigh]);
    } else if ((r >> 16) % 64 == 0) {
      // About one in 64 of the low bytes is a break, and three in four of those are newlines. The
      // rest run from '!' to '~', so the text holds no spaces.
      text[i] = (r >> 24) % 4 == 0 ? '\t' : '\n';
    } else {
      text[i] = static_cast<char>('!' + (r >> 24) % 94);
    }
  }
  return text;
}

std::vector<std::string> NamesAt(int dirFd) {
  std::vector<std::string> names;
  // Opening "." gives a descriptor with its own read position, which closedir may close while
  // `dirFd` stays open and unmoved.
  int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot list a folder: " << std::strerror(errno);
    if (copy >= 0) ::close(copy);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Names(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << folder << ": " << std::strerror(errno);
    return {};
  }
  auto names = NamesAt(fd);
  ::close(fd);
  return names;
}

std::string ReadWhole(const std::string& path) {
  return ReadAt(AT_FDCWD, path);
}

std::string ReadAt(int dirFd, const std::string& name) {
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot read " << name << ": " << std::strerror(errno);
    return {};
  }
  std::string bytes = ReadFd(fd);
  ::close(fd);
  return bytes;
}

bool ExistsAt(int dirFd, const std::string& name) {
  struct stat info {};
  // A symbolic link counts as existing even when its target is gone.
  return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void WriteAt(int dirFd, const std::string& name, const std::string& bytes) {
  int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << name << ": " << std::strerror(errno);
    return;
  }
  std::size_t done = 0;
  // One write may take only part of the bytes, so the rest is offered again from where it stopped.
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      ADD_FAILURE() << "cannot write " << name << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

void RemoveTree(const std::string& path) {
  // GNU rm walks by descriptor, so neither depth nor path length stops it.
  RunOptions options;
  options.program = "/bin/rm";
  // With -f a missing path is no error, so a tree can be removed before it is first made. The "--"
  // keeps a path that begins with a dash from being read as an option.
  RunResult result = Run({"-rf", "--", path}, options);
  EXPECT_EQ(result.exitCode, 0) << "rm -rf " << path << ": " << result.err;
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  // The iterator does not yield the top folder, so it is changed here. lchown changes a link
  // itself, and the walk does not enter linked folders, so what links point to keeps its owner.
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path << ": " << std::strerror(errno);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ASSERT_EQ(::lchown(it->path().c_str(), uid, gid), 0)
        << it->path() << ": " << std::strerror(errno);
  }
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

}  // namespace veltorin::robustness
