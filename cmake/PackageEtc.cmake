# Run by CPack after the install into its staging folder: the files that
# the install rules put in PREFIX/etc move to /etc, where dpkg keeps them as
# conffiles.
set(staged_etc ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/etc)
if(IS_DIRECTORY ${staged_etc} AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/")
  file(RENAME ${staged_etc} ${CPACK_TEMPORARY_DIRECTORY}/etc)
endif()
