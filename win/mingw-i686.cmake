# 32-bit Windows with mingw-w64: the shipped module.
set(VORPIN_MINGW_TRIPLE i686-w64-mingw32)
set(VORPIN_MINGW_PROCESSOR x86)

# Floating point on SSE2, in every translation unit. On the x87 unit a double's rounding follows
# the thread's precision control, which is the host's choice, not ours: at extended precision the
# view fit came out as -1.249e-16 where every other build has 0. SSE2 arithmetic rounds each
# operation to double whatever the control word says, and every machine that runs the host has
# it. With SSE on, this gcc also realigns the stack where SSE locals need it
# (-mstackrealign), since a Windows caller guarantees only 4 bytes.
set(VORPIN_FPU_FLAGS "-msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${VORPIN_FPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VORPIN_FPU_FLAGS}")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
