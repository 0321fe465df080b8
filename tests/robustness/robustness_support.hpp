#pragma once

// Helpers of the fault and hostile-input tests: running the batch command as a user would (as
// another user too), a table with its reference conversion, text generation, and folder
// helpers that work on trees too deep or paths too long for ordinary path calls.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltorin::robustness {

// The batch command under test (VELTORIN_TEST_CONVERT names another build of it).
[[nodiscard]] const std::string& ConvertBinary();

struct RunOptions {
  std::string cwd;          // empty: the test's own
  bool asNobody = false;    // run as user and group 65534, without extra groups
  std::string program;      // empty: ConvertBinary()
  std::vector<int> closed;  // standard streams closed when it starts
  // Resource limits set for it (RLIMIT_NOFILE, RLIMIT_AS, ...), soft and hard alike.
  std::vector<std::pair<int, rlim_t>> limits;
};

struct RunResult {
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the program with `args` (no shell) and collects its output.
RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the program with its output thrown away; returns its process id.
pid_t Start(const std::vector<std::string>& args, const RunOptions& options = {});

// A started program whose output is collected. With `outPipe`, its standard output is a pipe
// the test reads from `out` (and may close early); else both go to files read at the end.
struct Running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool outPipe = false;
};
Running StartCollecting(const std::vector<std::string>& args, bool outPipe = false,
                        const RunOptions& options = {});
// Waits for the program to end; the output is what is left to read of it.
RunResult Wait(Running& running);

// Whether this process may become user 65534 (it runs as root) so that permissions apply to it.
[[nodiscard]] bool CanDropToNobody();
inline constexpr uid_t kNobody = 65534;
// Whether user 65534 can enter `folder` (every folder above it must let it pass).
[[nodiscard]] bool NobodyCanEnter(const std::string& folder);

// The table the tests convert with, written as file "T" into `folder`: some bytes have entries
// (one with an empty value), the others have none.
void WriteTable(const std::string& folder);
inline constexpr const char* kTableName = "T";
// The options that select that table and answer every byte it lacks with Yes.
[[nodiscard]] std::vector<std::string> TableOptions(const std::string& folder);
// What converting `original` with that table, every missing byte answered Yes, gives.
[[nodiscard]] std::string ReferenceConversion(const std::string& original);

// Text of `size` bytes in lines, about `highPercent` of them 0x80 or above, from a seed.
[[nodiscard]] std::string MakeText(std::size_t size, unsigned highPercent, std::uint64_t seed);

// The names in a folder (not . and ..), in ascending byte order; followed by descriptor when
// `dirFd` is given, so a folder whose path is too long still lists.
[[nodiscard]] std::vector<std::string> Names(const std::string& folder);
[[nodiscard]] std::vector<std::string> NamesAt(int dirFd);

// The whole file, read fast (large files are compared often); empty when it cannot be read.
[[nodiscard]] std::string ReadWhole(const std::string& path);

// Reads or writes a whole file relative to an open folder.
[[nodiscard]] std::string ReadAt(int dirFd, const std::string& name);
[[nodiscard]] bool ExistsAt(int dirFd, const std::string& name);
void WriteAt(int dirFd, const std::string& name, const std::string& bytes);

// Removes a tree of any depth.
void RemoveTree(const std::string& path);

// Mode and owner of a path, for giving a tree to user 65534.
void ChownTree(const std::string& path, uid_t uid, gid_t gid);

}  // namespace veltorin::robustness
