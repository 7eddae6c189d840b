# checkhost-slurm: its parts (gres.conf, the node's state, the reason, the
# options), and the whole program run by a real slurmd on 127.0.0.1.
if(TARGET checkhost-slurm)
  diag_gtest(checkhost_slurm_parts_tests SOURCES host/test_slurm_parts.cpp LIBRARIES checkhost_slurm_parts)
  diag_gtest(checkhost_slurm_tests SOURCES host/test_checkhost_slurm.cpp LIBRARIES frame
    PROPERTIES RUN_SERIAL TRUE)
  target_compile_definitions(checkhost_slurm_tests PRIVATE CHECKHOST_SLURM="$<TARGET_FILE:checkhost-slurm>" CHECKHOST="$<TARGET_FILE:checkhost>"
    STACK_MODULE="$<TARGET_FILE:gpuwhy_library>" GRAVIK_MODULE="$<TARGET_FILE:gravik_library>"
    STACK_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stack" HANGING_LIBRARY="$<TARGET_FILE:switched_icd_hangs>"
    LZ_FAKE_DRIVER="$<TARGET_FILE:lz_fake_driver>" LZ_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/levelzero"
    FAKE_OPENCL_ICD="$<TARGET_FILE:fake_opencl_icd>" OPENCL_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/opencl")
  add_dependencies(checkhost_slurm_tests checkhost-slurm checkhost gpuwhy_library gravik_library switched_icd_hangs
    lz_fake_driver fake_opencl_icd)
endif()
