# Brenik_VSI through the panel host (native build only); also checks the cross-built
# Brenik_VSI.gau in GAUGE_DIST_DIR.
if(NOT GAUGE_CROSS AND TARGET Brenik_VSI)
  add_executable(vsi_tests vsi_test.cpp)
  target_link_libraries(vsi_tests PRIVATE gauge_host gauge_platform GTest::gtest_main)
  target_compile_definitions(vsi_tests PRIVATE
    VSI_MODULE="$<TARGET_FILE:Brenik_VSI>"
    GAUGE_DIST_DIR="${GAUGE_DIST_DIR}")
  add_dependencies(vsi_tests Brenik_VSI)
  gtest_discover_tests(vsi_tests DISCOVERY_TIMEOUT 60)
endif()
