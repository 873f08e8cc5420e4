# The distribution's hardening flags (stack protector, fortified libc calls,
# read-only relocations bound at start-up), from dpkg-buildflags as a Debian
# package build takes them, for the optimised builds that get packaged.
# Debug builds go without: _FORTIFY_SOURCE needs optimisation, and the
# sanitizers do that checking there. The build type keeps its own -O and -g.
find_program(SENDWICK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT SENDWICK_DPKG_BUILDFLAGS OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

function(sendwick_dpkg_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            "DEB_${variable}_MAINT_STRIP=-g -O2" ${SENDWICK_DPKG_BUILDFLAGS} --get ${variable}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

sendwick_dpkg_buildflags(CPPFLAGS cppflags)
sendwick_dpkg_buildflags(CFLAGS cflags)
sendwick_dpkg_buildflags(CXXFLAGS cxxflags)
sendwick_dpkg_buildflags(LDFLAGS ldflags)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C>:${cppflags};${cflags}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${cppflags};${cxxflags}>")
add_link_options(${ldflags})
