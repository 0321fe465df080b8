#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltorin {

// One of N disjoint parts of a run, for spreading a tree over machines. A file belongs to shard
// K when the FNV-1a 64-bit hash of its path (the bytes the report prints before any quoting)
// modulo N is K - 1: it depends on nothing but the path, so every run with the same N agrees,
// the N shards together are the whole run, and adding a file moves no other one.
struct Shard {
  std::uint64_t index = 1;  // K, from 1
  std::uint64_t count = 1;  // N

  [[nodiscard]] bool Holds(std::string_view path) const;
};

// FNV-1a, 64 bits.
[[nodiscard]] std::uint64_t Fnv1a64(std::string_view bytes);

// "K/N" with 1 <= K <= N, both decimal; nothing for anything else.
[[nodiscard]] std::optional<Shard> ParseShard(const std::string& text);

}  // namespace veltorin
