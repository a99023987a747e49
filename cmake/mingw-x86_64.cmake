# Cross-build for Windows with MinGW-w64 (x86_64), linked statically so that only system DLLs are needed.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
