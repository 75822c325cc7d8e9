# Read by cpack when it makes a package. The program's dependencies are worked out here, not by
# CPack's own dpkg-shlibdeps step, because those of the GUI module it embeds must join them.
if(CPACK_GENERATOR STREQUAL "DEB")
    execute_process(
        COMMAND "${CPACK_TAVIRO_SOURCE_DIR}/packaging/depends.sh" "${CPACK_TAVIRO_PROGRAM}"
                "${CPACK_TAVIRO_GUI_MODULE}" "${CPACK_TAVIRO_PRINT_MODULE}"
        OUTPUT_VARIABLE depends
        RESULT_VARIABLE failed)
    string(STRIP "${depends}" CPACK_DEBIAN_PACKAGE_DEPENDS)
    if(failed OR CPACK_DEBIAN_PACKAGE_DEPENDS STREQUAL "")
        message(FATAL_ERROR "cannot work out the package's dependencies")
    endif()
endif()
