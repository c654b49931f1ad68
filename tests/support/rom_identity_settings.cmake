# The identity build settings as configure takes them, checked by running their writer:
#   cmake -DSOURCE_DIR=<repo> -DWORK=<dir> -P rom_identity_settings.cmake
# Run with -DSHA=<text> -DCRC=<text> -DOUT=<file> (as the test does for each case), it only writes.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/rom_identity.cmake)
if(DEFINED OUT)
  dorvak_write_rom_identity("${OUT}" "${SHA}" "${CRC}")
  return()
endif()

set(digest "4be8628e26c0587e8ee3fb4294439c8ea7cb8664c1bcf2d056f82347fcff94b2")
string(TOUPPER "${digest}" upper)
# name | SHA-256 setting | CRC-32 setting | written SHA-256 | written CRC-32 ("!" : configure refuses)
set(cases
  "lower-case|${digest}|0a1b2c3d|${digest}|0a1b2c3d"
  "upper-case|${upper}|0A1B2C3D|${digest}|0a1b2c3d"
  "no CRC-32|${upper}||${digest}|"
  "none|||| "
  "CRC-32 without digest||0a1b2c3d|| "
  "65 digits|${digest}0||!|"
  "not hex|g${upper}||!|"
  "CRC-32 of 7 digits|${digest}|0a1b2c3|!|")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 sha)
  list(GET f 2 crc)
  list(GET f 3 want_sha)
  list(GET f 4 want_crc)
  string(STRIP "${want_crc}" want_crc)
  set(out "${WORK}/identity.cpp")
  file(REMOVE "${out}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DSHA=${sha} -DCRC=${crc} -DOUT=${out}
    -P ${CMAKE_CURRENT_LIST_FILE} RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
  if(want_sha STREQUAL "!")
    if(code EQUAL 0 OR NOT err MATCHES "must be (64|8) hexadecimal digits")
      message(SEND_ERROR "${name}: accepted, or refused without saying why (${code}): ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
    continue()
  endif()
  if(NOT code EQUAL 0)
    message(SEND_ERROR "${name}: refused: ${err}")
    continue()
  endif()
  file(READ "${out}" text)
  string(FIND "${text}" "kDorvakRomSha256[] = \"${want_sha}\";" at_sha)
  string(FIND "${text}" "kDorvakRomCrc32[] = \"${want_crc}\";" at_crc)
  if(at_sha LESS 0 OR at_crc LESS 0)
    message(SEND_ERROR "${name}: wrote\n${text}")
  endif()
endforeach()
