# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (GCC 12).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake ...
#
# The -posix compilers give std::thread and std::mutex (the -win32 ones do not). The
# runtime is linked statically, so a module or program imports only Windows' own DLLs
# and needs no libstdc++-6.dll or libwinpthread-1.dll beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUORVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot (and the folders on
# CMAKE_PREFIX_PATH/CMAKE_FIND_ROOT_PATH the caller adds); programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's larger translation units pass the 2^16 sections of a plain COFF object.
# GCC keeps 32-byte AVX values spilled to the stack with aligned moves, but Windows
# aligns the stack to 16 bytes only (GCC bug 54412): the AVX2 kernels would fault. The
# assembler turns those moves into unaligned ones, which cost nothing on AVX2 processors.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")

# Static runtime; ASLR (with 64-bit addresses), DEP.
set(_quorvane_mingw_link "-static -static-libgcc -static-libstdc++ -Wl,--dynamicbase,--nxcompat,--high-entropy-va")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_quorvane_mingw_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_quorvane_mingw_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_quorvane_mingw_link}")
