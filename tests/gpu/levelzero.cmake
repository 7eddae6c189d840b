# Level Zero backend: its test driver (two faces from one source) and tests.
set(LZ_FAKE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fakes/levelzero)
set(LZ_FAKE_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fakes/levelzero)

add_library(lz_fake_core STATIC ${LZ_FAKE_SOURCE}/fake_level_zero.cpp)
target_include_directories(lz_fake_core PUBLIC ${LZ_FAKE_SOURCE} ${LEVEL_ZERO_INCLUDE_DIR})
target_link_libraries(lz_fake_core PUBLIC PkgConfig::JSONC)

# A driver for the real loader: ZE_ENABLE_ALT_DRIVERS=<absolute path of it>.
add_library(lz_fake_driver SHARED ${LZ_FAKE_SOURCE}/driver_face.cpp)
target_link_libraries(lz_fake_driver PRIVATE lz_fake_core)
# The dispatch tables the loader asks for, listed once with the replay driver.
target_include_directories(lz_fake_driver PRIVATE ${PROJECT_SOURCE_DIR}/capture/replay)
set_target_properties(lz_fake_driver PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LZ_FAKE_OUTPUT}/driver)

# A stand-in libze_loader.so in a folder of its own, to be put first on
# LD_LIBRARY_PATH. With a name in ARGN that entry point is left out, as in an
# older loader.
function(lz_standin_loader target folder)
  add_library(${target} SHARED ${LZ_FAKE_SOURCE}/loader_face.cpp)
  target_link_libraries(${target} PRIVATE lz_fake_core)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ze_loader LIBRARY_OUTPUT_DIRECTORY ${LZ_FAKE_OUTPUT}/${folder})
  if(ARGN)
    set(map ${LZ_FAKE_OUTPUT}/${target}.map)
    file(WRITE ${map} "{\n  global: *;\n  local: ${ARGN};\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  endif()
endfunction()
lz_standin_loader(lz_standin_loader standin)
lz_standin_loader(lz_standin_loader_without_zeDeviceGet standin-without-zeDeviceGet zeDeviceGet)

# A machine with only the runtime package: libze_loader.so cannot be opened
# (here: an empty file that comes first), libze_loader.so.1 is the real one.
file(WRITE ${LZ_FAKE_OUTPUT}/runtime-only/libze_loader.so "")
# No usable loader under either name.
file(WRITE ${LZ_FAKE_OUTPUT}/no-loader/libze_loader.so "")
file(WRITE ${LZ_FAKE_OUTPUT}/no-loader/libze_loader.so.1 "")

add_library(lz_scenario STATIC ${LZ_FAKE_SOURCE}/scenario.cpp)
target_link_libraries(lz_scenario PUBLIC gpu_backends dpkg_database GTest::gtest)
target_include_directories(lz_scenario PUBLIC ${LZ_FAKE_SOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_definitions(lz_scenario PRIVATE
  LZ_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero"
  LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>"
  NO_LEVEL_ZERO_DRIVER="${NO_LEVEL_ZERO_DRIVER}")
add_dependencies(lz_scenario lz_fake_driver)

diag_gtest(levelzero_tests
  SOURCES gpu/test_levelzero_texts.cpp gpu/test_levelzero_report.cpp gpu/test_levelzero_program.cpp
  LIBRARIES lz_scenario)
target_compile_definitions(levelzero_tests PRIVATE
  LZ_GRAVIK="$<TARGET_FILE:gravik>"
  LZ_STANDIN_WITHOUT_ZEDEVICEGET_DIR="$<TARGET_FILE_DIR:lz_standin_loader_without_zeDeviceGet>"
  LZ_RUNTIME_ONLY_DIR="${LZ_FAKE_OUTPUT}/runtime-only"
  LZ_NO_LOADER_DIR="${LZ_FAKE_OUTPUT}/no-loader")
add_dependencies(levelzero_tests gravik lz_standin_loader_without_zeDeviceGet)

# The stand-in loader must come first when the process starts.
diag_gtest(levelzero_standin_tests
  SOURCES gpu/test_levelzero_standin.cpp
  LIBRARIES lz_scenario
  ENVIRONMENT "LD_LIBRARY_PATH=${LZ_FAKE_OUTPUT}/standin")
add_dependencies(levelzero_standin_tests lz_standin_loader)
