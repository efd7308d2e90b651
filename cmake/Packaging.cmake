# Install layout and the packages (.deb and .rpm).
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
# systemd-tmpfiles reads /usr/local/lib/tmpfiles.d as well: the work directory is made root's at
# every boot, and by the packages' scripts at installation.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/kxinventory-tmpfiles.conf"
        DESTINATION lib/tmpfiles.d RENAME kxinventory.conf
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(page kxinventory.8 kxdump.1)
    string(REGEX REPLACE ".*\\." "" section "${page}")
    # Tolerated while a page is still being written.
    if(EXISTS "${PROJECT_SOURCE_DIR}/packaging/man/${page}")
        install(FILES "${PROJECT_SOURCE_DIR}/packaging/man/${page}"
                DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxinventory)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "kxinventory maintainers <kxinventory@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hardware and software inventory agent for Linux hosts")
# Lines of at most 79 characters: Debian shows the description as it stands.
set(CPACK_PACKAGE_DESCRIPTION "Collects the hardware (machine, processors, memory, disks,
volumes, network adapters) and the installed packages of the host once a day
(systemd timer), writes them as two binary inventory files and uploads them by
HTTP(S) PUT to the management server set in
/usr/local/share/kxinventory/config.ini. kxdump prints such files as JSON.")
# Same layout as `cmake --install` with the default prefix: the agent's paths are fixed.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
# Copyright notices, changelog and lintian's overrides, outside the install prefix.
set(CPACK_KX_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_INSTALL_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageExtras.cmake")
# The commands the collection script relies on beyond Debian's essential ones (coreutils,
# util-linux, grep, findutils, gzip); the rest it skips when missing.
set(kx_script_commands "procps, iproute2")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(KX_PORTABLE)
    # Only glibc (2.31 on, checked by the package test) and libcurl.so.4 are shared; Debian 13
    # and Ubuntu 24.04 ship libcurl.so.4 as libcurl4t64.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.31), libcurl4 | libcurl4t64, ${kx_script_commands}")
else()
    # A developer's package: library dependencies come from the binaries themselves.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kx_script_commands}")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dmidecode, pciutils, udev, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The Red Hat family (and SUSE): the same files and units, the same scripts' effects. Library
# requirements are generated from the binaries; the command packages differ in name
# (procps-ng provides procps; the ip command is iproute there, iproute2 on SUSE).
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_GROUP "System Environment/Daemons")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# No /usr/lib/.build-id links: the same files as the .deb.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_PACKAGE_REQUIRES "coreutils, util-linux, procps, (iproute or iproute2)")
set(CPACK_RPM_PACKAGE_SUGGESTS "dmidecode, pciutils, systemd")
# The maintainer scripts serve both: they read dpkg's and rpm's arguments.
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE "${PROJECT_SOURCE_DIR}/packaging/postinst")
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE "${PROJECT_SOURCE_DIR}/packaging/prerm")
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE "${PROJECT_SOURCE_DIR}/packaging/postrm")
# The system's directories are the filesystem package's; this package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/local /usr/local/bin /usr/local/sbin /usr/local/lib /usr/local/lib/systemd
    /usr/local/lib/systemd/system /usr/local/lib/tmpfiles.d /usr/local/share
    /usr/local/share/doc /usr/local/share/man /usr/local/share/man/man1
    /usr/local/share/man/man8)
include(CPack)
