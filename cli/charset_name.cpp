/*
 * Turns a charset name as typed into one of a folder's table names, or suggests close ones when
 * none fits. TableNamed tries the name itself before it falls back to a label, while NearestTables
 * ranks tables by edit distance. Both look only at the list passed in, so a label helps only when
 * its table is in that list.
 */
#include "cli/charset_name.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "detect/charset_detect.hpp"
#include "engine/ascii_case.hpp"

namespace veltorin {
namespace {

constexpr std::size_t kMostNearest = 3;

// The one table named `name` exactly, else in other case; none for two in other case.
std::optional<std::string> TableOfName(std::string_view name,
                                       const std::vector<std::string>& tables) {
  // The exact spelling goes first, so two tables that differ only in case can each still be
  // picked.
  if (std::find(tables.begin(), tables.end(), name) != tables.end()) return std::string(name);
  std::optional<std::string> found;
  for (const std::string& table : tables) {
    if (!SameIgnoringAsciiCase(table, name)) continue;
    if (found) return std::nullopt;
    found = table;
  }
  return found;
}

// Levenshtein distance, letter case aside.
std::size_t Edits(std::string_view a, std::string_view b) {
  // A single row is kept: after round i, row[j] is the distance from the first i letters of `a` to
  // the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, as the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> TableNamed(std::string_view given,
                                      const std::vector<std::string>& tables) {
  // No result here means either no match or a tie; the check below separates them, so a tie never
  // reaches the labels.
  if (auto table = TableOfName(given, tables)) return table;
  // Two tables in different case: the name does not say which.
  if (std::any_of(tables.begin(), tables.end(), [given](const std::string& table) {
        return SameIgnoringAsciiCase(table, given);
      })) {
    return std::nullopt;
  }
  const std::string labelled = detect::TableForLabel(given);
  if (labelled.empty()) return std::nullopt;
  return TableOfName(labelled, tables);
}

std::vector<std::string> NearestTables(std::string_view given,
                                       const std::vector<std::string>& tables) {
  // A 5-letter name allows 2 edits, a 12-letter one 4.
  const std::size_t furthest = std::max<std::size_t>(2, given.size() / 3);
  const std::vector<detect::TableLabel> labels = detect::TableLabels();
  struct Near {
    std::size_t edits;
    bool byLabel;  // as near to the table's own name comes first
    std::size_t order;
  };
  std::vector<Near> near;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    Near table{Edits(given, tables[k]), false, k};
    for (const detect::TableLabel& label : labels) {
      if (!SameIgnoringAsciiCase(label.table, tables[k])) continue;
      const std::size_t edits = Edits(given, label.label);
      // Strictly fewer edits, so on a tie the table's own name keeps its place over a label.
      if (edits < table.edits) table = {edits, true, k};
    }
    if (table.edits <= furthest) near.push_back(table);
  }
  std::sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
    // The list position comes last, which settles full ties, since std::sort does not keep equal
    // items in order.
    return std::tie(a.edits, a.byLabel, a.order) < std::tie(b.edits, b.byLabel, b.order);
  });
  std::vector<std::string> names;
  for (std::size_t k = 0; k < near.size() && k < kMostNearest; ++k) {
    names.push_back(tables[near[k].order]);
  }
  return names;
}

}  // namespace veltorin
