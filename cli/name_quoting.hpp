#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltorin {

// A file name as a report line shows it. A name of printable characters only (ASCII 0x20-0x7E
// and valid UTF-8 sequences of printable characters) is shown as it is. Any other name, and one
// that starts with '"', is put in double quotes with C-style escapes, as GNU ls and git do:
// \a \b \t \n \v \f \r, \" and \\, every other control byte, byte that is not UTF-8 or invisible
// formatting character as a three-digit octal escape (\033, \351). A quoted name is ASCII apart
// from printable UTF-8 characters, so it can neither break a line nor move the cursor.
[[nodiscard]] std::string QuoteName(std::string_view name);

// Whether QuoteName shows the name as it is.
[[nodiscard]] bool IsPlainName(std::string_view name);

}  // namespace veltorin
