# The Debian package: cpack builds it once into a folder of the build tree
# (the fixture), then each package test unpacks and examines it.
if(TARGET checkhost)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE package_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
  set(package_file ${package_dir}/${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${package_architecture}.deb)

  add_test(NAME package_build COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake -B ${package_dir})
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP package LABELS package TIMEOUT 300
    ENVIRONMENT "${DIAG_TEST_ENV}")

  diag_gtest(package_tests SOURCES package/test_package.cpp LIBRARIES dpkg_database
    PROPERTIES FIXTURES_REQUIRED package)
  target_compile_definitions(package_tests PRIVATE
    DIAG_PACKAGE_FILE="${package_file}" DIAG_PACKAGE_NAME="${CPACK_PACKAGE_NAME}"
    DIAG_PACKAGE_VERSION="${PROJECT_VERSION}" DIAG_MODULE_DIR="${DIAG_MODULE_DIR}"
    DIAG_BUILT_COMPAT_DB="${PROJECT_BINARY_DIR}/products/compatibility_map.db"
    DIAG_CAPTURE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/captures"
    DIAG_PRODUCT_MODULE="$<TARGET_FILE:velmar_checker_library>")
endif()
