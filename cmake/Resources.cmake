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
  get_filename_component(script_dir "${script}" DIRECTORY)
  set(res "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.res")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.res.d")
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_rsrc.S")
  # The preprocessor's depfile covers the headers and scripts the script
  # includes; the pictures it names are binary, so depend on every picture
  # in the folders the compiler searches.
  file(GLOB pictures CONFIGURE_DEPENDS
    "${script_dir}/*.ico" "${script_dir}/*.bmp"
    "${PROJECT_SOURCE_DIR}/res/*.ico" "${PROJECT_SOURCE_DIR}/res/*.bmp")
  # -nostdinc: a script may include only the project's own headers.
  add_custom_command(
    OUTPUT "${res}"
    COMMAND "${SENDWICK_WINDRES}" --input-format=rc --output-format=res
            --preprocessor=${CMAKE_C_COMPILER}
            --preprocessor-arg=-E --preprocessor-arg=-xc
            --preprocessor-arg=-DRC_INVOKED --preprocessor-arg=-nostdinc
            --preprocessor-arg=-MD --preprocessor-arg=-MF
            --preprocessor-arg=${depfile}
            --preprocessor-arg=-MT --preprocessor-arg=${res}
            -I "${PROJECT_SOURCE_DIR}" -I "${PROJECT_SOURCE_DIR}/res"
            -i "${script}" -o "${res}"
    DEPENDS "${script}" ${pictures}
    DEPFILE "${depfile}"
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
