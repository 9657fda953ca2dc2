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
