# checkhost with the stack check: its rule for the bus, the job user, the
# cause in --brief, its metrics and --write-expect, over sysfs fixtures.
if(TARGET checkhost)
  diag_gtest(stack_verdict_tests SOURCES host/test_stack_verdict.cpp LIBRARIES frame)
  target_compile_definitions(stack_verdict_tests PRIVATE CHECKHOST="$<TARGET_FILE:checkhost>"
    STACK_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
    STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" SWITCHED_ICD_DIR="${SWITCHED_ICD_DIR}")
  add_dependencies(stack_verdict_tests checkhost gpuwhy_library gravik_library ${SWITCHED_ICD_TARGETS})
endif()

# The pages of the shipped alert rules over the metrics of real runs.
if(TARGET checkhost)
  diag_gtest(alert_page_tests SOURCES host/test_alert_pages.cpp LIBRARIES frame)
  target_compile_definitions(alert_page_tests PRIVATE CHECKHOST="$<TARGET_FILE:checkhost>"
    STACK_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
    STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" HANGING_LIBRARY="$<TARGET_FILE:switched_icd_hangs>"
    FAKE_OPENCL_ICD="$<TARGET_FILE:fake_opencl_icd>" LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
    LZ_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero"
    CHECKHOST_RULES="${PROJECT_SOURCE_DIR}/packaging/checkhost-rules.yml")
  target_include_directories(alert_page_tests PRIVATE host)
  add_dependencies(alert_page_tests checkhost gpuwhy_library gravik_library switched_icd_hangs fake_opencl_icd
    lz_fake_driver)
endif()
