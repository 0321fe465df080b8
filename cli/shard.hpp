#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltorin {

// One of N disjoint parts of a run, for spreading a tree over machines. A file belongs to shard
// K when the FNV-1a 64-bit hash of its key modulo N is K - 1: the file's path below the folder
// given (as the report prints it after that folder's path and '/'), or for a file given or listed
// by name, that name without a leading "./", repeated '/' or a trailing '/'. The key depends on
// nothing but where the file is in the tree, so every run with the same N agrees however the
// folder is spelt or wherever it is mounted, the N shards together are the whole run, and adding
// a file moves no other one.
struct Shard {
  std::uint64_t index = 1;  // K, from 1
  std::uint64_t count = 1;  // N

  [[nodiscard]] bool Holds(std::string_view key) const;
};

// The key of a file given or listed by name: "./a//b.html" and "a/b.html" are the same.
[[nodiscard]] std::string ShardKeyOfName(std::string_view name);
// The key of a file found below the folder given as `folder`, at the path `path`.
[[nodiscard]] std::string_view ShardKeyBelow(std::string_view folder, std::string_view path);

// FNV-1a, 64 bits.
[[nodiscard]] std::uint64_t Fnv1a64(std::string_view bytes);

// "K/N" with 1 <= K <= N, both decimal; nothing for anything else.
[[nodiscard]] std::optional<Shard> ParseShard(const std::string& text);

}  // namespace veltorin
