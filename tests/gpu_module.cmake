# The GPU check as a host and a user meet it: the library and the program.
diag_gtest(gravik_module_tests
  SOURCES test_gravik_module.cpp
  LIBRARIES frame ${CMAKE_DL_LIBS})
add_dependencies(gravik_module_tests gravik gravik_library)
