# Damaged, busy, huge and hostile inputs to the product check.
diag_gtest(hostile_input_tests
  SOURCES products/test_hostile_inputs.cpp
  LIBRARIES product_discovery installer_fixture)
target_compile_definitions(hostile_input_tests PRIVATE
  DIAG_COMPATIBILITY_SCHEMA="${PROJECT_SOURCE_DIR}/products/compatibility_map.sql")
