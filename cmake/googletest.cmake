# Native builds use the installed GoogleTest; the Windows cross build compiles
# Debian's GoogleTest sources with the cross compiler. Without GoogleTest the
# program is still built, only the tests are left out (so a machine with just
# a compiler and CMake can build and run the program); the next configure
# looks again.
if(CMAKE_CROSSCOMPILING)
  set(ORVALEN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  if(EXISTS ${ORVALEN_GTEST_SOURCE}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${ORVALEN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
else()
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
  message(WARNING "GoogleTest not found (Debian: libgtest-dev, and googletest for the "
                  "Windows build): building the program without the tests")
  set(ORVALEN_TESTS OFF)
endif()
