# Debian's hardening flags, as dpkg-buildflags gives them with hardening=+all: fortified calls,
# the strong stack protector, format checks, read-only relocations bound at start-up. Only the
# hardening: the optimisation and debug flags stay the build type's.
#
# Calls are fortified at level 3, which GCC 12 and glibc 2.36 have: level 2 checks only sizes
# known when compiling, and leaves the window without a single checked call.
#
# AUTO, the default, is on in optimised builds without sanitizers, decided at each configure:
# fortified calls need optimisation, and the sanitizers bring checks of their own.
set(VELTORIN_HARDENING AUTO CACHE STRING
    "Build with Debian's hardening flags from dpkg-buildflags: ON, OFF or AUTO")
set_property(CACHE VELTORIN_HARDENING PROPERTY STRINGS AUTO ON OFF)
set(_veltorin_optimised Release RelWithDebInfo MinSizeRel)
if(VELTORIN_HARDENING STREQUAL "AUTO")
  if(CMAKE_BUILD_TYPE IN_LIST _veltorin_optimised AND NOT VELTORIN_SANITIZE)
    set(_veltorin_hardening ON)
  else()
    set(_veltorin_hardening OFF)
  endif()
else()
  set(_veltorin_hardening ${VELTORIN_HARDENING})
endif()

if(_veltorin_hardening)
  find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags REQUIRED)
  # Its own -g and -O2 are left out; a package build's environment may add flags of its own.
  set(_veltorin_buildflags ${CMAKE_COMMAND} -E env
      "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
      "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
      "DEB_CPPFLAGS_MAINT_STRIP=-D_FORTIFY_SOURCE=2" "DEB_CPPFLAGS_MAINT_APPEND=-D_FORTIFY_SOURCE=3"
      ${DPKG_BUILDFLAGS_EXECUTABLE} --get)
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${_veltorin_buildflags} ${_kind}
                    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    # An optimisation or debug level that the environment still adds (DEB_BUILD_OPTIONS=noopt).
    list(FILTER _flags EXCLUDE REGEX "^-(g|O[0-3sz]?)$")
    set(VELTORIN_HARDENING_${_kind} ${_flags})
  endforeach()
  add_compile_options(${VELTORIN_HARDENING_CPPFLAGS} ${VELTORIN_HARDENING_CXXFLAGS})
  add_link_options(${VELTORIN_HARDENING_LDFLAGS})
  list(JOIN VELTORIN_HARDENING_CPPFLAGS " " _flags_text)
  foreach(_kind CXXFLAGS LDFLAGS)
    list(JOIN VELTORIN_HARDENING_${_kind} " " _more)
    string(APPEND _flags_text " " "${_more}")
  endforeach()
  message(STATUS "Hardening: ${_flags_text}")
endif()
