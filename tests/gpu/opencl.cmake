# OpenCL backend tests and the fake OpenCL driver behind them.
set(FAKE_OPENCL_DIR ${CMAKE_CURRENT_BINARY_DIR}/fakes/opencl)

# One source, several builds: the ICD that the real loader loads, the
# stand-in libOpenCL.so, and a stand-in that lacks clGetDeviceIDs.
function(add_fake_opencl target folder output_name)
  add_library(${target} SHARED fakes/opencl/fake_opencl.cpp)
  target_compile_definitions(${target} PRIVATE CL_TARGET_OPENCL_VERSION=300 ${ARGN})
  target_include_directories(${target} PRIVATE ${OPENCL_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE PkgConfig::JSONC)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${FAKE_OPENCL_DIR}/${folder} OUTPUT_NAME ${output_name})
endfunction()

add_fake_opencl(fake_opencl_icd icd FakeOpenCLIcd FAKE_OPENCL_ICD)
add_fake_opencl(fake_opencl_standin standin OpenCL FAKE_OPENCL_STANDIN)
add_fake_opencl(fake_opencl_no_device_ids no-device-ids OpenCL FAKE_OPENCL_STANDIN FAKE_OPENCL_WITHOUT_DEVICE_IDS)

# Library folders for LD_LIBRARY_PATH. An unloadable file stops the dynamic
# loader's search by that name, so these hold whatever the system has.
set(FAKE_OPENCL_FALLBACK_DIR ${FAKE_OPENCL_DIR}/fallback)     # only libOpenCL.so.1 loads
set(FAKE_OPENCL_UNLOADABLE_DIR ${FAKE_OPENCL_DIR}/unloadable) # neither name loads
file(MAKE_DIRECTORY ${FAKE_OPENCL_FALLBACK_DIR} ${FAKE_OPENCL_UNLOADABLE_DIR})
file(TOUCH ${FAKE_OPENCL_FALLBACK_DIR}/libOpenCL.so
           ${FAKE_OPENCL_UNLOADABLE_DIR}/libOpenCL.so ${FAKE_OPENCL_UNLOADABLE_DIR}/libOpenCL.so.1)
file(CREATE_LINK ../standin/libOpenCL.so ${FAKE_OPENCL_FALLBACK_DIR}/libOpenCL.so.1 SYMBOLIC)

set(OPENCL_TEST_DEFINITIONS
  OPENCL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl"
  FAKE_OPENCL_ICD_PATH="$<TARGET_FILE:fake_opencl_icd>"
  FAKE_OPENCL_FALLBACK_DIR="${FAKE_OPENCL_FALLBACK_DIR}"
  FAKE_OPENCL_UNLOADABLE_DIR="${FAKE_OPENCL_UNLOADABLE_DIR}"
  FAKE_OPENCL_NO_DEVICE_IDS_DIR="${FAKE_OPENCL_DIR}/no-device-ids"
  GRAVIK_PROGRAM="$<TARGET_FILE:gravik>")

# Texts only: no library involved.
diag_gtest(opencl_text_tests SOURCES gpu/test_opencl_texts.cpp LIBRARIES gpu_backends)

# Our code against the stand-in, found first by the name libOpenCL.so.
diag_gtest(opencl_standin_tests SOURCES gpu/test_opencl_standin.cpp LIBRARIES gpu_backends
  ENVIRONMENT LD_LIBRARY_PATH=${FAKE_OPENCL_DIR}/standin)
add_dependencies(opencl_standin_tests fake_opencl_standin)

# A libOpenCL.so without clGetDeviceIDs.
diag_gtest(opencl_missing_symbol_tests SOURCES gpu/test_opencl_missing_symbol.cpp LIBRARIES gpu_backends
  ENVIRONMENT LD_LIBRARY_PATH=${FAKE_OPENCL_DIR}/no-device-ids)
add_dependencies(opencl_missing_symbol_tests fake_opencl_no_device_ids)

# Debian's real ICD loader with the fake ICD or PoCL behind it, and the
# gravik program run with its own library folders.
diag_gtest(opencl_loader_tests SOURCES gpu/test_opencl_loader.cpp LIBRARIES gpu_backends)
add_dependencies(opencl_loader_tests fake_opencl_icd fake_opencl_standin fake_opencl_no_device_ids gravik)

foreach(test_program opencl_standin_tests opencl_missing_symbol_tests opencl_loader_tests)
  target_compile_definitions(${test_program} PRIVATE ${OPENCL_TEST_DEFINITIONS})
  target_include_directories(${test_program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakes/opencl)
endforeach()
