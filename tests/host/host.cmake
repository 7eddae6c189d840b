# checkhost: end-to-end tests against the built modules and small fake modules.
if(TARGET checkhost)
  set(fake_module_kinds producer echo prepared missing_group crash hang stray crash_on_load old_api not_a_number control loud_load misbehaving file)
  set(fake_module_paths)
  foreach(kind IN LISTS fake_module_kinds)
    add_library(fake_${kind} SHARED fakes/modules/fake_module.cpp)
    target_compile_definitions(fake_${kind} PRIVATE FAKE_KIND_${kind})
    target_include_directories(fake_${kind} PRIVATE fakes/modules)
    target_link_libraries(fake_${kind} PRIVATE frame)
    list(APPEND fake_module_paths FAKE_MODULE_${kind}="$<TARGET_FILE:fake_${kind}>")
  endforeach()
  add_library(fake_not_a_module SHARED fakes/modules/not_a_module.cpp)

  add_executable(without_pidfd host/without_pidfd.cpp)

  find_program(NODE_EXPORTER_PROGRAM prometheus-node-exporter REQUIRED)
  diag_gtest(checkhost_tests SOURCES host/test_checkhost.cpp host/test_expectations.cpp LIBRARIES frame)
  target_include_directories(checkhost_tests PRIVATE fakes/modules)
  target_compile_definitions(checkhost_tests PRIVATE ${fake_module_paths}
    FAKE_MODULE_not_a_module="$<TARGET_FILE:fake_not_a_module>"
    CHECKHOST="$<TARGET_FILE:checkhost>" WITHOUT_PIDFD="$<TARGET_FILE:without_pidfd>" GRAVIK_PROGRAM="$<TARGET_FILE:gravik>"
    GRAVIK_MODULE="$<TARGET_FILE:gravik_library>" CMAKE_COMMAND="${CMAKE_COMMAND}"
    NODE_EXPORTER="${NODE_EXPORTER_PROGRAM}" LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
    LZ_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero" FAKE_OPENCL_ICD="$<TARGET_FILE:fake_opencl_icd>"
    CHECKHOST_RULES="${PROJECT_SOURCE_DIR}/packaging/checkhost-rules.yml")
  add_dependencies(checkhost_tests checkhost gravik fake_not_a_module lz_fake_driver without_pidfd fake_opencl_icd)
  foreach(kind IN LISTS fake_module_kinds)
    add_dependencies(checkhost_tests fake_${kind})
  endforeach()

  # checkhost runs the product check after the fixture GPU check.
  target_link_libraries(checkhost_tests PRIVATE dpkg_database PkgConfig::SQLITE3)
  target_compile_definitions(checkhost_tests PRIVATE ${product_module_definitions}
    GPU_FIXTURE_MODULE="$<TARGET_FILE:gpu_fixture_module>")
  add_dependencies(checkhost_tests velmar_checker_library gpu_fixture_module compatibility_map)

  # A check's document on its way back from the child process that ran it.
  diag_gtest(document_pipe_tests SOURCES host/test_document_pipe.cpp ${PROJECT_SOURCE_DIR}/host/running/document_pipe.cpp)
  target_include_directories(document_pipe_tests PRIVATE ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/frame)

  # checkhost's one-pass document scan and the verdict read from it, against json-c.
  set(document_scan_sources documents/document_scan.cpp verdict/verdict.cpp settings/accept.cpp documents/json_span.cpp
    settings/glob.cpp settings/config_file.cpp documents/scan_reader.cpp documents/scanned_members.cpp
    documents/json_util.cpp)
  list(TRANSFORM document_scan_sources PREPEND ${PROJECT_SOURCE_DIR}/host/)
  diag_gtest(document_scan_tests SOURCES host/test_document_scan.cpp ${document_scan_sources} LIBRARIES frame)
  target_include_directories(document_scan_tests PRIVATE ${PROJECT_SOURCE_DIR}/host)

  # The tree view read from the scan, against the walk of json-c's tree.
  get_target_property(checkhost_sources checkhost SOURCES)
  list(FILTER checkhost_sources EXCLUDE REGEX "main\\.cpp$")
  list(TRANSFORM checkhost_sources PREPEND ${PROJECT_SOURCE_DIR}/host/)
  diag_gtest(render_tree_tests SOURCES host/test_render_tree.cpp ${checkhost_sources}
    LIBRARIES frame product_discovery PkgConfig::SQLITE3 ${CMAKE_DL_LIBS})
  target_include_directories(render_tree_tests PRIVATE ${PROJECT_SOURCE_DIR}/host ${PROJECT_BINARY_DIR}/host)

  # The expect file's grammar, name patterns, accepted paths and version
  # rules, and the rules judged against a GPU document's inventory.
  diag_gtest(expect_file_tests SOURCES host/test_expect_file.cpp ${checkhost_sources}
    LIBRARIES frame product_discovery PkgConfig::SQLITE3 ${CMAKE_DL_LIBS})
  target_include_directories(expect_file_tests PRIVATE ${PROJECT_SOURCE_DIR}/host ${PROJECT_BINARY_DIR}/host)
endif()
