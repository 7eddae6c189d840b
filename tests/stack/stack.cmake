# The stack check: its program run over sysfs fixtures, render nodes made
# with mknod in private mount namespaces, and Debian's real drivers.
diag_gtest(stack_tests
  SOURCES stack/test_stack_bus.cpp stack/test_stack_access.cpp stack/test_stack_capture.cpp
  LIBRARIES frame namespace_runner)
target_compile_definitions(stack_tests PRIVATE GPUWHY_PROGRAM="$<TARGET_FILE:gpuwhy>"
  GPUWHY_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  CHECKHOST="$<TARGET_FILE:checkhost>" STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack")
add_dependencies(stack_tests gpuwhy gpuwhy_library gravik checkhost)

diag_gtest(stack_real_driver_tests
  SOURCES stack/test_stack_drivers.cpp
  LIBRARIES frame namespace_runner
  LABELS real
  PROPERTIES FIXTURES_REQUIRED real_drivers)
target_compile_definitions(stack_real_driver_tests PRIVATE GPUWHY_PROGRAM="$<TARGET_FILE:gpuwhy>"
  STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" REAL_DRIVERS_DIR="${REAL_DRIVERS_DIR}")
add_dependencies(stack_real_driver_tests gpuwhy)
