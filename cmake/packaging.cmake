# Installation layout and the Debian package.
#
#   cmake --install build [--prefix /usr/local]
#     bin/markforge
#     share/man/man1/markforge.1.gz
#     lib/systemd/system/markforge.service
#     share/bash-completion/completions/markforge
#     share/doc/markforge/markforge.env.example, API.md
#     share/doc/markforge/examples/nginx/markforge.conf (a proxy site, not enabled)
#
#   cpack -G DEB (make package): markforge_<version>_amd64.deb, installed
#   under /usr, its dependencies worked out by dpkg-shlibdeps from the
#   libraries the executable actually links.

include(GNUInstallDirs)

set(MARKFORGE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
cmake_path(NORMAL_PATH MARKFORGE_PACKAGING_DIR)

install(TARGETS markforge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages compressed; gzip -n keeps the archive
# reproducible (no name, no time stamp).
find_program(MARKFORGE_GZIP gzip)
if(MARKFORGE_GZIP)
  set(MARKFORGE_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/markforge.1.gz)
  add_custom_command(
    OUTPUT ${MARKFORGE_MAN_GZ}
    COMMAND ${MARKFORGE_GZIP} -9 -n -c ${MARKFORGE_PACKAGING_DIR}/markforge.1 > ${MARKFORGE_MAN_GZ}
    DEPENDS ${MARKFORGE_PACKAGING_DIR}/markforge.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(markforge_man ALL DEPENDS ${MARKFORGE_MAN_GZ})
  install(FILES ${MARKFORGE_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${MARKFORGE_PACKAGING_DIR}/markforge.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The unit's ExecStart names the executable by its installed path, which
# is known only at install time (cmake --install --prefix, or CPack's /usr).
# The tests analyse a copy made at configure time for the configured prefix.
set(MARKFORGE_EXE ${CMAKE_INSTALL_FULL_BINDIR}/markforge)
configure_file(${MARKFORGE_PACKAGING_DIR}/markforge.service.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/markforge.service @ONLY)
unset(MARKFORGE_EXE)
install(CODE "
  set(MARKFORGE_EXE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/markforge\")
  configure_file(\"${MARKFORGE_PACKAGING_DIR}/markforge.service.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/markforge.service\" @ONLY)
  file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/markforge.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

install(FILES ${MARKFORGE_PACKAGING_DIR}/markforge.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME markforge)
install(FILES ${MARKFORGE_PACKAGING_DIR}/markforge.env.example ${MARKFORGE_PACKAGING_DIR}/../docs/API.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# An example, not an enabled site: it names a host and ports that each
# site chooses, and nginx is not a dependency (Debian keeps such files in
# the package's examples; the administrator copies one to sites-available).
install(FILES ${MARKFORGE_PACKAGING_DIR}/nginx/markforge.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nginx)

# --- Debian package ---------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME markforge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "markforge")
set(CPACK_PACKAGE_CONTACT "markforge maintainers <maintainers@markforge.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "barcode images as PNG, from the command line or a loopback HTTP service")
set(CPACK_PACKAGE_DESCRIPTION
    "markforge renders QR Code, Data Matrix, Aztec Code, PDF417, Code 128, Code 39,
Code 93, Codabar, Interleaved 2 of 5, Standard 2 of 5, EAN-13 and EAN-8
symbols as 8-bit grayscale PNG images. It runs once from the command line
(markforge generate) or as an HTTP service on 127.0.0.1, with a systemd unit.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # markforge_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the executable links, as dpkg-shlibdeps
# finds them, never a list written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# postinst writes the root-only environment file with a fresh exit token;
# prerm stops the service; postrm removes the file on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${MARKFORGE_PACKAGING_DIR}/debian/postinst
    ${MARKFORGE_PACKAGING_DIR}/debian/prerm
    ${MARKFORGE_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
