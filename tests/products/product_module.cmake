# The product check as a host and a user meet it: the library (run end to end
# where the fixed installer folder shows fixtures) and the program.
set(product_module_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/product_module)

# Opens the product check library as a host does and prints what it returned.
add_executable(velmar_module_probe ${product_module_fixtures}/module_probe.cpp)
target_link_libraries(velmar_module_probe PRIVATE frame ${CMAKE_DL_LIBS})

# A GPU check module that answers with the fixture GPU document.
add_library(gpu_fixture_module SHARED ${product_module_fixtures}/gpu_fixture_module.cpp)
target_link_libraries(gpu_fixture_module PRIVATE frame)
target_compile_definitions(gpu_fixture_module PRIVATE
  GPU_DOCUMENT_FIXTURE="${product_module_fixtures}/gpu_document.json")

set(product_module_definitions
  VELMAR_MODULE="$<TARGET_FILE:velmar_checker_library>"
  VELMAR_PROGRAM="$<TARGET_FILE:velmar_checker>"
  VELMAR_MODULE_PROBE="$<TARGET_FILE:velmar_module_probe>"
  PRODUCT_MODULE_FIXTURES="${product_module_fixtures}"
  DIAG_COMPATIBILITY_SCHEMA="${PROJECT_SOURCE_DIR}/products/compatibility_map.sql"
  DIAG_COMPATIBILITY_DB="${PROJECT_BINARY_DIR}/products/compatibility_map.db")

diag_gtest(velmar_module_tests
  SOURCES products/test_velmar_module.cpp products/test_velmar_module_join.cpp
  LIBRARIES frame product_discovery dpkg_database installer_fixture namespace_runner ${CMAKE_DL_LIBS})
target_compile_definitions(velmar_module_tests PRIVATE ${product_module_definitions})
add_dependencies(velmar_module_tests velmar_checker velmar_checker_library velmar_module_probe compatibility_map)
