# The emulated backend: real .gau files run under the Unicorn x86 emulator.
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h REQUIRED)
find_library(UNICORN_LIBRARY unicorn REQUIRED)
add_library(gauge_emu STATIC emu_machine.cpp emulated_module.cpp)
target_include_directories(gauge_emu PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${UNICORN_INCLUDE_DIR})
target_link_libraries(gauge_emu PUBLIC gauge_host gauge_platform ${UNICORN_LIBRARY})

# The pictures inside a .gau, for previews of real gauge files.
add_library(gauge_gau_bitmaps STATIC gau_bitmaps.cpp)
target_link_libraries(gauge_gau_bitmaps PUBLIC gauge_host gauge_image)

# gaurun: runs any .gau in the emulated host and prints what it shows.
add_executable(gaurun ${CMAKE_SOURCE_DIR}/tools/gaurun.cpp)
target_link_libraries(gaurun PRIVATE gauge_emu gauge_gau_bitmaps)
set_target_properties(gaurun PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
