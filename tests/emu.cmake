# The emulated host: broken gauges for its calling-convention guard (cross build), and the
# tests that run real .gau files under emulation (native build).
set(emu_broken_kinds NONE CALLER_POPS EBX TWO_RESULTS NO_RESULT DIRECTION_FLAG ENDLESS NULL_READ
    OTHER_RECORD CALLER_STACK HALF_POP TEXT_OVERRUN WSPRINTF_OVERRUN INSTALL UNGUARDED_X87 CONTROL_WORD
    STACK_TOP FLAG_MET FLAG_RETURNED)
if(GAUGE_CROSS)
  foreach(kind ${emu_broken_kinds})
    add_gauge_module(Broken_${kind} SOURCES broken/broken.cpp)
    target_compile_definitions(Broken_${kind} PRIVATE BROKEN_${kind})
  endforeach()
else()
  include(GoogleTest)
  add_executable(emu_tests emu_guard_test.cpp emu_lifecycle_test.cpp emu_differential_test.cpp)
  target_link_libraries(emu_tests PRIVATE gauge_emu gauge_gau_bitmaps gauge_platform GTest::gtest_main)
  set(emu_defs FIXTURE_MODULE="$<TARGET_FILE:Fixture>" WIN32_BUILD_DIR="${GAUGE_WIN32_BUILD_DIR}"
      GAUGE_DIST_DIR="${GAUGE_DIST_DIR}")
  add_dependencies(emu_tests Fixture)
  if(TARGET Tolmar_EWD)
    list(APPEND emu_defs EWD_MODULE="$<TARGET_FILE:Tolmar_EWD>")
    add_dependencies(emu_tests Tolmar_EWD)
  endif()
  if(TARGET Brenik_VSI)
    list(APPEND emu_defs VSI_MODULE="$<TARGET_FILE:Brenik_VSI>")
    add_dependencies(emu_tests Brenik_VSI)
  endif()
  target_compile_definitions(emu_tests PRIVATE ${emu_defs})
  gtest_discover_tests(emu_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS emu)

  # gaurun on the fixture: needle twice variable 10, text "%5d" of variable 11 in red when
  # negative, icon picture = variable 12; and a clear error for a file that is no gauge.
  add_test(NAME EmuGaurun.RunsTheFixture
           COMMAND gaurun ${GAUGE_WIN32_BUILD_DIR}/tests/Fixture.gau -u 2 -v 10=21.5 -v 11=-42 -v 12=1)
  set_tests_properties(EmuGaurun.RunsTheFixture PROPERTIES LABELS emu
    ENVIRONMENT GAUGE_SHM_NAMESPACE=emugaurun
    PASS_REGULAR_EXPRESSION "needle 43\n[^\n]*text \"  -42\" colour 0x0000FF\n[^\n]*picture 1\n")
  add_test(NAME EmuGaurun.RefusesAFileThatIsNoGauge COMMAND gaurun ${CMAKE_CURRENT_SOURCE_DIR}/emu.cmake)
  set_tests_properties(EmuGaurun.RefusesAFileThatIsNoGauge PROPERTIES LABELS emu
    PASS_REGULAR_EXPRESSION "gaurun: .*emu.cmake: not a PE file")
endif()
