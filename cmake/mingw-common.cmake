# Settings shared by both mingw-w64 toolchains: compilers, search roots, fully static linking.
set(CMAKE_C_COMPILER ${OL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${OL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -static: without it libwinpthread-1.dll would be needed next to every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
