# Runs at install time (cmake --install, CPack): fills the units in for the
# prefix being installed to and installs them where `systemctl --user` finds
# them. Under /usr and /usr/local that is lib/systemd/user, where packages
# and local administrators put user units; under any other prefix it is
# share/systemd/user, which the user manager searches below ~/.local (as
# XDG_DATA_HOME) and the data folders.

# ExecStart's words are read with systemd's own quoting: a path with a space
# is quoted, and % (which starts a specifier) is doubled. A path with a
# quote, a backslash or a control character systemd refuses to start at all.
function(sendwick_systemd_word path out)
  if(path MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(path MATCHES "[\"'\\${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "systemd cannot start a program whose path holds a quote, a backslash "
                        "or a control character; install to another prefix than ${CMAKE_INSTALL_PREFIX}")
  endif()
  string(REPLACE "%" "%%" path "${path}")
  set(${out} "\"${path}\"" PARENT_SCOPE)
endfunction()

if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "the systemd units need an absolute install prefix, not ${CMAKE_INSTALL_PREFIX}")
endif()
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
if(NOT prefix STREQUAL "/")
  string(REGEX REPLACE "/$" "" prefix "${prefix}")
endif()
cmake_path(ABSOLUTE_PATH SENDWICK_BINDIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE bindir)
sendwick_systemd_word("${bindir}/sendwick-outbox" SENDWICK_OUTBOX)

if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  cmake_path(APPEND prefix lib systemd user OUTPUT_VARIABLE unit_dir)
else()
  cmake_path(APPEND prefix share systemd user OUTPUT_VARIABLE unit_dir)
endif()

set(units sendwick-send.service sendwick-send.timer sendwick-send.path)
set(filled)
foreach(unit IN LISTS units)
  configure_file("${SENDWICK_UNIT_SOURCES}/${unit}.in" "${SENDWICK_UNIT_STAGING}/${unit}" @ONLY)
  list(APPEND filled "${SENDWICK_UNIT_STAGING}/${unit}")
endforeach()
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES ${filled})
