#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/conversion.hpp"
#include "engine/entity_table.hpp"

namespace veltorin::test {

// Answers each question by a rule on its number (from 0), recording each (byte, position).
class RulePrompter : public Prompter {
 public:
  explicit RulePrompter(std::function<bool(std::size_t)> yes) : yes_(std::move(yes)) {}
  bool ConvertAnyway(const UnknownByte& question) override {
    asked.emplace_back(question.byte, question.position);
    return yes_(asked.size() - 1);
  }
  std::vector<std::pair<unsigned, std::uint64_t>> asked;

 private:
  std::function<bool(std::size_t)> yes_;
};

// Picks `table` from any head, after recording it.
class FixedChooser : public TableChooser {
 public:
  FixedChooser(std::size_t headBytes, const EntityTable& table)
      : headBytes_(headBytes), table_(table) {}
  [[nodiscard]] std::size_t HeadBytes() const override { return headBytes_; }
  [[nodiscard]] const EntityTable* Choose(std::string_view head) override {
    heads.emplace_back(head);
    return &table_;
  }
  std::vector<std::string> heads;

 private:
  std::size_t headBytes_;
  const EntityTable& table_;
};

}  // namespace veltorin::test
