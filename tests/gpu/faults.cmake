# Fault injection over the GPU check: every driver call of a run made to
# fail in a run of its own, through the stand-in drivers.
# Each run is also captured and replayed: twice the runs, more time.
diag_gtest(fault_matrix_tests
  SOURCES gpu/test_fault_matrix.cpp
  LIBRARIES frame dpkg_database
  PROPERTIES TIMEOUT 900)
target_include_directories(fault_matrix_tests PRIVATE ${OPENCL_INCLUDE_DIR} ${LEVEL_ZERO_INCLUDE_DIR})
target_compile_definitions(fault_matrix_tests PRIVATE
  CL_TARGET_OPENCL_VERSION=300
  FAULT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/faults"
  GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  LZ_STANDIN_DIR="$<TARGET_FILE_DIR:lz_standin_loader>"
  LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
  FAKE_OPENCL_STANDIN_DIR="$<TARGET_FILE_DIR:fake_opencl_standin>")
add_dependencies(fault_matrix_tests gravik lz_standin_loader lz_fake_driver fake_opencl_standin)

# checkhost with both modules under valgrind (label memcheck). The sanitizer
# build cannot run under valgrind, and its suite leaves the label out.
if(NOT DIAG_SANITIZE)
  diag_gtest(memcheck_tests
    SOURCES gpu/test_memcheck.cpp
    LIBRARIES frame dpkg_database
    LABELS memcheck)
  target_compile_definitions(memcheck_tests PRIVATE
    FAULT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/faults"
    CHECKHOST="$<TARGET_FILE:checkhost>"
    GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
    PRODUCT_MODULE="$<TARGET_FILE:velmar_checker_library>"
    COMPATIBILITY_DB="${PROJECT_BINARY_DIR}/products/compatibility_map.db"
    LZ_STANDIN_DIR="$<TARGET_FILE_DIR:lz_standin_loader>"
    LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
    FAKE_OPENCL_STANDIN_DIR="$<TARGET_FILE_DIR:fake_opencl_standin>"
    FAKE_OPENCL_ICD="$<TARGET_FILE:fake_opencl_icd>")
  add_dependencies(memcheck_tests checkhost gravik_library velmar_checker_library compatibility_map
    lz_standin_loader lz_fake_driver fake_opencl_standin fake_opencl_icd)
endif()
