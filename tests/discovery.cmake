# Product discovery: dpkg over private package databases, installer databases
# as real SQLite files, and the fixed installer folders seen through private
# mount namespaces.

# Runs a program where fixed system paths show fixtures; reusable by any test.
add_library(namespace_runner STATIC namespace_runner.cpp)
target_include_directories(namespace_runner PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(namespace_runner PUBLIC frame)
target_compile_definitions(namespace_runner PRIVATE NAMESPACE_RUN_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/namespace_run.sh")

# Writes installer databases and manifests for tests.
