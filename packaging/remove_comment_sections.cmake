# Run by CPack once it has installed (and stripped) the files it packs: the programs lose the
# compiler's .comment section, as Debian's dh_strip removes it from its own packages.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER _files INCLUDE REGEX "/bin/[^/]+$")
foreach(_program IN LISTS _files)
  execute_process(COMMAND ${CPACK_VELTORIN_OBJCOPY} --remove-section=.comment ${_program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
