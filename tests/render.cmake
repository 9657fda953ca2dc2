# The renderer's tests: golden frames in tests/golden (GAUGE_RECORD_GOLDEN=1 rewrites them).
if(NOT GAUGE_CROSS)
  find_package(PNG REQUIRED)
  add_executable(render_tests render_test.cpp)
  target_link_libraries(render_tests PRIVATE gauge_render gauge_host gauge_platform PNG::PNG
                        GTest::gtest_main)
  target_compile_definitions(render_tests PRIVATE
    FIXTURE_MODULE="$<TARGET_FILE:Fixture>"
    GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
    RENDER_OUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/render_out")
  add_dependencies(render_tests Fixture)
  gtest_discover_tests(render_tests DISCOVERY_TIMEOUT 60)
endif()
if(NOT GAUGE_CROSS AND TARGET Tolmar_EWD AND TARGET Brenik_VSI AND TARGET gauge_artwork)
  target_compile_definitions(render_tests PRIVATE REAL_GAUGES
    EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>"
    VSI_MODULE="$<TARGET_FILE:Brenik_VSI>"
    ART_DIR="${CMAKE_BINARY_DIR}/art/out"
    GAUGE_DIST_DIR="${GAUGE_DIST_DIR}")
  add_dependencies(render_tests Tolmar_EWD Brenik_VSI gauge_artwork)
endif()
