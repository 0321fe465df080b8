/*
 * Decides whether a file belongs to one part K/N of a run by hashing a text key. ParseShard reads
 * and checks the part, ShardKeyOfName or ShardKeyBelow reduces a name or path to its key, and
 * Holds compares the key's hash with the part.
 */
#include "cli/shard.hpp"

#include <charconv>

namespace veltorin {

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // The cast stops bytes from 0x80 up being sign-extended where char is signed, which would
    // change the hash and so the shard.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool Shard::Holds(std::string_view key) const {
  // With count 4, a remainder of 2 belongs to index 3. ParseShard lets no count of 0 through,
  // since index must lie between 1 and count.
  return Fnv1a64(key) % count == index - 1;
}

std::string ShardKeyOfName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  // Repeated slashes go first, so ".//a" is already "./a" when the leading "./" is cut.
  for (const char c : name) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  while (key.size() > 2 && key.compare(0, 2, "./") == 0) key.erase(0, 2);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string_view ShardKeyBelow(std::string_view folder, std::string_view path) {
  // The walk joins a folder's path and a name with one '/', none added after a trailing one.
  const std::size_t start = folder.size() + (folder.empty() || folder.back() != '/' ? 1 : 0);
  return start <= path.size() ? path.substr(start) : path;
}

std::optional<Shard> ParseShard(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    // Digits too large for 64 bits end here as an error, not as a wrapped number.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const std::string_view view(text);
  const auto index = number(view.substr(0, slash));
  const auto count = number(view.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

}  // namespace veltorin
