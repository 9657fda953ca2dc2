# Scenarios and the built-in flight; animated GIF output.
add_library(gauge_scenario STATIC scenario.cpp flight.cpp)
target_include_directories(gauge_scenario PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

find_package(GIF REQUIRED)
add_library(gauge_animation STATIC animation.cpp)
target_include_directories(gauge_animation PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gauge_animation PUBLIC gauge_image GIF::GIF)
