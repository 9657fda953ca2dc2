# apu_publisher: writes the APU state word into the shared block "VexoAPU" on command.
add_executable(apu_publisher ${CMAKE_CURRENT_LIST_DIR}/apu_publisher.cpp)
target_link_libraries(apu_publisher PRIVATE gauge_platform)
