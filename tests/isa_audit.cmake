# The instruction-set audit: both gauge files hold only what a Pentium runs, and two builds
# of the fixture gauge for later processors (SSE2 floating point; the i686's CMOV) are caught.
if(GAUGE_CROSS)
  add_gauge_module(Fixture_SSE2 SOURCES fixture/fixture.cpp)
  target_compile_options(Fixture_SSE2 PRIVATE -msse2 -mfpmath=sse -Wa,-march=pentium4)
  add_gauge_module(Fixture_CMOV SOURCES fixture/fixture.cpp)
  target_compile_options(Fixture_CMOV PRIVATE -march=i686 -Wa,-march=i686)
elseif(TARGET gauge_isa_audit)
  include(GoogleTest)
  add_executable(isa_audit_tests isa_audit_test.cpp)
  target_link_libraries(isa_audit_tests PRIVATE gauge_isa_audit GTest::gtest_main)
  target_compile_definitions(isa_audit_tests PRIVATE
    WIN32_BUILD_DIR="${GAUGE_WIN32_BUILD_DIR}" GAUGE_DIST_DIR="${GAUGE_DIST_DIR}")
  gtest_discover_tests(isa_audit_tests DISCOVERY_TIMEOUT 60)

  add_test(NAME IsaAudit.ToolPassesBothGaugeFiles
           COMMAND gau_isa_audit ${GAUGE_DIST_DIR}/Tolmar_EWD.gau ${GAUGE_DIST_DIR}/Brenik_VSI.gau)
  set_tests_properties(IsaAudit.ToolPassesBothGaugeFiles PROPERTIES
    PASS_REGULAR_EXPRESSION "Tolmar_EWD.gau: [0-9]+ instructions checked.*, 0 beyond the Pentium\n.*Brenik_VSI.gau: [0-9]+ instructions checked.*, 0 beyond the Pentium\n")
  # The findings, each with its address and instruction, and exit status 1.
  add_test(NAME IsaAudit.ToolFailsOnSse2
           COMMAND sh -c "$<TARGET_FILE:gau_isa_audit> \"$0\"; echo \"exit $?\""
                   ${GAUGE_WIN32_BUILD_DIR}/tests/Fixture_SSE2.gau)
  set_tests_properties(IsaAudit.ToolFailsOnSse2 PROPERTIES
    PASS_REGULAR_EXPRESSION "Fixture_SSE2.gau: 0x[0-9a-f]+: movsd xmm[0-7], .*\nexit 1\n")
endif()
