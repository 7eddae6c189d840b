# Debian's real OpenCL drivers and Intel's Level Zero driver, fetched and
# unpacked into the build folder by a fixture that runs before the tests
# that need them; the machine's own loaders and drivers stay as they are.
add_test(NAME fetch_real_drivers COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-real-drivers ${REAL_DRIVERS_DIR})
set_tests_properties(fetch_real_drivers PROPERTIES FIXTURES_SETUP real_drivers LABELS ${DIAG_TEST_AREA}-real
  TIMEOUT 900)

find_program(CLINFO clinfo REQUIRED)
diag_gtest(real_driver_tests
  SOURCES gpu/test_real_drivers.cpp
  LIBRARIES frame
  LABELS real
  PROPERTIES FIXTURES_REQUIRED real_drivers)
target_compile_definitions(real_driver_tests PRIVATE
  REAL_DRIVERS_DIR="${REAL_DRIVERS_DIR}"
  GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
  CHECKHOST="$<TARGET_FILE:checkhost>"
  CLINFO="${CLINFO}")
add_dependencies(real_driver_tests gravik gravik_library checkhost)
