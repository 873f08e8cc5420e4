# Run by CPack on the staged package (CPACK_PRE_BUILD_SCRIPTS): strips every
# ELF file as Debian's dh_strip does, symbols and debug information and also
# the .comment and .note sections, the compiler's version strings every
# object file carries, which nothing reads at run time.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" OR CPACK_TEMPORARY_INSTALL_DIRECTORY STREQUAL "/")
  message(FATAL_ERROR "no staged package to strip: '${CPACK_TEMPORARY_INSTALL_DIRECTORY}'")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(
      COMMAND "${CPACK_SENDWICK_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
