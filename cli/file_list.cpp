#include "cli/file_list.hpp"

namespace veltorin {

bool ReadFileList(std::istream& list, char separator,
                  const std::function<void(const std::string& name)>& visit) {
  std::string name;
  while (std::getline(list, name, separator)) {
    if (!name.empty()) visit(name);
  }
  // getline sets failbit at the end of the list too; badbit only on a failed read.
  return !list.bad();
}

}  // namespace veltorin
