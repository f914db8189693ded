# Toolchain for the product: 32-bit Windows (i686-w64-mingw32, posix threads). The win32 preset builds
# the product with it; win32-tests builds the same code and its tests and runs them under 32-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
