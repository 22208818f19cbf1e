# Install rules for the murv command, and its Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS murv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/murv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file named after it.
install(FILES completion/murv.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME murv)

set(CPACK_PACKAGE_NAME murv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Murvane maintainers")
set(CPACK_PACKAGE_CONTACT "Murvane maintainers <maintainers@murvane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorts the files of one folder into subfolders")
set(CPACK_PACKAGE_DESCRIPTION
    "murv tidies one folder: given a folder, a file mask and a sort switch,\n"
    "it moves every matching file into a subfolder named by the file's first\n"
    "character (-a), its extension (-t) or its creation date in the user's\n"
    "short date format (-d). A move never replaces an existing file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://murvane.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships manual pages compressed; the staged tree is packed as is.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
