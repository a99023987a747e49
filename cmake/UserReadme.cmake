# cmake -DINPUT=README.md -DOUTPUT=README.txt -P UserReadme.cmake
# The user part of the README (everything before the developer section) with Windows line ends.
file(READ "${INPUT}" text)
string(FIND "${text}" "\n## For developers" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "${INPUT} has no \"## For developers\" section to end the user part at")
endif()
string(SUBSTRING "${text}" 0 ${cut} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}\n")
file(WRITE "${OUTPUT}" "${text}")
