# The Debian package, built from the install rules by `make package` or cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gpu-stack-diagnostics)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "GPU Stack Diagnostics Team <gpu-stack-diagnostics@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diagnostic checks for OpenCL and Level Zero GPU compute stacks")
set(CPACK_PACKAGE_DESCRIPTION
  "Checks for machines that run GPU compute software. They report what the
OpenCL and Level Zero stacks see (platforms, drivers, devices and their
properties and metrics), whether the installed Velmar products fit the
installed GPU drivers, and what to upgrade.

checkhost runs the checks and shows their findings; gravik prints the GPU
check's findings as JSON.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The architecture is left to CPack, which asks dpkg --print-architecture.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Declared rather than left to CPack's dpkg-shlibdeps run, which would also
# add ldconfig calls for the modules below /usr/lib; they are only ever
# opened with dlopen by path. The package test compares this list with what
# dpkg-shlibdeps finds in the packaged files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libjson-c5 (>= 0.15), libsqlite3-0")
# The GPU loaders are opened at run time; without them the GPU check still
# answers, with an error section for each missing stack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ocl-icd-libopencl1, libze1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# What an operator of many hosts needs besides the programs.
set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
find_program(GZIP_PROGRAM gzip REQUIRED)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${GZIP_PROGRAM} -9nc ${packaging_dir}/changelog > ${changelog_gz}
  DEPENDS ${packaging_dir}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${packaging_dir}/copyright ${changelog_gz} DESTINATION ${doc_dir})
install(FILES ${packaging_dir}/checkhost.bash-completion RENAME checkhost
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${packaging_dir}/checkhost-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/${CPACK_PACKAGE_NAME}/prometheus)
install(FILES ${packaging_dir}/gpu-stack-diagnostics.service ${packaging_dir}/gpu-stack-diagnostics.timer
  DESTINATION lib/systemd/system)
# The operator's folder; the accept and expect files are conffiles, so an upgrade keeps
# the operator's lines. The compatibility database an operator puts there is
# no file of the package, so dpkg never replaces it.
install(FILES ${packaging_dir}/accept ${packaging_dir}/expect DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/conffiles)
# Installed below the prefix, /etc belongs at the root of the package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageEtc.cmake)
include(CPack)
