# The gauges of the build are the folders registry/gauges.def names, one GAUGE(<folder>) line
# each: both branches of the top CMakeLists.txt add those folders, the registry (every tool)
# takes their descriptions, the fuzz build makes a target of each. A gauge's folder builds it
# with add_gauge_module; its folder name is its key ("ewd"), and its description function is
# <folder>_description().

# gauge_list(<list file> <variable>): the folders a list of gauges names, in its order: its
# GAUGE(<folder>) lines, and those of a list it includes (#include "<path from the source
# root>"). Editing the list configures the build again.
function(gauge_list file var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(folders)
  foreach(line IN LISTS lines)
    if(line MATCHES "^GAUGE\\(([A-Za-z0-9_]+)\\)")
      list(APPEND folders ${CMAKE_MATCH_1})
    elseif(line MATCHES "^#include \"([^\"]+)\"")
      gauge_list(${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1} included)
      list(APPEND folders ${included})
    endif()
  endforeach()
  set(${var} ${folders} PARENT_SCOPE)
endfunction()

# gauge_module_of(<folder> <variable>): the module name of the gauge of a folder, which its
# add_gauge_module gave; a configure error if no gauge was added from there.
function(gauge_module_of folder var)
  get_property(module GLOBAL PROPERTY GAUGE_MODULE_OF_${folder})
  if(NOT module)
    message(FATAL_ERROR "GAUGE(${folder}): no gauge with a DESCRIPTION was added from a folder ${folder}/ "
                        "(its CMakeLists.txt calls add_gauge_module)")
  endif()
  set(${var} ${module} PARENT_SCOPE)
endfunction()

# add_gauge_registry(<target> <list file>): the registry of the gauges a list names, an
# object library (registry.cpp reading that list, so that each program links exactly one
# registry) with the gauges' descriptions.
function(add_gauge_registry target list_file)
  gauge_list(${list_file} folders)
  file(RELATIVE_PATH list ${CMAKE_SOURCE_DIR} ${list_file})
  add_library(${target} OBJECT ${CMAKE_SOURCE_DIR}/registry/registry.cpp)
  target_compile_definitions(${target} PRIVATE REGISTRY_LIST="${list}")
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(folder IN LISTS folders)
    gauge_module_of(${folder} module)
    target_link_libraries(${target} INTERFACE ${module}_description)
  endforeach()
endfunction()

# add_gauge_module(<name> SOURCES <files...> [DESCRIPTION <file>] [ART <files...>]
#                  [RESOURCES <rc file>] [OUTPUT_DIR <dir>] [FUZZ <file>])
#
# DESCRIPTION: the gauge as the tools know it (native build only), the library
# <name>_description, defining <folder>_description(); a registry takes it when its list names
# the folder.
# ART: the gauge's pictures (native build only): the program <name>_art, built from them with
# the gauge's own sources, draws its bitmaps into ${CMAKE_BINARY_DIR}/art/out/<name>/ (the
# target <name>_artwork). With RESOURCES it also checks that the bitmaps the element tree
# names, those resources.rc links and those the art draws are the same, and fails the build
# naming each one that is missing on a side.
# FUZZ: the gauge's fuzz rules (fuzz/harness.h), for the fuzz target <folder>_fuzz.
# Native build: a shared object exporting only Linkage and ImportTable, linked with the
# Linux stand-in for the Win32 services (RESOURCES and OUTPUT_DIR are for the cross build).
# Cross build: <name>.gau, a 32-bit Windows DLL with no C runtime, its own entry routine,
# importing only what the gauge calls, and code that any Pentium runs under Windows 95 and
# later: integer instructions of the i386 to Pentium and x87 floating point, nothing newer
# (no CMOV, FCOMI, MMX or SSE of any kind; Windows 95 never enables SSE state). The
# assembler is held to the same processor, so that its alignment padding is no multi-byte
# NOP of later processors.
function(add_gauge_module name)
  cmake_parse_arguments(G "" "RESOURCES;OUTPUT_DIR;DESCRIPTION;FUZZ" "SOURCES;ART" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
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
      set_property(GLOBAL PROPERTY GAUGE_MODULE_OF_${folder} ${name})
    endif()
    if(G_ART)
      add_executable(${name}_art ${CMAKE_SOURCE_DIR}/art/generate.cpp ${G_ART} ${G_SOURCES} ${text_sources})
      target_include_directories(${name}_art PRIVATE ${CMAKE_SOURCE_DIR})
      target_link_libraries(${name}_art PRIVATE gauge_art gauge_platform)
      if(G_DESCRIPTION)
        target_link_libraries(${name}_art PRIVATE ${name}_description)
      endif()
      set(out ${CMAKE_BINARY_DIR}/art/out)
      set(check)
      if(G_RESOURCES)
        set(check --resources ${G_RESOURCES})
      endif()
      add_custom_command(
        OUTPUT ${out}/${name}.stamp
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}_art> --out ${out}/${name} ${check}
        COMMAND ${CMAKE_COMMAND} -E touch ${out}/${name}.stamp
        DEPENDS ${name}_art ${G_RESOURCES}
        COMMENT "Drawing the bitmaps of ${name}"
        VERBATIM)
      add_custom_target(${name}_artwork DEPENDS ${out}/${name}.stamp)
    endif()
    if(G_FUZZ)
      set_property(GLOBAL PROPERTY GAUGE_FUZZ_OF_${folder} ${CMAKE_CURRENT_SOURCE_DIR}/${G_FUZZ})
    endif()
  endif()
endfunction()
