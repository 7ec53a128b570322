# Run by cpack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package a postinst and a postrm that run ldconfig whenever it
# holds a shared object under /usr/lib. Ours is the private page view module,
# which the program opens by its path: the linker's cache has no use for it.
# Debian wants no ldconfig call in maintainer scripts, and a package with a
# postrm stays behind after `apt remove` (state rc) although it keeps no
# configuration. So the package is built again without the two scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.contents")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
