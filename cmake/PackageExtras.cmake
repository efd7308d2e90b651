# Run by CPack while it stages each package (CPACK_INSTALL_SCRIPTS): files that only the packages
# carry, outside the install prefix, where each distribution's tools look for them. file(INSTALL)
# puts them under the staging directory (DESTDIR).
if(NOT DEFINED ENV{DESTDIR})
    message(FATAL_ERROR "kxinventory: package extras are staged by CPack only")
endif()
set(kx_packaging "${CPACK_KX_SOURCE_DIR}/packaging")
set(kx_scratch "${CPACK_PACKAGE_DIRECTORY}/package-extras")
file(MAKE_DIRECTORY "${kx_scratch}")
# gzip -9n: no name or time stamp in the header, so the bytes depend on the text alone.
execute_process(COMMAND gzip -9nc "${kx_packaging}/changelog"
                OUTPUT_FILE "${kx_scratch}/changelog.gz" RESULT_VARIABLE kx_status)
if(NOT kx_status EQUAL 0)
    message(FATAL_ERROR "kxinventory: gzip failed on ${kx_packaging}/changelog")
endif()
set(kx_mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${kx_packaging}/copyright" "${kx_scratch}/changelog.gz"
     DESTINATION /usr/share/doc/kxinventory ${kx_mode})
if(CPACK_GENERATOR STREQUAL "DEB")
    file(INSTALL "${kx_packaging}/lintian-overrides" DESTINATION /usr/share/lintian/overrides
         RENAME kxinventory ${kx_mode})
endif()
