# Shared by the two mingw-w64 toolchain files, which set VORPIN_MINGW_TRIPLE first.
#
# The posix thread model gives the host std::thread; with everything linked statically the
# winpthread, libgcc and libstdc++ code goes into the binaries, so they need no mingw runtime DLL
# beside them, only the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VORPIN_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${VORPIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORPIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORPIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORPIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The shipped module carries no symbol table.
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")
