#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

namespace veltorin {

// How a run of the batch command spreads its files over jobs within the process's limit on
// open files, so that no file fails for want of a descriptor.
struct RunShape {
  unsigned jobs = 1;
  std::size_t batchFiles = 1;  // files a job converts together (each holds two descriptors)
  // How many folders the run may hold open at once: those of the walk and of the batches queued
  // and running. Past it, the walk waits for batches to finish.
  std::size_t folderBudget = 0;
};

// The shape for `jobs` jobs asked for, each batch at most `maxBatchFiles` files, under an
// open-file `limit` (RLIM_INFINITY: none) with `inUse` descriptors open now. Fewer jobs where
// the limit leaves too few descriptors for them all.
[[nodiscard]] RunShape ShapeRun(unsigned jobs, std::size_t maxBatchFiles, rlim_t limit,
                                rlim_t inUse);

// Raises the limit on open files as far as the system lets a process raise it.
void RaiseOpenFileLimit();
// The limit on open files now (a common one where it cannot be read).
[[nodiscard]] rlim_t OpenFileLimit();
// Grows the descriptor table to what the jobs' batches will hold, before any other thread runs.
void ReserveDescriptors(const RunShape& shape);

// The descriptors the process has open now.
[[nodiscard]] rlim_t OpenDescriptors();

// How many of `jobs` jobs fit an address-space `limit` (RLIM_INFINITY: none) with `mapped` bytes
// mapped now, each job needing `perJob` bytes besides: none when not even one fits.
[[nodiscard]] unsigned JobsForMemory(unsigned jobs, rlim_t limit, std::uint64_t mapped,
                                     std::uint64_t perJob);

// The address space a job needs where it is limited: its thread's stack, its buffers and, when
// `choosing` a table for each file, the start of the file the choice reads.
[[nodiscard]] std::uint64_t JobMemory(bool choosing);

// The bytes of address space the process has mapped now.
[[nodiscard]] std::uint64_t MappedBytes();

// Where the address space is limited (ulimit -v), sizes what each new thread takes of it to the
// work: a smaller stack, and no malloc arena of its own (64 MiB of address space each).
void FitThreadsToAddressLimit();

}  // namespace veltorin
