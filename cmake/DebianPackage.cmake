# What an operator of many hosts needs besides the programs. debian/ builds
# the Debian package from these install rules (make package).
set(DIAG_PACKAGE_NAME gpu-stack-diagnostics)
set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(DIAG_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units are installed")
install(FILES ${packaging_dir}/checkhost.bash-completion RENAME checkhost
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${packaging_dir}/checkhost-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/${DIAG_PACKAGE_NAME}/prometheus)
install(FILES ${packaging_dir}/gpu-stack-diagnostics.service ${packaging_dir}/gpu-stack-diagnostics.timer
  DESTINATION ${DIAG_SYSTEMD_UNIT_DIR})
# /etc/gpu-stack-diagnostics holds only what the operator puts there; the
# accept and expect files to start from are examples.
install(FILES ${packaging_dir}/accept ${packaging_dir}/expect
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${DIAG_PACKAGE_NAME}/examples)
