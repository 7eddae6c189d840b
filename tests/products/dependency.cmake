# Version numbers, the compatibility database and the dependency check.
diag_gtest(version_tests SOURCES products/test_version.cpp LIBRARIES product_discovery)
diag_gtest(dependency_tests
  SOURCES products/test_dependency_database.cpp products/test_dependency_check.cpp
  LIBRARIES product_discovery)
target_compile_definitions(dependency_tests PRIVATE
  DIAG_COMPATIBILITY_SCHEMA="${PROJECT_SOURCE_DIR}/products/compatibility_map.sql"
  DIAG_COMPATIBILITY_DB="${PROJECT_BINARY_DIR}/products/compatibility_map.db")
# The tests also open the empty database that the build makes.
add_dependencies(dependency_tests compatibility_map)
