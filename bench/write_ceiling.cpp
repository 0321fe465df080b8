// How fast a file of a given size can be put into a folder at all, by the ways a converter could
// write it, beside a kernel copy of a file of the input's size (what cp does) and the cost of
// freeing a replaced file. The ways take turns, each on a fresh file; medians of the runs.
//
//   veltorin_write_ceiling FOLDER [OUTPUT_MB=290] [INPUT_MIB=256] [RUNS=15]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Die(path.c_str());
  return fd;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) Die("write");
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void WriteChunks(int fd, const char* chunk, std::size_t total) {
  for (std::size_t done = 0; done < total; done += kChunk) {
    WriteAll(fd, chunk, std::min(kChunk, total - done));
  }
}

// The file filled through a shared mapping by `threads` threads, each a stripe of 1 MiB pieces
// (so their page faults are spread over the file, as a pipeline's would be).
// With `populate`, each piece's pages are made in one call before the copy rather than by a
// fault on each page.
void FillMapped(int fd, const char* chunk, std::size_t total, unsigned threads,
                bool populate = false) {
  void* map = ::mmap(nullptr, total, PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) Die("mmap");
  char* const base = static_cast<char*>(map);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([=] {
      for (std::size_t at = t * kChunk; at < total; at += threads * kChunk) {
        const std::size_t size = std::min(kChunk, total - at);
        if (populate && ::madvise(base + at, size, MADV_POPULATE_WRITE) != 0) Die("madvise");
        std::memcpy(base + at, chunk, size);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  if (::munmap(map, total) != 0) Die("munmap");
}

struct Way {
  std::string name;
  std::function<void(const std::string& path)> run;  // timed; leaves the file at `path`
  bool freeTimed = false;                            // the file's removal is part of the run
  std::vector<double> seconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [OUTPUT_MB] [INPUT_MIB] [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t output = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 290) * 1000000;
  const std::size_t input = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256) << 20;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 15;

  auto chunk = std::make_unique<char[]>(kChunk);
  for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>('a' + i % 26);
  const std::string source = folder + "/ceiling-source";
  const std::string target = folder + "/ceiling-target";
  {
    const int fd = Create(source);
    WriteChunks(fd, chunk.get(), input);
    ::close(fd);
  }
  const int sourceFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (sourceFd < 0) Die(source.c_str());
  auto readBuffer = std::make_unique<char[]>(kChunk);

  std::vector<Way> ways;
  auto add = [&](std::string name, std::function<void(const std::string&)> run,
                 bool freeTimed = false) {
    ways.push_back(Way{std::move(name), std::move(run), freeTimed, {}});
  };
  add("kernel copy of the input (cp)", [&](const std::string& path) {
    const int fd = Create(path);
    off_t from = 0;
    std::size_t left = input;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(sourceFd, &from, fd, nullptr, left, 0);
      if (n <= 0) Die("copy_file_range");
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  add("read() the input, 1 MiB at a time", [&](const std::string&) {
    for (off_t at = 0; static_cast<std::size_t>(at) < input;) {
      const ssize_t n = ::pread(sourceFd, readBuffer.get(), kChunk, at);
      if (n <= 0) Die("pread");
      at += n;
    }
  });
  add("write() of 1 MiB", [&](const std::string& path) {
    const int fd = Create(path);
    WriteChunks(fd, chunk.get(), output);
    ::close(fd);
  });
  add("fallocate, then write() of 1 MiB", [&](const std::string& path) {
    const int fd = Create(path);
    if (::posix_fallocate(fd, 0, static_cast<off_t>(output)) != 0) {
      Die("fallocate");
    }
    WriteChunks(fd, chunk.get(), output);
    ::close(fd);
  });
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    add("ftruncate + mmap, " + std::to_string(threads) + " thread(s)",
        [&, threads](const std::string& path) {
          const int fd = Create(path);
          if (::ftruncate(fd, static_cast<off_t>(output)) != 0) Die("ftruncate");
          FillMapped(fd, chunk.get(), output, threads);
          ::close(fd);
        });
  }
  add("ftruncate + mmap, populated, 4 threads", [&](const std::string& path) {
    const int fd = Create(path);
    if (::ftruncate(fd, static_cast<off_t>(output)) != 0) Die("ftruncate");
    FillMapped(fd, chunk.get(), output, 4, true);
    ::close(fd);
  });
  add("fallocate + mmap, 4 threads", [&](const std::string& path) {
    const int fd = Create(path);
    if (::posix_fallocate(fd, 0, static_cast<off_t>(output)) != 0) {
      Die("fallocate");
    }
    FillMapped(fd, chunk.get(), output, 4);
    ::close(fd);
  });
  add(
      "freeing a file of the input's size (unlink)",
      [&](const std::string& path) {
        if (::unlink(path.c_str()) != 0) Die("unlink");
      },
      true);

  for (int run = 0; run < runs; ++run) {
    for (Way& way : ways) {
      if (way.freeTimed) {
        // A copy of the input to free, made outside the timing.
        const int fd = Create(target);
        WriteChunks(fd, chunk.get(), input);
        ::close(fd);
      }
      const double start = Now();
      way.run(target);
      way.seconds.push_back(Now() - start);
      ::unlink(target.c_str());
    }
  }
  ::close(sourceFd);
  ::unlink(source.c_str());

  std::printf("%d runs each, taking turns; %zu MB written, input %zu MiB\n", runs, output / 1000000,
              input >> 20);
  std::printf("%-46s %10s %10s %8s\n", "way", "median s", "best s", "MB/s");
  for (const Way& way : ways) {
    const double median = Median(way.seconds);
    const std::size_t bytes = way.name.find("input") != std::string::npos ? input : output;
    std::printf("%-46s %10.4f %10.4f %8.0f\n", way.name.c_str(), median,
                *std::min_element(way.seconds.begin(), way.seconds.end()),
                static_cast<double>(bytes) / median / 1e6);
  }
  return 0;
}
