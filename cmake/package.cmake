# The Debian package: where `cmake --install` puts each file, and CPack's DEB generator, which
# scripts/package.sh drives. The files it adds to the program live in packaging/.
include(GNUInstallDirs)

# The package's version is the one the program reports, read from the one place it is written.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/services/product.h vq_version_line REGEX "kVersion = \"[^\"]+\"")
if(NOT vq_version_line MATCHES "kVersion = \"([^\"]+)\"")
  message(FATAL_ERROR "package: no kVersion in src/services/product.h")
endif()
set(VQ_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/services/product.h)

set(VQ_PKG_SRC ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(VQ_PKG_OUT ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${VQ_PKG_OUT})

# A release's changelog entry carries its version; the tests fail when they part.
file(STRINGS ${VQ_PKG_SRC}/changelog vq_changelog_head LIMIT_COUNT 1)
if(NOT vq_changelog_head MATCHES "^velquora \\(${VQ_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${VQ_VERSION} at its top: add one")
endif()

# The manual page, its options taken from the README's table; both it and the changelog are
# compressed with -n, so no file name or time stamp makes two builds differ.
add_custom_command(
  OUTPUT ${VQ_PKG_OUT}/velquora.1 ${VQ_PKG_OUT}/velquora.1.gz
  COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_CURRENT_SOURCE_DIR}/README.md -DTEMPLATE=${VQ_PKG_SRC}/velquora.1.in
          -DCHANGELOG=${VQ_PKG_SRC}/changelog -DVERSION=${VQ_VERSION} -DOUT=${VQ_PKG_OUT}/velquora.1
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.cmake
  COMMAND gzip -9nkf ${VQ_PKG_OUT}/velquora.1
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${VQ_PKG_SRC}/velquora.1.in ${VQ_PKG_SRC}/changelog
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manpage.cmake
  COMMENT "Making the manual page velquora(1)"
  VERBATIM)
add_custom_command(
  OUTPUT ${VQ_PKG_OUT}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${VQ_PKG_SRC}/changelog ${VQ_PKG_OUT}/changelog
  COMMAND gzip -9nf ${VQ_PKG_OUT}/changelog
  DEPENDS ${VQ_PKG_SRC}/changelog
  VERBATIM)
add_custom_target(vq_package_files ALL DEPENDS ${VQ_PKG_OUT}/velquora.1.gz ${VQ_PKG_OUT}/changelog.gz)

# The copyright file takes the fonts' licence text from the licence file shipped with them,
# written as a DEP-5 text: each line indented by one space, an empty line as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/src/web/fonts/OFL-hind-siliguri.txt vq_ofl)
string(FIND "${vq_ofl}" "SIL OPEN FONT LICENSE Version 1.1" vq_ofl_start)
if(vq_ofl_start EQUAL -1)
  message(FATAL_ERROR "package: src/web/fonts/OFL-hind-siliguri.txt holds no SIL Open Font License")
endif()
string(SUBSTRING "${vq_ofl}" ${vq_ofl_start} -1 vq_ofl)
string(STRIP "${vq_ofl}" vq_ofl)
string(REGEX REPLACE "[ \t]*\n" "\n" vq_ofl "${vq_ofl}")
string(REPLACE "\n" "\n " VQ_OFL_TEXT " ${vq_ofl}")
string(REPLACE "\n \n" "\n .\n" VQ_OFL_TEXT "${VQ_OFL_TEXT}")
string(REPLACE "\n \n" "\n .\n" VQ_OFL_TEXT "${VQ_OFL_TEXT}")
configure_file(${VQ_PKG_SRC}/copyright.in ${VQ_PKG_OUT}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/web/fonts/OFL-hind-siliguri.txt)

# The profile in /etc is a configuration file: an upgrade keeps the administrator's changes.
file(WRITE ${VQ_PKG_OUT}/conffiles "/etc/ufw/applications.d/velquora\n")

install(TARGETS velquora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's ident, as Debian's own dh_strip
# does: nothing reads it at run time.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velquora\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${VQ_PKG_SRC}/velquora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/web/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velquora.svg)
install(FILES ${VQ_PKG_OUT}/velquora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# systemd looks for user units in /usr/lib/systemd/user whatever the libdir of the system.
install(FILES ${VQ_PKG_SRC}/velquora.service DESTINATION lib/systemd/user)
install(FILES ${VQ_PKG_SRC}/velquora.ufw DESTINATION /etc/ufw/applications.d RENAME velquora)
install(FILES ${VQ_PKG_OUT}/copyright ${VQ_PKG_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquora)
set(CPACK_PACKAGE_VERSION ${VQ_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files, folders and texts between the devices of one network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velquora moves files, whole folders and short texts straight between the
devices of one local network: no cloud, no account, no app to install on
the phone. Every PC runs this console program; any browser on the network
opens its page, picks a destination PC (found automatically by broadcast)
and sends straight to it in resumable chunks. The receiving user approves
each item on their own page.
.
The package holds the program, its manual page, a menu entry, a systemd
user unit to run it in the background and a ufw application profile.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velquora maintainers <maintainers@users.noreply.c-seed-fe31c37c.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the binary by dpkg-shlibdeps, never written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens the browser at start and the receive folder from the page. Every desktop has
# it; as a Recommends it would pull ~300 MB of X libraries onto a headless PC (measured on a
# clean Debian 12), where the program runs with -no-open and needs none of it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VQ_PKG_OUT}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
