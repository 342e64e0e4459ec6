# Embedding files in a program: the bytes go in through an assembler `.incbin` stub (no giant C
# array to compile), and C++ reads them as a named span (vantor_embed), or as text
# (vantor_embed_texts, below).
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

# The assembler lines that put the bytes of `data` between `<symbol>_begin` and `<symbol>_end`,
# followed by a zero byte (so that text reads as a C string too), into the variable `out`.
function(vantor_embed_section out symbol data)
  set(${out} "  .section .rodata.${symbol},\"a\"
  .balign 16
  .global ${symbol}_begin
  .type ${symbol}_begin, @object
${symbol}_begin:
  .incbin \"${data}\"
  .global ${symbol}_end
${symbol}_end:
  .byte 0
" PARENT_SCOPE)
endfunction()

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
  vantor_embed_section(section ${symbol} ${data})
  file(WRITE ${dir}/${E_NAME}.S.in "${section}  .section .note.GNU-stack,\"\",@progbits\n")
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

# Text files of the source tree (shaders) as string views, one function per file named after
# it, declared in one generated header:
#   vantor_embed_texts(<target> HEADER <path> NAMESPACE <ns> FILES <file>...)
#   #include "<path>"   // std::string_view <ns>::<file name without extension>();
# The header lands under the target's binary folder, which <target> gains as an include folder.
function(vantor_embed_texts target)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE" "FILES" ${ARGN})
  if(NOT E_HEADER OR NOT E_NAMESPACE OR NOT E_FILES)
    message(FATAL_ERROR "vantor_embed_texts: HEADER, NAMESPACE and FILES are required")
  endif()
  get_filename_component(base ${E_HEADER} NAME_WE)
  get_filename_component(header_dir ${E_HEADER} DIRECTORY)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${header_dir})
  file(MAKE_DIRECTORY ${dir})
  string(MAKE_C_IDENTIFIER "vantor_text_${E_NAMESPACE}" prefix)
  set(asm "")
  set(decls "")
  set(defs "")
  set(data_files "")
  foreach(f ${E_FILES})
    get_filename_component(data ${f} ABSOLUTE)
    get_filename_component(name ${f} NAME_WE)
    set(symbol ${prefix}_${name})
    vantor_embed_section(section ${symbol} ${data})
    string(APPEND asm "${section}")
    string(APPEND decls "std::string_view ${name}();\n")
    string(APPEND defs "extern \"C\" const char ${symbol}_begin[];
extern \"C\" const char ${symbol}_end[];
std::string_view ${E_NAMESPACE}::${name}() { return {${symbol}_begin, ${symbol}_end}; }
")
    list(APPEND data_files ${data})
  endforeach()
  file(WRITE ${dir}/${base}.S.in "${asm}  .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${dir}/${base}.S.in ${dir}/${base}.S COPYONLY)
  file(WRITE ${dir}/${base}.h.in
"// Text embedded at build time (see cmake/embed.cmake); each ends before a zero byte.
#pragma once

#include <string_view>

namespace ${E_NAMESPACE} {
${decls}}
")
  configure_file(${dir}/${base}.h.in ${dir}/${base}.h COPYONLY)
  file(WRITE ${dir}/${base}.cpp.in "#include \"${E_HEADER}\"\n\n${defs}")
  configure_file(${dir}/${base}.cpp.in ${dir}/${base}.cpp COPYONLY)

  set_source_files_properties(${dir}/${base}.S PROPERTIES OBJECT_DEPENDS "${data_files}")
  target_sources(${target} PRIVATE ${dir}/${base}.S ${dir}/${base}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
