# Embedding binary files in a program: the bytes go in through an assembler `.incbin` stub
# (no giant C array to compile), and C++ reads them as a named span.
#
#   vantor_embed(<target> NAME <name> FILE <path>)
#   vantor_embed(<target> NAME <name> GENERATOR <tool target> [ARGS <arg>...])
#
# FILE embeds a file of the source tree. GENERATOR runs the tool at build time as
# `<tool> [args...] <output>` and embeds what it writes. Either way <target> gains
#   #include "embedded/<name>.h"   // std::span<const std::byte> embedded::<name>();
# and is rebuilt when the bytes change.
enable_language(ASM)

set(VANTOR_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vantor_embed target)
  cmake_parse_arguments(E "" "NAME;FILE;GENERATOR" "ARGS" ${ARGN})
  if(NOT E_NAME)
    message(FATAL_ERROR "vantor_embed: NAME is required")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${dir})

  if(E_GENERATOR)
    set(data ${dir}/${E_NAME}.bin)
    add_custom_command(
      OUTPUT ${data}
      COMMAND ${E_GENERATOR} ${E_ARGS} ${data}
      DEPENDS ${E_GENERATOR}
      COMMENT "Generating ${E_NAME}"
      VERBATIM)
  elseif(E_FILE)
    get_filename_component(data ${E_FILE} ABSOLUTE)
  else()
    message(FATAL_ERROR "vantor_embed: FILE or GENERATOR is required")
  endif()

  set(symbol vantor_embedded_${E_NAME})
  file(WRITE ${dir}/${E_NAME}.S.in
"  .section .rodata.${symbol},\"a\"
  .balign 16
  .global ${symbol}_begin
  .type ${symbol}_begin, @object
${symbol}_begin:
  .incbin \"${data}\"
  .global ${symbol}_end
${symbol}_end:
  .byte 0
  .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${dir}/${E_NAME}.S.in ${dir}/${E_NAME}.S COPYONLY)
  file(WRITE ${dir}/${E_NAME}.h.in
"// Bytes embedded at build time (see cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <span>

namespace embedded {
std::span<const std::byte> ${E_NAME}();
}
")
  configure_file(${dir}/${E_NAME}.h.in ${dir}/${E_NAME}.h COPYONLY)
  file(WRITE ${dir}/${E_NAME}.cpp.in
"#include \"embedded/${E_NAME}.h\"

extern \"C\" const std::byte ${symbol}_begin[];
extern \"C\" const std::byte ${symbol}_end[];

std::span<const std::byte> embedded::${E_NAME}() {
    return {${symbol}_begin, ${symbol}_end};
}
")
  configure_file(${dir}/${E_NAME}.cpp.in ${dir}/${E_NAME}.cpp COPYONLY)

  set_source_files_properties(${dir}/${E_NAME}.S PROPERTIES OBJECT_DEPENDS ${data})
  target_sources(${target} PRIVATE ${dir}/${E_NAME}.S ${dir}/${E_NAME}.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
