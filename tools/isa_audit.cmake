# gau_isa_audit: the instruction-set audit of gauge files (Capstone).
find_path(CAPSTONE_INCLUDE_DIR capstone/capstone.h REQUIRED)
find_library(CAPSTONE_LIBRARY capstone REQUIRED)
add_library(gauge_isa_audit STATIC isa_audit.cpp)
target_include_directories(gauge_isa_audit PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CAPSTONE_INCLUDE_DIR})
target_link_libraries(gauge_isa_audit PUBLIC gauge_host ${CAPSTONE_LIBRARY})

add_executable(gau_isa_audit gau_isa_audit.cpp)
target_link_libraries(gau_isa_audit PRIVATE gauge_isa_audit)
