# The Debian package: scripts/build-package builds it once with
# dpkg-buildpackage into a folder of the build tree (the fixture), the
# previous release's layout beside it; then each package test examines,
# installs, upgrades or purges them. The package is built from the source
# the Debian way, whatever this build's flags: a sanitizer build does not
# build it again.
if(TARGET checkhost AND NOT DIAG_SANITIZE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE package_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
  set(package_file ${package_dir}/${DIAG_PACKAGE_NAME}_${PROJECT_VERSION}_${package_architecture}.deb)
  set(previous_package_file ${package_dir}/previous.deb)

  # The build's compiler launcher (ccache) serves the package's build too.
  add_test(NAME package_build COMMAND sh -c "\"$0\" \"$1\" && \"$2\" \"$3\" \"$4\""
    ${PROJECT_SOURCE_DIR}/scripts/build-package ${package_dir}
    ${CMAKE_CURRENT_SOURCE_DIR}/package/build-previous-package ${package_file} ${previous_package_file})
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP package LABELS package TIMEOUT 1800)
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LAUNCHER)
      set_property(TEST package_build APPEND PROPERTY ENVIRONMENT
        "CMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER}")
    endif()
  endforeach()

  diag_gtest(package_tests SOURCES package/test_package.cpp LIBRARIES dpkg_database
    PROPERTIES FIXTURES_REQUIRED package)
  target_compile_definitions(package_tests PRIVATE
    DIAG_PACKAGE_FILE="${package_file}" DIAG_PREVIOUS_PACKAGE_FILE="${previous_package_file}"
    DIAG_PACKAGE_NAME="${DIAG_PACKAGE_NAME}"
    DIAG_PACKAGE_VERSION="${PROJECT_VERSION}" DIAG_MODULE_DIR="${DIAG_MODULE_DIR}"
    DIAG_BUILT_COMPAT_DB="${PROJECT_BINARY_DIR}/products/compatibility_map.db"
    DIAG_CAPTURE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/captures"
    DIAG_PRODUCT_MODULE="$<TARGET_FILE:velmar_checker_library>")
endif()
