# Cross-build for Windows with MinGW-w64 (i686), linked statically so that only system DLLs are needed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
