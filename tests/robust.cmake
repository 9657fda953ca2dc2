# Robustness evidence: the short fuzz run of both gauges, the soak and the APU link across
# two processes.
if(NOT GAUGE_CROSS AND NOT GAUGE_FUZZ)
  if(TARGET Tolmar_EWD AND TARGET Brenik_VSI)
    # Sizes from GAUGE_SOAK_UPDATES and GAUGE_SOAK_CYCLES; the defaults fit ./test.
    add_executable(soak_test soak_test.cpp)
    target_link_libraries(soak_test PRIVATE gauge_host gauge_platform GTest::gtest_main)
    target_compile_definitions(soak_test PRIVATE EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>"
                                                 VSI_MODULE="$<TARGET_FILE:Brenik_VSI>")
    add_dependencies(soak_test Tolmar_EWD Brenik_VSI)
    add_test(NAME soak COMMAND soak_test)
    set_tests_properties(soak PROPERTIES TIMEOUT 600)
  endif()

  if(TARGET Tolmar_EWD AND TARGET apu_publisher)
    add_executable(apu_process_test apu_process_test.cpp)
    target_link_libraries(apu_process_test PRIVATE gauge_host gauge_platform GTest::gtest_main)
    target_compile_definitions(apu_process_test PRIVATE
      EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>"
      APU_PUBLISHER="$<TARGET_FILE:apu_publisher>"
      EWD_GAU="${GAUGE_DIST_DIR}/Tolmar_EWD.gau")
    if(TARGET gauge_emu)
      target_link_libraries(apu_process_test PRIVATE gauge_emu)
      target_compile_definitions(apu_process_test PRIVATE GAUGE_EMULATED=1)
    endif()
    add_dependencies(apu_process_test Tolmar_EWD apu_publisher)
    gtest_discover_tests(apu_process_test DISCOVERY_TIMEOUT 60)
  endif()

  # Builds the clang tree build/fuzz itself (a few minutes at -j1), then fuzzes each gauge
  # for 30 seconds from its seed corpus.
  add_test(NAME fuzz_short COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-short.sh)
  set_tests_properties(fuzz_short PROPERTIES TIMEOUT 1200 LABELS fuzz)
endif()
