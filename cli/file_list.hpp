#pragma once

#include <functional>
#include <istream>
#include <string>

namespace veltorin {

// Hands each name of a list to `visit`, in list order, as it is read, so a run can start while
// the program writing the list (find, say) is still at work. Names end at `separator` (LF, or
// NUL for lists from find -print0); empty names are left out, and the last name need not end
// with a separator. Nothing else is taken from the names: no trimming, no unquoting. Returns
// false when reading the list failed before its end.
bool ReadFileList(std::istream& list, char separator,
                  const std::function<void(const std::string& name)>& visit);

}  // namespace veltorin
