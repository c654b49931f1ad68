#!/usr/bin/env bash
# Installs and builds the third-party dependencies from Debian's registry on Debian 12.
# Prints the path of a CMake initial-cache file: cmake -C "$(bash tools/setup-deps.sh)" ...
# Everything it logs goes to stderr; a dependency that cannot be had stops it with one ERROR line.
set -euo pipefail
shopt -s inherit_errexit

SDL_PIN=3.2.10+ds-1                   # libsdl3 from trixie
IMGUI_PIN=1.92.2b+ds-1                # imgui from sid (trixie's SDL3 backends predate SDL 3.2)
NANOSVG_PIN=0.0~git20241219.ea6a6ac-1 # nanosvg from trixie (only the .orig tarball is served)
SDL_MIN=3.2.0 SDL_MAX=3.5~
IMGUI_MIN=1.92.0 IMGUI_MAX=1.93~
JOBS="${JOBS:-$(nproc)}"
CACHE_ROOT="${DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorvak-deps}"

APT_PKGS=(build-essential cmake ninja-build pkgconf dpkg-dev xz-utils ca-certificates debian-archive-keyring
  libx11-dev libxext-dev libxcursor-dev libxi-dev libxfixes-dev libxrandr-dev libxss-dev
  libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev
  libegl-dev libgl-dev libgles-dev libgl1-mesa-dri libegl-mesa0
  libasound2-dev libpulse-dev libpipewire-0.3-dev libudev-dev libdbus-1-dev
  libstb-dev zlib1g-dev nettle-dev libgtest-dev libgmock-dev xvfb xauth cc65 zip unzip
  fonts-open-sans libfontconfig-dev xdotool)

SUDO=""; [[ $EUID -eq 0 ]] || SUDO=sudo
log() { printf '[deps %(%T)T] %s\n' -1 "$*" >&2; }
die() { printf '[deps] ERROR: %s\n' "$*" >&2; exit 1; }

# 1. bookworm packages
missing=()
for p in "${APT_PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  log "apt-get install ${missing[*]}"
  $SUDO apt-get update -qq >&2 || die "apt-get update failed: the Debian package registry cannot be reached"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
fi
command -v ca65 >/dev/null && command -v ld65 >/dev/null || die "cc65 (ca65/ld65) is not installed: package cc65 could not be had"

# 2. cache key: pins + this script + compiler + cmake
KEY=$( { echo "$SDL_PIN $IMGUI_PIN $NANOSVG_PIN"; cat "$0"; gcc -dumpfullversion; cmake --version | head -1; } \
       | sha256sum | cut -c1-16)
PREFIX="$CACHE_ROOT/$KEY"
mkdir -p "$CACHE_ROOT/archives"
exec 9>"$CACHE_ROOT/.lock"; flock 9
if [[ -f "$PREFIX/.complete" ]]; then log "cache hit $PREFIX"; echo "$PREFIX/deps.cmake"; exit 0; fi

WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
ARCH="$CACHE_ROOT/archives"

# 3. private apt config holding only the newer suites' source indexes; the system's apt setup is untouched
MIRROR=$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Origin: Debian' | head -1)
[[ -n $MIRROR ]] || MIRROR=http://deb.debian.org/debian/
KEYRING=$(dpkg -L debian-archive-keyring | grep -m1 '/debian-archive-keyring.gpg$') || die "debian-archive-keyring is missing"
APT=(apt-get -q -o Dir::Etc::sourcelist="$WORK/sources.list" -o Dir::Etc::sourceparts=-
     -o Dir::State::Lists="$WORK/lists" -o Dir::Cache="$WORK/cache" -o APT::Sandbox::User=root)
apt_src() { (cd "$ARCH" && "${APT[@]}" source --download-only "$@" >/dev/null); }
mkdir -p "$WORK/lists/partial" "$WORK/cache/archives/partial"
if [[ ! -f "$ARCH/libsdl3_$SDL_PIN.dsc" || ! -f "$ARCH/imgui_$IMGUI_PIN.dsc" ||
      -z $(compgen -G "$ARCH/nanosvg_${NANOSVG_PIN%-*}.orig.tar.*") ]]; then
  log "apt-get update (private trixie + sid source indexes)"
  printf 'deb-src [signed-by=%s] %s %s main\n' "$KEYRING" "$MIRROR" trixie "$KEYRING" "$MIRROR" sid \
    > "$WORK/sources.list"
  "${APT[@]}" update >/dev/null 2>"$WORK/update.err" || die "cannot read the trixie/sid source indexes: $(head -1 "$WORK/update.err")"
