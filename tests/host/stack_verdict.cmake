# checkhost with the stack check: its rule for the bus, the job user, the
# cause in --brief, its metrics and --write-expect, over sysfs fixtures.
if(TARGET checkhost)
  diag_gtest(stack_verdict_tests SOURCES host/test_stack_verdict.cpp LIBRARIES frame)
  target_compile_definitions(stack_verdict_tests PRIVATE CHECKHOST="$<TARGET_FILE:checkhost>"
    STACK_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
    STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" SWITCHED_ICD_DIR="${SWITCHED_ICD_DIR}")
  add_dependencies(stack_verdict_tests checkhost gpuwhy_library gravik_library ${SWITCHED_ICD_TARGETS})
endif()
