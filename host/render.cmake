# The renderer: draws a gauge's snapshot with its pictures (BMP folders or .gau resources).
find_package(Freetype REQUIRED)
add_library(gauge_render STATIC render.cpp bitmaps.cpp)
target_include_directories(gauge_render PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(gauge_render PUBLIC gauge_host gauge_image PRIVATE gauge_gau_bitmaps gauge_pixel_font
                      Freetype::Freetype)
