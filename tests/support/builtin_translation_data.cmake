# cmake -DSTOCK=<image> -DEN=<ips> -DPTBR=<ips> -DOUT=<file.cpp> -P builtin_translation_data.cmake
# The game's translation data compiled with a test's own stock image and registered patches.
file(MD5 "${STOCK}" stock)
file(MD5 "${EN}" english)
file(MD5 "${PTBR}" ptbr)
file(WRITE "${OUT}.tmp" "// Written at build time from ${STOCK}, ${EN} and ${PTBR}.\n"
  "#define DORVAK_STOCK_ROM_MD5 \"${stock}\"\n"
  "#define DORVAK_EN_IPS_MD5 \"${english}\"\n"
  "#define DORVAK_PTBR_IPS_MD5 \"${ptbr}\"\n"
  "#include \"game/translation_data.cpp\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
