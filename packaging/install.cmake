# What `cmake --install` and `cpack -G DEB` put where: the programs in bin/,
# the data they load at run time in share/zarorura (found there by
# platform/data_paths), desktop entries, the manual page, bash completion and
# the documents.

set(ZR_DOC_FOLDER ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

install(TARGETS zarorura-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/Signature DESTINATION ${ZR_DATA_SUBFOLDER})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarorura-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zarorura-cli)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${ZR_DOC_FOLDER})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/formats/ DESTINATION ${ZR_DOC_FOLDER}/formats)

if(ZARORURA_BUILD_GUI)
  install(TARGETS zarorura zediziz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/app/stips.txt DESTINATION ${ZR_DATA_SUBFOLDER})
  install(FILES ${ZEDIZIZ_HELP} DESTINATION ${ZR_DATA_SUBFOLDER}/help)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarorura.desktop ${CMAKE_SOURCE_DIR}/packaging/zediziz.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# The manual page of zarorura-cli, made from its --help when help2man is there.
find_program(ZR_HELP2MAN help2man)
find_program(ZR_GZIP gzip)
if(ZR_HELP2MAN AND ZR_GZIP)
  set(ZR_MAN_PAGE ${CMAKE_BINARY_DIR}/man/zarorura-cli.1.gz)
  add_custom_command(
    OUTPUT ${ZR_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:zarorura-cli> -DHELP2MAN=${ZR_HELP2MAN} -DGZIP=${ZR_GZIP}
            -DOUT=${ZR_MAN_PAGE} -P ${CMAKE_SOURCE_DIR}/packaging/man_page.cmake
    DEPENDS zarorura-cli ${CMAKE_SOURCE_DIR}/packaging/man_page.cmake
    COMMENT "Making the manual page of zarorura-cli")
  add_custom_target(zarorura-cli-man ALL DEPENDS ${ZR_MAN_PAGE})
  install(FILES ${ZR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found: no manual page for zarorura-cli")
endif()

# --- Debian package (cpack -G DEB) ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# The version is the project's, the one `zarorura-cli --version` prints.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only data recovery for damaged or reformatted disks")
set(ZARORURA_PACKAGE_MAINTAINER "Zarorura developers <zarorura@example.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${ZARORURA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZARORURA_PACKAGE_MAINTAINER})
# The long description; CPack puts the summary above it and indents it for
# the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Recovers files from XFS, ext2/3/4, UFS1/UFS2, FAT12/16/32, NTFS and HFS+
volumes, their deleted entries included, found through the partition table
or a search for lost volumes, and carves files by signature where no file
system is left. The source, a block device or a disk-image file, is only
ever opened read-only.

This package holds the command line zarorura-cli and, when built with Qt 6,
the desktop programs zarorura and zediziz.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library packages the programs need, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZARORURA_BUILD_GUI)
  # Loaded by Qt at run time, so no library dependency names them: the
  # platform plugins the windows need, and the picture formats of the preview.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's prefix, whatever CMAKE_INSTALL_PREFIX is: the programs find their
# data relative to themselves first (platform/data_paths.h).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
