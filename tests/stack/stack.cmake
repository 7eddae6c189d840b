# The stack check: its program run over sysfs fixtures, render nodes made
# with mknod in private mount namespaces, and Debian's real drivers.
diag_gtest(stack_tests
  SOURCES stack/test_stack_bus.cpp stack/test_stack_access.cpp stack/test_stack_capture.cpp
    stack/test_stack_kernel_log.cpp stack/test_stack_changes.cpp
  LIBRARIES frame namespace_runner)
target_compile_definitions(stack_tests PRIVATE GPUWHY_PROGRAM="$<TARGET_FILE:gpuwhy>"
  GPUWHY_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  CHECKHOST="$<TARGET_FILE:checkhost>" STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack")
add_dependencies(stack_tests gpuwhy gpuwhy_library gravik checkhost)

# The kernel log's record format, over files and the machine's own /dev/kmsg.
diag_gtest(stack_record_tests
  SOURCES stack/test_kernel_log_records.cpp stack/test_dpkg_files.cpp
  LIBRARIES stack_layers)

diag_gtest(stack_real_driver_tests
  SOURCES stack/test_stack_drivers.cpp
  LIBRARIES frame namespace_runner
  LABELS real
  PROPERTIES FIXTURES_REQUIRED real_drivers)
target_compile_definitions(stack_real_driver_tests PRIVATE GPUWHY_PROGRAM="$<TARGET_FILE:gpuwhy>"
  STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" REAL_DRIVERS_DIR="${REAL_DRIVERS_DIR}")
add_dependencies(stack_real_driver_tests gpuwhy)

# No leak and no memory error over the fixture bus with every kind of device,
# with the test drivers loaded as ICD and Level Zero driver. The check's own
# exit status is its verdict; valgrind's is 99. The sanitizer build has
# LeakSanitizer instead.
if(NOT DIAG_SANITIZE)
  find_program(VALGRIND valgrind REQUIRED)
  add_test(NAME gpuwhy_program_memcheck
    COMMAND env ${DIAG_TEST_ENV} GPUWHY_TEST_ROOT=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack/mixed
      LZ_FAKE_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero/one-gpu.json
      ZE_ENABLE_ALT_DRIVERS=$<TARGET_FILE:lz_fake_driver>
      OCL_ICD_VENDORS=$<TARGET_FILE:fake_opencl_icd>
      FAKE_OPENCL_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl/all_properties.json
      /bin/sh -c "${VALGRIND} --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \"$0\" >/dev/null; [ $? -ne 99 ]"
      $<TARGET_FILE:gpuwhy>)
  set_tests_properties(gpuwhy_program_memcheck PROPERTIES LABELS stack-memcheck TIMEOUT 300)
endif()
