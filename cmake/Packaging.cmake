# Install layout and the Debian package.
#
# The agent looks for its collection script and config.ini in the fixed directory
# /usr/local/share/kxinventory, so the default prefix /usr/local is the only one that gives a
# working installation; other prefixes are for staging (or use DESTDIR).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    message(WARNING "kxinventory: the agent reads /usr/local/share/kxinventory whatever the "
                    "install prefix is; with prefix ${CMAKE_INSTALL_PREFIX} it will not find "
                    "its script there")
endif()

set(KX_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/kxinventory")
set(KX_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "systemd unit directory, relative to the install prefix")
set(KX_AGENT_PATH "${CMAKE_INSTALL_FULL_SBINDIR}/kxinventory")
set(KX_DOC_DIR "${CMAKE_INSTALL_FULL_DOCDIR}")

# Directories the package creates must not inherit the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(PROGRAMS "${PROJECT_SOURCE_DIR}/packaging/linuxinventory.sh" DESTINATION "${KX_SHARE_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/config.ini.example"
        DESTINATION "${KX_SHARE_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

configure_file("${PROJECT_SOURCE_DIR}/packaging/kxinventory.service.in"
               "${PROJECT_BINARY_DIR}/packaging/kxinventory.service" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/kxinventory.service"
              "${PROJECT_SOURCE_DIR}/packaging/kxinventory.timer"
        DESTINATION "${KX_SYSTEMD_UNIT_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/man/kxdump.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxinventory)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "kxinventory maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hardware and software inventory agent for Linux hosts")
set(CPACK_PACKAGE_DESCRIPTION "Collects the hardware and the installed packages of the host \
once a day (systemd timer), writes them as two binary inventory files and uploads them by \
HTTP(S) PUT to a management server configured in /usr/local/share/kxinventory/config.ini.")
# Same layout as `cmake --install` with the default prefix: the agent's paths are fixed.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies (libcurl, pugixml, Boost) come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Commands the collection script relies on; the rest it skips when missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "coreutils, util-linux, procps, iproute2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dmidecode, pciutils, udev, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
