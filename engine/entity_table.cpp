#include "engine/entity_table.hpp"

namespace veltorin {
namespace {

// The byte a key stands for: exactly three decimal digits from 128 to 255, else -1.
int ByteOfKey(const std::string& key) {
  if (key.size() != 3) return -1;
  int code = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code >= 128 && code <= 255 && key[0] != '0' ? code : -1;
}

}  // namespace

void EntityTable::RemoveAll() {
  entries_.clear();
  byByte_.fill(nullptr);
}

bool EntityTable::Add(const std::string& key, const std::string& value) {
  auto [it, added] = entries_.try_emplace(key, value);
  if (!added) return false;
  // Node-based map: the value's address stays valid while the entry exists.
  if (int byte = ByteOfKey(key); byte >= 0) byByte_[static_cast<std::size_t>(byte)] = &it->second;
  return true;
}

bool EntityTable::Exists(const std::string& key) const {
  return entries_.count(key) != 0;
}

const std::string& EntityTable::Item(const std::string& key) const {
  static const std::string kEmpty;
  auto it = entries_.find(key);
  return it == entries_.end() ? kEmpty : it->second;
}

}  // namespace veltorin
