# Packages of a Windows build, both named after the project's version:
#   --target package    Brantor-<version>-win32.zip / -win64.zip (CPack)
#   --target installer  Brantor-<version>-setup-x86.exe / -setup-x64.exe (NSIS, installer/Brantor.nsi)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(zip_suffix win64)
  set(setup_suffix x64)
  set(nsis_target amd64-unicode)
else()
  set(zip_suffix win32)
  set(setup_suffix x86)
  set(nsis_target x86-unicode)
endif()

# The texts a user reads or edits go out with Windows line ends: README.txt (the README's user part) and
# the examples.
set(windows_text ${PROJECT_SOURCE_DIR}/cmake/WindowsText.cmake)
set(user_readme ${CMAKE_BINARY_DIR}/README.txt)
add_custom_command(OUTPUT ${user_readme}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${user_readme}
          "-DUNTIL=## For developers" "-DSKIP=From the source, on Debian" -P ${windows_text}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${windows_text}
  VERBATIM)
file(GLOB example_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.sdf ${PROJECT_SOURCE_DIR}/examples/*.bat)
set(examples "")
foreach(source ${example_sources})
  get_filename_component(name ${source} NAME)
  set(example ${CMAKE_BINARY_DIR}/examples/${name})
  add_custom_command(OUTPUT ${example}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${example} -P ${windows_text}
    DEPENDS ${source} ${windows_text}
    VERBATIM)
  list(APPEND examples ${example})
endforeach()
add_custom_target(user_texts ALL DEPENDS ${user_readme} ${examples})

file(GLOB license ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.txt)

# What both packages carry, relative to the installation folder.
install(TARGETS Brantor BrantorCheck RUNTIME DESTINATION .)
install(FILES ${user_readme} ${license} DESTINATION .)
install(FILES ${examples} DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Brantor)
set(CPACK_PACKAGE_VENDOR Brantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Brantor-${PROJECT_VERSION}-${zip_suffix})
# Windows' "Extract all" already makes a folder named after the zip.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)

# The installer takes the same files; the generated list serves its File and Delete commands alike.
set(installer_files ${CMAKE_BINARY_DIR}/installer/files.nsh)
set(nsis_install "")
set(nsis_delete "")
foreach(target Brantor BrantorCheck)
  string(APPEND nsis_install "  File \"$<TARGET_FILE:${target}>\"\n")
  string(APPEND nsis_delete "  Delete \"$INSTDIR\\$<TARGET_FILE_NAME:${target}>\"\n")
endforeach()
foreach(file ${user_readme} ${license})
  get_filename_component(name ${file} NAME)
  string(APPEND nsis_install "  File \"${file}\"\n")
  string(APPEND nsis_delete "  Delete \"$INSTDIR\\${name}\"\n")
endforeach()
string(APPEND nsis_install "  SetOutPath \"$INSTDIR\\examples\"\n")
foreach(file ${examples})
  get_filename_component(name ${file} NAME)
  string(APPEND nsis_install "  File \"${file}\"\n")
  string(APPEND nsis_delete "  Delete \"$INSTDIR\\examples\\${name}\"\n")
endforeach()
string(APPEND nsis_delete "  RMDir \"$INSTDIR\\examples\"\n")
file(GENERATE OUTPUT ${installer_files} CONTENT
  "; Written by CMake: the files the installer copies and the uninstaller deletes.\n!define STARTER \"${CMAKE_BINARY_DIR}/examples/starter.sdf\"\n!macro BrantorInstallFiles\n  SetOutPath \"$INSTDIR\"\n${nsis_install}!macroend\n!macro BrantorDeleteFiles\n${nsis_delete}!macroend\n")

find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(setup ${CMAKE_BINARY_DIR}/Brantor-${PROJECT_VERSION}-setup-${setup_suffix}.exe)
  add_custom_command(OUTPUT ${setup}
    COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DTARGET=${nsis_target} -DFILES=${installer_files}
            -DSOURCE=${PROJECT_SOURCE_DIR} -DOUTFILE=${setup} ${PROJECT_SOURCE_DIR}/installer/Brantor.nsi
    DEPENDS ${PROJECT_SOURCE_DIR}/installer/Brantor.nsi ${installer_files} ${user_readme} ${examples}
            Brantor BrantorCheck user_texts
    VERBATIM)
  add_custom_target(installer DEPENDS ${setup})
else()
  # The program builds without NSIS; asking for the installer then fails and says why.
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "The installer needs makensis (Debian package nsis), which is not installed."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
