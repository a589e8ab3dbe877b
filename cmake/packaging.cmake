# Release packages (cmake --build --preset <preset> --target package):
#   windows: orvalen-<version>-windows-x64.zip, a folder with tamsic.exe, README.md, docs
#   linux:   orvalen-<version>-linux-x64.tar.gz (bin/tamsic and share/doc/orvalen)
#            and orvalen_<version>_amd64.deb (tamsic in /usr/bin)
if(WIN32)
  install(TARGETS tamsic RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  include(GNUInstallDirs)
  install(TARGETS tamsic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-x64)
endif()

set(CPACK_PACKAGE_NAME orvalen)
set(CPACK_PACKAGE_VENDOR Dravenholt)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stage 1 VRAM diagnostic for a secondary NVIDIA GPU")
set(CPACK_PACKAGE_FILE_NAME orvalen-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

# The .deb installs below /usr (CPack's default prefix for it).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dravenholt")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
# The summary above is the synopsis; CPack indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Fills most of the card's free VRAM with known patterns through the CUDA driver\nAPI, reads it back and reports stuck or unstable data bits. Needs the NVIDIA\ndisplay driver (libcuda.so.1), loaded at run time.")
include(CPack)
