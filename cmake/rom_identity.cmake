# cmake -DIMAGE=<file> -DOUT=<file.cpp> -P rom_identity.cmake
# Writes the identity definitions of a program whose supported image is IMAGE.
file(SHA256 "${IMAGE}" digest)
file(WRITE "${OUT}.tmp" "// Written at build time from ${IMAGE}.\n"
  "extern const char kDorvakRomSha256[] = \"${digest}\";\n"
  "extern const char kDorvakRomCrc32[] = \"00000000\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
