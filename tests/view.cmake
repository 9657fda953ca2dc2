# Scenarios, the built-in flight, animation output and the gaugeview tool.
if(NOT GAUGE_CROSS)
  add_executable(scenario_tests scenario_test.cpp)
  target_link_libraries(scenario_tests PRIVATE gauge_scenario GTest::gtest_main)
  gtest_discover_tests(scenario_tests DISCOVERY_TIMEOUT 60)
endif()
