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
  STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" REAL_DRIVERS_DIR="${REAL_DRIVERS_DIR}"
  OPENCL_PLATFORMS="$<TARGET_FILE:opencl_platforms>" LEVEL_ZERO_DRIVERS="$<TARGET_FILE:level_zero_drivers>")
add_dependencies(stack_real_driver_tests gpuwhy opencl_platforms level_zero_drivers)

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

# Test ICD libraries: one source, built once per way a driver goes wrong
# (see fakes/stack/switched_icd.c). They serve as Level Zero drivers too
# where only their loading matters.
set(SWITCHED_ICD_DIR ${CMAKE_CURRENT_BINARY_DIR}/fakes/stack)
set(switched_icd_plain "")
set(switched_icd_second "SWITCHED_ICD_NAME=\"Second ICD\"")
set(switched_icd_exits SWITCHED_ICD_ON_LOAD=1)
set(switched_icd_aborts SWITCHED_ICD_ON_LOAD=2)
set(switched_icd_hangs SWITCHED_ICD_ON_LOAD=3)
set(switched_icd_claims_three SWITCHED_ICD_CLAIMED=3)
set(switched_icd_platforms_error SWITCHED_ICD_PLATFORMS_ERROR)
set(switched_icd_no_extension_address SWITCHED_ICD_NO_EXTENSION_ADDRESS)
set(switched_icd_no_entry_point SWITCHED_ICD_NO_ENTRY_POINT)
set(switched_icd_no_icd_extension SWITCHED_ICD_NO_ICD_EXTENSION)
set(switched_icd_no_platform_info SWITCHED_ICD_NO_PLATFORM_INFO)
set(switched_icd_no_suffix SWITCHED_ICD_NO_SUFFIX)
set(SWITCHED_ICD_VARIANTS plain second exits aborts hangs claims_three platforms_error no_extension_address
  no_entry_point no_icd_extension no_platform_info no_suffix)
set(SWITCHED_ICD_TARGETS "")
foreach(variant IN LISTS SWITCHED_ICD_VARIANTS)
  add_library(switched_icd_${variant} SHARED fakes/stack/switched_icd.c)
  target_compile_definitions(switched_icd_${variant} PRIVATE ${switched_icd_${variant}})
  target_include_directories(switched_icd_${variant} PRIVATE ${OPENCL_INCLUDE_DIR})
  set_target_properties(switched_icd_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SWITCHED_ICD_DIR}
    C_VISIBILITY_PRESET hidden)
  list(APPEND SWITCHED_ICD_TARGETS switched_icd_${variant})
endforeach()
target_compile_definitions(stack_tests PRIVATE SWITCHED_ICD_DIR="${SWITCHED_ICD_DIR}"
  LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>" LZ_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero")
add_dependencies(stack_tests ${SWITCHED_ICD_TARGETS} lz_fake_driver)

# What Debian's real loaders give a program, for the tests to hold the
# check to.
add_executable(opencl_platforms stack/loaders/opencl_platforms.c)
target_include_directories(opencl_platforms PRIVATE ${OPENCL_INCLUDE_DIR})
target_link_libraries(opencl_platforms PRIVATE ${CMAKE_DL_LIBS})
add_executable(level_zero_drivers stack/loaders/level_zero_drivers.c)
target_link_libraries(level_zero_drivers PRIVATE ${CMAKE_DL_LIBS})

diag_gtest(stack_loader_tests
  SOURCES stack/test_stack_loaders.cpp
  LIBRARIES frame namespace_runner)
target_compile_definitions(stack_loader_tests PRIVATE GPUWHY_PROGRAM="$<TARGET_FILE:gpuwhy>"
  CHECKHOST="$<TARGET_FILE:checkhost>" STACK_MODULE="$<TARGET_FILE:gpuwhy_library>"
  SWITCHED_ICD_DIR="${SWITCHED_ICD_DIR}" OPENCL_PLATFORMS="$<TARGET_FILE:opencl_platforms>"
  LEVEL_ZERO_DRIVERS="$<TARGET_FILE:level_zero_drivers>" LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
  LZ_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero" STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack")
add_dependencies(stack_loader_tests gpuwhy gpuwhy_library checkhost opencl_platforms level_zero_drivers lz_fake_driver
  ${SWITCHED_ICD_TARGETS})
