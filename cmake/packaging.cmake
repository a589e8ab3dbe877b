# Release packages (cmake --build --preset <preset> --target package):
#   windows: orvalen-<version>-windows-x64.zip, a folder with tamsic.exe,
#            the users' README.md, NOTICE.txt and the user docs
#   linux:   orvalen-<version>-linux-x64.tar.gz (bin/tamsic, share/doc/orvalen,
#            share/man/man1/tamsic.1.gz) and orvalen_<version>_amd64.deb
#            (the same below /usr, with copyright and changelog), both with
#            the fleet docs and their examples, and the Slurm health check
#            and node-problem-detector plugin in libexec/orvalen (Linux nodes
#            only: not in the zip)
# The developers' notes (docs/reliability.md, docs/architecture.md) stay out of every package.
include(${CMAKE_CURRENT_LIST_DIR}/user_readme.cmake)
set(ORVALEN_USER_DOCS docs/json-report.md docs/json-report.schema.json docs/json-runs.schema.json
    docs/gpu-list.schema.json docs/wizard.md)
if(WIN32)
  install(TARGETS tamsic RUNTIME DESTINATION .)
  install(FILES ${ORVALEN_USER_README} packaging/NOTICE.txt DESTINATION .)
  install(FILES ${ORVALEN_USER_DOCS} DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  include(GNUInstallDirs)
  # Debian wants manual pages and changelogs compressed, reproducibly (-n: no
  # name or time stamp inside).
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(packaging_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
  add_custom_command(
    OUTPUT ${packaging_out}/tamsic.1.gz ${packaging_out}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/tamsic.1 > ${packaging_out}/tamsic.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${packaging_out}/changelog.gz
    DEPENDS docs/tamsic.1 packaging/changelog
    VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS ${packaging_out}/tamsic.1.gz ${packaging_out}/changelog.gz)
  install(TARGETS tamsic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The documents keep the source tree's layout, so that their links hold
  # where they are installed.
  install(FILES ${ORVALEN_USER_README} packaging/copyright ${packaging_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${ORVALEN_USER_DOCS} docs/fleet.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(DIRECTORY docs/fleet/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/fleet)
  install(FILES ${packaging_out}/tamsic.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(PROGRAMS contrib/slurm/tamsic-slurm-healthcheck contrib/slurm/tamsic-slurm-healthcheck-background
          docs/fleet/npd-tamsic-check DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orvalen)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-x64)
endif()

set(CPACK_PACKAGE_NAME orvalen)
set(CPACK_PACKAGE_VENDOR Dravenholt)
set(CPACK_PACKAGE_CONTACT "Dravenholt <orvalen@dravenholt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stage 1 VRAM diagnostic for a secondary NVIDIA GPU")
set(CPACK_PACKAGE_FILE_NAME orvalen-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

# The .deb installs below /usr (CPack's default prefix for it).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Versioned Depends from the libraries and symbol versions the binary needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Vulkan path loads libvulkan.so.1 at run time, for cards CUDA does not reach.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libvulkan1)
# The summary above is the synopsis; CPack indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Fills most of the card's free VRAM with known patterns through the CUDA driver\nAPI, reads it back and reports stuck or unstable data bits. Needs the NVIDIA\ndisplay driver (libcuda.so.1), loaded at run time.")
include(CPack)
