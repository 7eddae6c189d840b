# gravik --capture and --replay: round trips through the real loaders with
# the replay drivers behind them.
diag_gtest(capture_replay_tests
  SOURCES capture/test_capture_replay.cpp
  LIBRARIES frame capture_file dpkg_database
  PROPERTIES FIXTURES_REQUIRED real_drivers)
target_compile_definitions(capture_replay_tests PRIVATE
  GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
  CHECKHOST="$<TARGET_FILE:checkhost>"
  FAKE_OPENCL_ICD="$<TARGET_FILE:fake_opencl_icd>"
  LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
  OPENCL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl"
  LZ_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero"
  CAPTURE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/captures"
  REAL_DRIVERS_DIR="${REAL_DRIVERS_DIR}"
  $<$<BOOL:${DIAG_SANITIZE}>:DIAG_SANITIZE_BUILD>)
add_dependencies(capture_replay_tests gravik checkhost fake_opencl_icd lz_fake_driver)

# The real drivers are fetched once per build folder by the fixture
# real_drivers (real_drivers.cmake); the sanitizer build replays their kept
# captures only.

# No leak and no memory error when capturing (stand-in drivers behind the
# real loaders, a document of status 0) and when replaying that capture.
if(NOT DIAG_SANITIZE)
  find_program(VALGRIND valgrind REQUIRED)
  set(capture_memcheck env -u ZES_ENABLE_SYSMAN -u LZT_DEFAULT_DRIVER_IDX -u LD_LIBRARY_PATH -u OCL_ICD_VENDORS
    -u ZE_ENABLE_ALT_DRIVERS ${DIAG_TEST_ENV})
  set(capture_valgrind ${VALGRIND} --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
  set(memcheck_capture ${CMAKE_CURRENT_BINARY_DIR}/memcheck-capture.json)
  add_test(NAME gravik_capture_memcheck
    COMMAND ${capture_memcheck}
      LZ_FAKE_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero/one-gpu.json
      ZE_ENABLE_ALT_DRIVERS=$<TARGET_FILE:lz_fake_driver>
      OCL_ICD_VENDORS=$<TARGET_FILE:fake_opencl_icd>
      FAKE_OPENCL_DATA=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl/all_properties.json
      ${capture_valgrind} $<TARGET_FILE:gravik> --capture ${memcheck_capture})
  add_test(NAME gravik_replay_memcheck
    COMMAND ${capture_memcheck} ${capture_valgrind} $<TARGET_FILE:gravik> --replay ${memcheck_capture})
  set_tests_properties(gravik_capture_memcheck PROPERTIES FIXTURES_SETUP memcheck_capture)
  set_tests_properties(gravik_replay_memcheck PROPERTIES FIXTURES_REQUIRED memcheck_capture)
  # Hostile captures under valgrind: refused with exit status 6, or replayed
  # to a document, and never a read of memory no answer wrote.
  foreach(hostile name-longer-than-captured extension-count-above-records platform-count-above-handles
          platform-count-only-above-handles)
    add_test(NAME gravik_replay_memcheck_${hostile}
      COMMAND sh -c "${VALGRIND} --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \"$0\" --replay \"$1\" >/dev/null; status=$?; [ $status -eq 6 ] || [ $status -eq 3 ]"
        $<TARGET_FILE:gravik> ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/capture/${hostile}.json)
    set_tests_properties(gravik_replay_memcheck_${hostile} PROPERTIES LABELS capture-memcheck TIMEOUT 300)
  endforeach()
  set_tests_properties(gravik_capture_memcheck gravik_replay_memcheck PROPERTIES LABELS capture-memcheck TIMEOUT 300)
endif()
