# Scenarios, the built-in flight, animation output and the gaugeview tool.
if(NOT GAUGE_CROSS)
  add_executable(scenario_tests scenario_test.cpp)
  target_link_libraries(scenario_tests PRIVATE gauge_scenario GTest::gtest_main)
  gtest_discover_tests(scenario_tests DISCOVERY_TIMEOUT 60)

  if(TARGET gaugeview)
    add_executable(gaugeview_tests gaugeview_test.cpp)
    target_link_libraries(gaugeview_tests PRIVATE gauge_animation gauge_scenario gauge_host
                          gauge_platform GTest::gtest_main)
    target_compile_definitions(gaugeview_tests PRIVATE GAUGEVIEW="$<TARGET_FILE:gaugeview>"
                               FIXTURE_MODULE="$<TARGET_FILE:Fixture>")
    add_dependencies(gaugeview_tests gaugeview Fixture)
    if(TARGET Tolmar_EWD AND TARGET Brenik_VSI)
      target_compile_definitions(gaugeview_tests PRIVATE EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>"
                                 VSI_MODULE="$<TARGET_FILE:Brenik_VSI>")
      add_dependencies(gaugeview_tests Tolmar_EWD Brenik_VSI)
      if(TARGET gauge_emu)
        target_compile_definitions(gaugeview_tests PRIVATE GAU_DIR="${GAUGE_DIST_DIR}")
      endif()
    endif()
    gtest_discover_tests(gaugeview_tests DISCOVERY_TIMEOUT 60)
  endif()
endif()
