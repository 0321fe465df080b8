# One static library per folder, linked one way. Each layer may include headers only from its
# own folder and the folders of the layers it links; a wrong include fails the build.
#
#   veltorin_layer(<target> FOLDER <folder> [ALLOW <folder>...] [LINK <target>...])
function(veltorin_layer target)
  cmake_parse_arguments(ARG "" "FOLDER" "ALLOW;LINK" ${ARGN})
  set(_dir ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  file(GLOB _sources CONFIGURE_DEPENDS ${_dir}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${_dir}/*.hpp)
  add_library(${target} STATIC ${_sources} ${_headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK} veltorin_sanitizers PRIVATE veltorin_warnings)
  veltorin_include_rules(${target} FOLDER ${ARG_FOLDER} ALLOW ${ARG_ALLOW})
endfunction()

# Checks the includes of the sources of `folder` before `target` is built.
function(veltorin_include_rules target)
  cmake_parse_arguments(ARG "" "FOLDER" "ALLOW" ${ARGN})
  set(_dir ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  file(GLOB _files CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.hpp)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_include_rules.stamp)
  set(_allowed ${ARG_FOLDER} ${ARG_ALLOW})
  # Lists travel to the script joined with '|'.
  string(REPLACE ";" "|" _files_arg "${_files}")
  string(REPLACE ";" "|" _allowed_arg "${_allowed}")
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${_files_arg}" "-DALLOWED=${_allowed_arg}"
            -DSTAMP=${_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${ARG_FOLDER}/"
    VERBATIM)
  add_custom_target(${target}_include_rules DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_include_rules)
endfunction()
