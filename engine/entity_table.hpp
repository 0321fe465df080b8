#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltorin {

// One loaded charset table: exact, case-sensitive keys mapped to replacement bytes.
// Besides the map it keeps, for each byte 128-255, a view of the value whose key is that byte's
// decimal code, so the converter finds a replacement with one index instead of a string lookup.
class EntityTable {
 public:
  EntityTable() = default;
  // Views point into the map's nodes; a copy would point into the source.
  EntityTable(const EntityTable&) = delete;
  EntityTable& operator=(const EntityTable&) = delete;

  void RemoveAll();
  // Adds the entry; returns false, changing nothing, when the key is already present.
  [[nodiscard]] bool Add(const std::string& key, const std::string& value);
  [[nodiscard]] bool Exists(const std::string& key) const;
  // The value of a present key; the empty text for an absent one.
  [[nodiscard]] const std::string& Item(const std::string& key) const;
  [[nodiscard]] std::size_t Count() const { return entries_.size(); }

  // Replacement of byte `b` (128-255), or nullptr when the table has no entry for its code.
  [[nodiscard]] const std::string* Replacement(unsigned char b) const { return byByte_[b]; }

 private:
  std::unordered_map<std::string, std::string> entries_;
  std::array<const std::string*, 256> byByte_{};
};

}  // namespace veltorin