fi
fetch() {     # fetch NAME PIN MIN MAX "SUITES" [--tar-only] -> echoes the version obtained
  local name=$1 pin=$2 min=$3 max=$4 suites=$5 tar=${6:-} v suite
  if [[ -n $tar && -n $(compgen -G "$ARCH/${name}_${pin%-*}.orig.tar.*") ]] ||
     [[ -z $tar && -f "$ARCH/${name}_$pin.dsc" ]]; then echo "$pin"; return; fi
  if apt_src $tar "$name=$pin" 2>"$WORK/err"; then echo "$pin"; return; fi
  log "WARN: $name=$pin not fetchable: $(grep -m1 '^E:' "$WORK/err" | cut -c1-80)"
  for suite in $suites; do
    v=$("${APT[@]}" source --print-uris $tar "$name/$suite" 2>/dev/null |
        sed -n "s/^Selected version '\([^']*\)'.*/\1/p")
    if [[ -n $v ]] && dpkg --compare-versions "$v" ge "$min" && dpkg --compare-versions "$v" lt "$max" &&
       apt_src $tar "$name=$v" 2>"$WORK/err"; then
      log "WARN: using $name $v from $suite instead of $pin"; echo "$v"; return; fi
    log "     $name/$suite: '${v:-none}' unusable"
  done
  return 1
}
log "fetch sources"
SDL_V=$(fetch libsdl3 "$SDL_PIN" "$SDL_MIN" "$SDL_MAX" "trixie sid") || die "no usable libsdl3 source in [$SDL_MIN, $SDL_MAX) from Debian"
IMGUI_V=$(fetch imgui "$IMGUI_PIN" "$IMGUI_MIN" "$IMGUI_MAX" "sid") || die "no usable imgui source in [$IMGUI_MIN, $IMGUI_MAX) from Debian"
NSVG_V=$(fetch nanosvg "$NANOSVG_PIN" 0 1 "trixie sid" --tar-only) || die "no usable nanosvg source from Debian"

# 4. unpack (dpkg-source checks the .dsc checksums and applies Debian's patches)
dpkg-source -x "$ARCH/libsdl3_$SDL_V.dsc" "$WORK/sdl" >/dev/null 2>"$WORK/dpkg-source.log" || die "libsdl3 source did not unpack"
dpkg-source -x "$ARCH/imgui_$IMGUI_V.dsc" "$WORK/imgui" >/dev/null 2>>"$WORK/dpkg-source.log" || die "imgui source did not unpack"
mkdir "$WORK/nanosvg"; tar -xf "$ARCH"/nanosvg_"${NSVG_V%-*}".orig.tar.* -C "$WORK/nanosvg" --strip-components=1

# 5. SDL3: static library, system backends dlopen'd at run time
rm -rf "$PREFIX"
log "configure SDL3 $SDL_V"
cmake -S "$WORK/sdl" -B "$WORK/sdl-build" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
  -DSDL_INSTALL_DOCS=OFF -DSDL_DEPS_SHARED=ON \
  -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_WAYLAND_LIBDECOR=ON -DSDL_KMSDRM=OFF \
  -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON \
  -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF \
  -DSDL_LIBUDEV=ON -DSDL_HIDAPI=ON -DSDL_HIDAPI_LIBUSB=OFF -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
  -DSDL_LIBURING=OFF -DSDL_IBUS=OFF >"$WORK/sdl-configure.log" 2>&1 || { tail -30 "$WORK/sdl-configure.log" >&2; die "SDL3 configure failed"; }
log "build SDL3 (-j$JOBS)"
cmake --build "$WORK/sdl-build" -j "$JOBS" >"$WORK/sdl-build.log" 2>&1 || { tail -40 "$WORK/sdl-build.log" >&2; die "SDL3 build failed"; }
cmake --install "$WORK/sdl-build" >/dev/null

# 6. Dear ImGui core + SDL3/SDLRenderer3 backends as sources (our build compiles them), nanosvg headers
mkdir -p "$PREFIX/src/imgui/backends" "$PREFIX/include/nanosvg"
cp "$WORK"/imgui/{imgui*.cpp,imgui*.h,imstb_*.h,imconfig.h,LICENSE.txt} "$PREFIX/src/imgui/"
cp "$WORK"/imgui/backends/imgui_impl_sdl{3,renderer3}.{cpp,h} "$PREFIX/src/imgui/backends/"
cp "$WORK"/nanosvg/src/nanosvg{,rast}.h "$WORK/nanosvg/LICENSE.txt" "$PREFIX/include/nanosvg/"
cat >"$PREFIX/deps.cmake" <<EOC
set(CMAKE_PREFIX_PATH "$PREFIX" CACHE PATH "")
set(IMGUI_DIR "$PREFIX/src/imgui" CACHE PATH "")
set(NANOSVG_INCLUDE_DIR "$PREFIX/include/nanosvg" CACHE PATH "")
EOC
printf 'libsdl3 %s\nimgui %s\nnanosvg %s\n' "$SDL_V" "$IMGUI_V" "$NSVG_V" >"$PREFIX/VERSIONS"
touch "$PREFIX/.complete"
find "$CACHE_ROOT" -mindepth 1 -maxdepth 1 -type d ! -name "$KEY" ! -name archives -exec rm -rf {} +
log "done: $PREFIX"
echo "$PREFIX/deps.cmake"
