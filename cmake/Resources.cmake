# sendwick_add_resources(<target> <script.rc>)
# Compiles a resource script with the MinGW resource compiler into the
# standard binary resource format (.res) and links it into <target> in an
# allocated section of its own, ".rsrc", so that standard tools can read it
# out of the built file (objcopy -O binary --only-section=.rsrc) and the core
# finds it at run time through the symbols sendwick_resources_begin/_end.
find_program(SENDWICK_WINDRES NAMES x86_64-w64-mingw32-windres windres REQUIRED)

function(sendwick_add_resources target script)
  get_filename_component(script "${script}" ABSOLUTE)
  get_filename_component(name "${script}" NAME_WE)
  set(res "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.res")
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_rsrc.S")
  add_custom_command(
    OUTPUT "${res}"
    COMMAND "${SENDWICK_WINDRES}" --input-format=rc --output-format=res
            --preprocessor-arg=-I${PROJECT_SOURCE_DIR}
            -I "${PROJECT_SOURCE_DIR}" -I "${PROJECT_SOURCE_DIR}/res"
            -i "${script}" -o "${res}"
    DEPENDS "${script}"
    IMPLICIT_DEPENDS C "${script}"
    COMMENT "Compiling resources ${name}.rc"
    VERBATIM)
  file(WRITE "${asm}.in"
    "    .section .rsrc,\"a\"\n"
    "    .balign 16\n"
    "    .globl sendwick_resources_begin\n"
    "sendwick_resources_begin:\n"
    "    .incbin \"${res}\"\n"
    "    .globl sendwick_resources_end\n"
    "sendwick_resources_end:\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${res}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
