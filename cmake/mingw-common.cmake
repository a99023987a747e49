# What both MinGW-w64 toolchains share; the including file sets CMAKE_SYSTEM_PROCESSOR and triple.
# The win32 thread model keeps winpthread, and with it imports newer than Windows XP, out of the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${triple}-g++-win32)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(BRANTOR_TESTS OFF CACHE BOOL "" FORCE)
set(BRANTOR_BENCH OFF CACHE BOOL "" FORCE)
