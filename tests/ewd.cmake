# The engine and warning display's tests: Tolmar_EWD.so through the panel host, and the
# cross-built Tolmar_EWD.gau when it is there.
if(NOT GAUGE_CROSS)
  add_executable(ewd_tests ewd_test.cpp ewd_engine_test.cpp ewd_status_test.cpp)
  target_link_libraries(ewd_tests PRIVATE gauge_host gauge_platform GTest::gtest_main)
  target_compile_definitions(ewd_tests PRIVATE
    EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>"
    EWD_GAU_FILE="${GAUGE_DIST_DIR}/Tolmar_EWD.gau")
  add_dependencies(ewd_tests Tolmar_EWD)
  gtest_discover_tests(ewd_tests DISCOVERY_TIMEOUT 60)
endif()
