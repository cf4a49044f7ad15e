# 64-bit Windows with mingw-w64: the module and the substitute host that run under wine64.
set(VORPIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(VORPIN_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
