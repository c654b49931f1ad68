# The supported image's identity as the definitions one program links (kDorvakRomSha256 and
# kDorvakRomCrc32). Included, it gives dorvak_write_rom_identity(); run as
#   cmake -DIMAGE=<file> -DOUT=<file.cpp> [-DUPPER=ON] -P rom_identity.cmake
# it writes the identity of that image (UPPER: its digest handed over in upper case, as many tools
# print it).

# <var> := <value> checked as <digits> hex digits and lower-cased (the guard compares lower-case
# text); an empty value stays empty.
function(dorvak_rom_identity_hex var value digits setting)
  if(value STREQUAL "")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${value}" length)
  if(NOT value MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL digits)
    message(FATAL_ERROR "${setting} must be ${digits} hexadecimal digits, not '${value}'")
  endif()
  string(TOLOWER "${value}" lower)
  set(${var} "${lower}" PARENT_SCOPE)
endfunction()

# Writes <out> only when its text changes. Without a digest both stay empty: the image is accepted
# by size alone. Without a CRC-32 the host skips its CRC check.
function(dorvak_write_rom_identity out sha crc)
  dorvak_rom_identity_hex(sha "${sha}" 64 DORVAK_ROM_SHA256)
  dorvak_rom_identity_hex(crc "${crc}" 8 DORVAK_ROM_CRC32)
  if(sha STREQUAL "")
    set(crc "")
  endif()
  file(WRITE "${out}.tmp" "// Written by the build from the supported image's identity.\n"
    "extern const char kDorvakRomSha256[] = \"${sha}\";\n"
    "extern const char kDorvakRomCrc32[] = \"${crc}\";\n")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.tmp")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND IMAGE)
  file(SHA256 "${IMAGE}" digest)
  if(UPPER)
    string(TOUPPER "${digest}" digest)
  endif()
  dorvak_write_rom_identity("${OUT}" "${digest}" "${CRC}")
endif()
