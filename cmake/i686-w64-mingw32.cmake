# Cross build of the 32-bit Windows DLL and its programs with Debian's
# mingw-w64 (g++-mingw-w64-i686).  The POSIX thread flavour of the compiler
# is used so that std::thread and std::mutex exist for GoogleTest; every
# runtime (libgcc, libstdc++, winpthread) and every library found here is
# linked statically, so the DLL and the executables need nothing beside them
# but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PSP_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${PSP_MINGW_TRIPLE}-gcc-posix ${PSP_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PSP_MINGW_TRIPLE}-g++-posix ${PSP_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PSP_MINGW_TRIPLE}-windres)

# The static libraries built for this build (libpng) are searched beside the
# cross toolchain's own.
set(CMAKE_FIND_ROOT_PATH /usr/${PSP_MINGW_TRIPLE} ${PSP_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static zlib: its import library (libz.dll.a) would make the programs depend
# on a zlib1.dll that a Windows machine does not have.  (The platform files
# reset CMAKE_FIND_LIBRARY_SUFFIXES after this file, so the module's own switch
# is used.)
set(ZLIB_USE_STATIC_LIBS ON)

# Floating point in SSE2 registers, as on every 64-bit build: with the x87
# unit's wider registers a product such as resolution x 2.54 is truncated
# before it is rounded to a double, and the header's resolution (and the
# blend-range ramps) would come out differently from the native build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
