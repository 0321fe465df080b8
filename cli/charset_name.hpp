#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltorin {

// The table that the name given with -c means among `tables` (a charset folder's names): the
// name itself, else the one table of that name in other letters' case, else the table of the
// label browsers know it by ("latin1" and "iso-8859-1" mean CP1252, "windows-1251" CP1251),
// found the same way. None when nothing matches or two tables differ only in case.
[[nodiscard]] std::optional<std::string> TableNamed(std::string_view given,
                                                    const std::vector<std::string>& tables);

// The few of `tables` nearest to a name that means none of them: by the edits (a letter put in,
// taken out or changed, case aside) that make it the table's name or one of its labels, nearest
// first, none further than a third of the name (two edits for a short one).
[[nodiscard]] std::vector<std::string> NearestTables(std::string_view given,
                                                     const std::vector<std::string>& tables);

}  // namespace veltorin
