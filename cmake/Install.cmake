# Install rules for murv, and its packages: a Debian package on Linux
# (cpack -G DEB), a zip file on Windows (cpack -G ZIP).
include(GNUInstallDirs)

# The manual page names the project version.
configure_file(doc/murv.1.in murv.1 @ONLY)

if(WIN32)
  # One flat folder: the program and what a user reads, the manual as HTML.
  install(TARGETS murv RUNTIME DESTINATION .)
  install(FILES README.md CHANGELOG.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  find_program(MURV_MANDOC mandoc)
  if(MURV_MANDOC)
    add_custom_command(
      OUTPUT murv.html
      COMMAND ${MURV_MANDOC} -T html ${PROJECT_BINARY_DIR}/murv.1 > murv.html
      DEPENDS ${PROJECT_BINARY_DIR}/murv.1
      COMMENT "Writing the manual page as HTML")
    add_custom_target(murv_manual ALL DEPENDS murv.html)
    install(FILES ${PROJECT_BINARY_DIR}/murv.html DESTINATION .)
  else()
    message(WARNING "mandoc not found: the Windows package will hold no manual")
  endif()
else()
  install(TARGETS murv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET murv_exiv2)
    # Loaded, never run: no execute bit.
    install(TARGETS murv_exiv2 LIBRARY DESTINATION ${MURV_MODULE_INSTALL_DIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/murv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion from a file named after it.
  install(FILES completion/murv.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME murv)
endif()

set(CPACK_PACKAGE_NAME murv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Murvane maintainers")
set(CPACK_PACKAGE_CONTACT "Murvane maintainers <maintainers@murvane.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://murvane.example.org")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorts the files of one folder into subfolders")
set(CPACK_PACKAGE_DESCRIPTION
    "murv tidies one folder: given a folder, a file mask and a sort switch,\n"
    "it moves every matching file into a subfolder named by the file's first\n"
    "character (-a), its extension (-t) or its creation date in the user's\n"
    "short date format (-d); -d can also take the date a photo was taken\n"
    "(read by exiv2) or the last change, in a format of the user's choosing.\n"
    "A move never replaces an existing file, and a sort can be previewed\n"
    "first and undone afterwards.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CPACK_PACKAGE_HOMEPAGE_URL})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The completion file is read only through bash-completion's loader.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The staged tree gets what Debian asks of every package beside the
  # program: the copyright file, the changelog and compressed manual pages.
  set(CPACK_MURV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/PrepareTree.cmake)
endif()
include(CPack)
