# add_gauge_module(<name> SOURCES <files...> [DESCRIPTION <file>] [ART <files...>]
#                  [RESOURCES <rc file>] [OUTPUT_DIR <dir>] [NOT_REGISTERED])
#
# DESCRIPTION: the gauge as the tools know it (native build only), the library
# <name>_description; the registry (registry/) takes every registered gauge's, unless
# NOT_REGISTERED (a test's gauge, which a test registry takes).
# ART: the gauge's pictures (native build only): the program <name>_art, built from them with
# the gauge's own sources, draws its bitmaps into ${CMAKE_BINARY_DIR}/art/out/<name>/ (the
# target <name>_artwork; gauge_artwork makes every registered gauge's).
# Native build: a shared object exporting only Linkage and ImportTable, linked with the
# Linux stand-in for the Win32 services (RESOURCES and OUTPUT_DIR are for the cross build).
# Cross build: <name>.gau, a 32-bit Windows DLL with no C runtime, its own entry routine,
# importing only what the gauge calls, and code that any Pentium runs under Windows 95 and
# later: integer instructions of the i386 to Pentium and x87 floating point, nothing newer
# (no CMOV, FCOMI, MMX or SSE of any kind; Windows 95 never enables SSE state). The
# assembler is held to the same processor, so that its alignment padding is no multi-byte
# NOP of later processors.
function(add_gauge_module name)
  cmake_parse_arguments(G "NOT_REGISTERED" "RESOURCES;OUTPUT_DIR;DESCRIPTION" "SOURCES;ART" ${ARGN})
  set(text_sources ${CMAKE_SOURCE_DIR}/platform/textfmt.cpp)
  if(GAUGE_CROSS)
    set(sources ${G_SOURCES} ${text_sources})
    if(G_RESOURCES)
      if(NOT GAUGE_ART_DIR)
        message(FATAL_ERROR "${name} needs its bitmaps: give GAUGE_ART_DIR, the artwork folder of the native build")
      endif()
      list(APPEND sources ${G_RESOURCES})  # bitmaps from the artwork generator
    endif()
    add_library(${name} SHARED ${sources})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".gau" OUTPUT_NAME ${name})
    if(G_OUTPUT_DIR)
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${G_OUTPUT_DIR}
                                               LIBRARY_OUTPUT_DIRECTORY ${G_OUTPUT_DIR})
    endif()
    target_compile_options(${name} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics
      -march=pentium -mfpmath=387 -mno-sse -mno-mmx -mno-3dnow -Wa,-march=i586
      -mincoming-stack-boundary=2 -mpreferred-stack-boundary=2 -fno-asynchronous-unwind-tables
      -fno-stack-protector -fno-builtin -Wall -Wextra -Werror>)
    target_link_options(${name} PRIVATE -nostdlib -static-libgcc
      -Wl,-e,_gauge_library_entry@12 -Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp)
    target_link_libraries(${name} PRIVATE kernel32 user32)
    # A preferred load address from the gauge's name alone, 64 KiB aligned from 0x60000000 to
    # 0x6FFF0000: the linker's automatic one hashes the output path, so the same sources
    # built in another folder gave another file.
    string(SHA1 name_hash ${name})
    string(SUBSTRING ${name_hash} 0 3 name_bits)
    math(EXPR image_base "0x60000000 + (0x${name_bits} << 16)" OUTPUT_FORMAT HEXADECIMAL)
    target_link_options(${name} PRIVATE -Wl,--image-base,${image_base})
    if(G_RESOURCES)
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${GAUGE_ART_DIR}/${name}>)
      # The resource compiler reports no dependencies: recompile whenever the gauge's art
      # has drawn the pictures again.
      set_source_files_properties(${G_RESOURCES} PROPERTIES
        OBJECT_DEPENDS ${GAUGE_ART_DIR}/${name}.stamp)
    endif()
  else()
    add_library(${name} SHARED ${G_SOURCES} ${text_sources})
    # Every gauge of the build in one place, where the tools find them: <build>/gauges/.
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON
                                             LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gauges)
    target_link_libraries(${name} PRIVATE gauge_platform)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    if(G_DESCRIPTION)
      add_library(${name}_description STATIC ${G_DESCRIPTION})
      target_include_directories(${name}_description PRIVATE ${CMAKE_SOURCE_DIR})
      if(NOT G_NOT_REGISTERED)
        set_property(GLOBAL APPEND PROPERTY GAUGE_DESCRIPTIONS ${name}_description)
        set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${name})
      endif()
    endif()
    if(G_ART)
      add_executable(${name}_art ${CMAKE_SOURCE_DIR}/art/generate.cpp ${G_ART} ${G_SOURCES} ${text_sources})
      target_include_directories(${name}_art PRIVATE ${CMAKE_SOURCE_DIR})
      target_link_libraries(${name}_art PRIVATE gauge_art gauge_platform)
      if(G_DESCRIPTION)
        target_link_libraries(${name}_art PRIVATE ${name}_description)
      endif()
      set(out ${CMAKE_BINARY_DIR}/art/out)
      add_custom_command(
        OUTPUT ${out}/${name}.stamp
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}_art> --out ${out}/${name}
        COMMAND ${CMAKE_COMMAND} -E touch ${out}/${name}.stamp
        DEPENDS ${name}_art
        COMMENT "Drawing the bitmaps of ${name}"
        VERBATIM)
      add_custom_target(${name}_artwork DEPENDS ${out}/${name}.stamp)
      if(NOT G_NOT_REGISTERED)
        set_property(GLOBAL APPEND PROPERTY GAUGE_ARTWORK ${name}_artwork)
      endif()
    endif()
  endif()
endfunction()
