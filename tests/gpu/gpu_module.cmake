# The GPU check as a host and a user meet it: the library and the program.
diag_gtest(gravik_module_tests
  SOURCES gpu/test_gravik_module.cpp
  LIBRARIES frame ${CMAKE_DL_LIBS})
add_dependencies(gravik_module_tests gravik gravik_library)

# A minimal host that opens the library and runs the check several times.
add_executable(gravik_e2e_probe gpu/test_gravik_e2e_probe.cpp)
target_include_directories(gravik_e2e_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(gravik_e2e_probe PRIVATE frame ${CMAKE_DL_LIBS})

# The whole check with the loaders hidden, real, or with test drivers behind
# them.
diag_gtest(gravik_e2e_tests
  SOURCES gpu/test_gravik_e2e.cpp
  LIBRARIES lz_scenario namespace_runner ${CMAKE_DL_LIBS})
target_include_directories(gravik_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakes/opencl)
target_compile_definitions(gravik_e2e_tests PRIVATE
  OPENCL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl"
  FAKE_OPENCL_ICD_PATH="$<TARGET_FILE:fake_opencl_icd>"
  GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  GRAVIK_VERSION="${PROJECT_VERSION}"
  GRAVIK_LIBRARY="$<TARGET_SONAME_FILE:gravik_library>"
  GRAVIK_PROBE="$<TARGET_FILE:gravik_e2e_probe>")
add_dependencies(gravik_e2e_tests gravik gravik_library gravik_e2e_probe lz_fake_driver fake_opencl_icd)

# No leak and no memory error in the program or across two runs in one
# process, with both test drivers behind the real loaders. The sanitizer
# build has LeakSanitizer instead.
if(NOT DIAG_SANITIZE)
  find_program(VALGRIND valgrind REQUIRED)
  set(memcheck_environment
    LZ_FAKE_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero/one-gpu.json
    ZE_ENABLE_ALT_DRIVERS=$<TARGET_FILE:lz_fake_driver>
    OCL_ICD_VENDORS=$<TARGET_FILE:fake_opencl_icd>
    FAKE_OPENCL_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl/all_properties.json)
  set(memcheck valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
  add_test(NAME gravik_program_memcheck
    COMMAND env -u ZES_ENABLE_SYSMAN -u LZT_DEFAULT_DRIVER_IDX -u LD_LIBRARY_PATH ${DIAG_TEST_ENV} ${memcheck_environment} ${memcheck} $<TARGET_FILE:gravik>)
  add_test(NAME gravik_library_memcheck
    COMMAND env -u ZES_ENABLE_SYSMAN -u LZT_DEFAULT_DRIVER_IDX -u LD_LIBRARY_PATH ${DIAG_TEST_ENV} ${memcheck_environment} ${memcheck}
            $<TARGET_FILE:gravik_e2e_probe> $<TARGET_SONAME_FILE:gravik_library> 2)
  set_tests_properties(gravik_program_memcheck gravik_library_memcheck PROPERTIES LABELS gpu-memcheck TIMEOUT 300)
endif()
