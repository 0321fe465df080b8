# Writes the desktop entry at install time, when the prefix is final (also with
# cmake --install --prefix). Installed system-wide or per user, the entry names the program and
# its icon by name; in a portable folder by their full paths.
if(VELTORIN_DESKTOP_BY_NAME)
  set(VELTORIN_EXEC "veltorin")
  set(VELTORIN_ICON "veltorin")
  set(_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  set(_prefix "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH _prefix NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" _prefix "${_prefix}")

  # The program as a quoted argument of Exec: ", `, $ and \ get a backslash, % is doubled; then
  # the rule of every string value: a backslash is written twice.
  cmake_path(APPEND _prefix "${VELTORIN_DESKTOP_BINDIR}" "veltorin" OUTPUT_VARIABLE _program)
  cmake_path(NORMAL_PATH _program)
  string(REPLACE "\\" "\\\\" _program "${_program}")
  string(REPLACE "\"" "\\\"" _program "${_program}")
  string(REPLACE "`" "\\`" _program "${_program}")
  string(REPLACE "$" "\\$" _program "${_program}")
  string(REPLACE "%" "%%" _program "${_program}")
  string(REPLACE "\\" "\\\\" _program "${_program}")
  set(VELTORIN_EXEC "\"${_program}\"")
  set(VELTORIN_ICON "${_prefix}/${VELTORIN_DESKTOP_ICONDIR}/veltorin.svg")
  string(REPLACE "\\" "\\\\" VELTORIN_ICON "${VELTORIN_ICON}")
endif()

if(IS_ABSOLUTE "${VELTORIN_DESKTOP_DIR}")
  set(_entry "$ENV{DESTDIR}${VELTORIN_DESKTOP_DIR}/${VELTORIN_DESKTOP_ENTRY}")
else()
  set(_entry "$ENV{DESTDIR}${_prefix}/${VELTORIN_DESKTOP_DIR}/${VELTORIN_DESKTOP_ENTRY}")
endif()
message(STATUS "Installing: ${_entry}")
configure_file("${VELTORIN_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
file(CHMOD "${_entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
