# Product discovery: dpkg over private package databases, installer databases
# as real SQLite files, and the fixed installer folders seen through private
# mount namespaces.

# Writes installer databases and manifests for tests.
add_library(installer_fixture STATIC products/installer_fixture.cpp)
target_include_directories(installer_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/products ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(installer_fixture PUBLIC PkgConfig::JSONC PkgConfig::SQLITE3)

# Installer discovery from start to end, as the module runs it.
add_executable(binstaller_probe products/binstaller_probe.cpp)
target_link_libraries(binstaller_probe PRIVATE product_discovery)

diag_gtest(discovery_tests
  SOURCES products/test_apt_checker.cpp products/test_binstaller_checker.cpp products/test_binstaller_folders.cpp products/test_manifest_facts.cpp
  LIBRARIES product_discovery dpkg_database installer_fixture namespace_runner)
target_compile_definitions(discovery_tests PRIVATE BINSTALLER_PROBE="$<TARGET_FILE:binstaller_probe>")
add_dependencies(discovery_tests binstaller_probe)
