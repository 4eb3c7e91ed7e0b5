# Installation and the Debian package.
#
# The wizard looks for VelquorUndelete.chm beside its own executable (resolved through /proc/self/exe),
# so both live in one program folder; /usr/bin/velquor-undelete is a relative symbolic link to it. The
# desktop menu starts it through pkexec, whose polkit action names that folder's executable.
#
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-package && (cd build-package && cpack)

set(VQU_PROGRAM_SUBDIR lib/velquor-undelete)
set(VQU_PROGRAM_DIR ${CMAKE_INSTALL_PREFIX}/${VQU_PROGRAM_SUBDIR})
set(VQU_LINUX_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux)
set(VQU_LINUX_BUILD ${CMAKE_BINARY_DIR}/linux)

# The files that name the program's folder carry the install prefix this tree was configured with.
configure_file(${VQU_LINUX_SOURCE}/velquor-undelete.desktop.in ${VQU_LINUX_BUILD}/velquor-undelete.desktop @ONLY)
configure_file(${VQU_LINUX_SOURCE}/io.velquor.Undelete.policy.in ${VQU_LINUX_BUILD}/io.velquor.Undelete.policy @ONLY)
file(CREATE_LINK ../${VQU_PROGRAM_SUBDIR}/velquor-undelete ${VQU_LINUX_BUILD}/velquor-undelete SYMBOLIC)

find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${VQU_LINUX_BUILD}/vqu.1.gz
  COMMAND ${GZIP} -9 -n -c ${VQU_LINUX_SOURCE}/vqu.1 > ${VQU_LINUX_BUILD}/vqu.1.gz
  DEPENDS ${VQU_LINUX_SOURCE}/vqu.1
  COMMENT "Compressing the manual page vqu.1")
add_custom_target(vqu_manual ALL DEPENDS ${VQU_LINUX_BUILD}/vqu.1.gz)

install(TARGETS vqu RUNTIME DESTINATION bin)
install(FILES ${VQU_LINUX_BUILD}/vqu.1.gz DESTINATION share/man/man1)

if(TARGET velquor-undelete)
  install(TARGETS velquor-undelete RUNTIME DESTINATION ${VQU_PROGRAM_SUBDIR})
  if(TARGET vqu_help)
    install(FILES ${VQU_HELP_FILE} DESTINATION ${VQU_PROGRAM_SUBDIR})
  endif()
  install(FILES ${VQU_LINUX_BUILD}/velquor-undelete DESTINATION bin)
  install(FILES ${VQU_LINUX_BUILD}/velquor-undelete.desktop DESTINATION share/applications)
  install(FILES ${VQU_LINUX_SOURCE}/io.velquor.Undelete.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${VQU_LINUX_BUILD}/io.velquor.Undelete.policy DESTINATION share/polkit-1/actions)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/app.svg DESTINATION share/icons/hicolor/scalable/apps
          RENAME velquor-undelete.svg)
endif()

# The folders' order: each includes only the ones below it, and Qt stays out of the engine and the jobs.
if(BUILD_TESTING)
  add_test(NAME layer_order_check COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-layers.sh
                                          ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(layer_order_check PROPERTIES LABELS unit)
endif()

# The desktop file, the AppStream data and the manual page checked by their own validators, and the
# manual page against every command's --help.
if(BUILD_TESTING AND TARGET velquor-undelete)
  add_test(NAME linux_files_check
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-linux-files.sh ${CMAKE_CURRENT_SOURCE_DIR}
                   ${VQU_LINUX_BUILD} $<TARGET_FILE:vqu> ${VQU_PROGRAM_DIR})
  set_tests_properties(linux_files_check PROPERTIES LABELS unit)
  # The package as cpack makes it from this tree, checked for every installed file (not installed here).
  # A sanitizer build is no package anyone ships.
  if(NOT VQU_SANITIZE AND NOT VQU_FUZZ)
    add_test(NAME package_contents_check
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-deb-contents.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_INSTALL_PREFIX})
    set_tests_properties(package_contents_check PROPERTIES LABELS integration)
  endif()
endif()

set(VQU_PACKAGE_MAINTAINER "Velquor Undelete developers <undelete@velquor.io>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquor-undelete)
set(CPACK_PACKAGE_VENDOR Velquor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover deleted and lost files from FAT and NTFS volumes")
# CPack puts the summary first and indents these lines itself; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velquor Undelete gets deleted and lost files back from FAT16, FAT32 and
NTFS volumes. It reads a drive or a disk image strictly read-only, lists
every live and deleted file the file system still describes, and writes
the chosen files to a folder on another drive, into ZIP archives or onto
a CD or DVD. A whole disk can be searched for lost partitions.

The package holds the wizard, velquor-undelete, and the command-line
tool vqu over the same engine.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VQU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Loaded at run time, so no linked library names them: the xcb platform plugin that lets the wizard open
# a window, and the SVG plugins that draw its icon; pkexec starts it from the menu.
set(vqu_runtime_extras "qt6-qpa-plugins, libqt6svg6, pkexec")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${vqu_runtime_extras}")
else()
  # Debian 12's packages of the libraries the two programs link.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libqt6core6, libqt6gui6, libqt6widgets6, libblkid1, libminizip1, zlib1g, libchm1, libxcb1, libburn4, libisofs6, libewf2, libvhdi1, libvmdk1, libqcow1, libfuse3-3, ${vqu_runtime_extras}")
endif()
# fusermount3, with which `vqu mount` mounts for a user and anyone unmounts it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, fuse3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sleuthkit, testdisk")
include(CPack)
