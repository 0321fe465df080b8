# Writes the desktop entry for the installed program: run at install time, when the prefix is
# final (also with cmake --install --prefix).
set(_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH _prefix NORMALIZE)
string(REGEX REPLACE "(.)/$" "\\1" _prefix "${_prefix}")

# A string value of the entry: a backslash is written twice.
function(_desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The program as a quoted argument of Exec: ", `, $ and \ get a backslash, % is doubled, and
# then the string rule applies.
set(_program "${_prefix}/veltorin")
string(REPLACE "\\" "\\\\" _program "${_program}")
string(REPLACE "\"" "\\\"" _program "${_program}")
string(REPLACE "`" "\\`" _program "${_program}")
string(REPLACE "$" "\\$" _program "${_program}")
string(REPLACE "%" "%%" _program "${_program}")
_desktop_string(VELTORIN_PROGRAM "${_program}")
_desktop_string(VELTORIN_ICON "${_prefix}/share/icons/hicolor/scalable/apps/veltorin.svg")

set(_entry "$ENV{DESTDIR}${_prefix}/share/applications/veltorin.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${VELTORIN_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
