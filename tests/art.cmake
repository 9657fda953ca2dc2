# The artwork: the bitmap writer and pixel font, and the pictures as the .gau files hold them
# (read from ${GAUGE_DIST_DIR}, so the cross build must have run first).
if(NOT GAUGE_CROSS)
  add_executable(art_tests art_test.cpp)
  target_link_libraries(art_tests PRIVATE gauge_art gauge_image gauge_host GTest::gtest_main)
  target_compile_definitions(art_tests PRIVATE GAUGE_DIST_DIR="${GAUGE_DIST_DIR}")
  gtest_discover_tests(art_tests DISCOVERY_TIMEOUT 60)
endif()
