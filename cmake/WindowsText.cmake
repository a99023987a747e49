# cmake -DINPUT=<file> -DOUTPUT=<file> [-DUNTIL=<heading>] -P WindowsText.cmake
# Copies a text file with Windows line ends, which every Notepad shows as lines; with UNTIL, only the
# part before the first line that starts with it (the README's user part).
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(DEFINED UNTIL)
  string(FIND "${text}" "\n${UNTIL}" cut)
  if(cut EQUAL -1)
    message(FATAL_ERROR "${INPUT} has no line \"${UNTIL}\" to end the copy at")
  endif()
  string(SUBSTRING "${text}" 0 ${cut} text)
  string(APPEND text "\n")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
