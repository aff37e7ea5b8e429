#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing. Sourced by run.sh and test.sh; pass the package list to install.
# Runs a command as root (through sudo when not root already).
as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Makes Debian's source packages of bookworm itself reachable through apt
# (the point-release suite is pinned: other pockets' sources may not be).
add_source_packages() {
    apt-cache showsrc libsdl1.2 2>/dev/null | grep -q '^Package:' && return 0
    echo "Adding bookworm's source packages to apt"
    local uri
    uri=$(grep -h -m1 -oE 'https?://[^ ]*/debian/?$' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
          2>/dev/null | head -n1 || true)
    as_root tee /etc/apt/sources.list.d/terrain-bookworm-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    as_root apt-get update -qq
}

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libsdl1.2-dev libpng-dev zlib1g-dev libgdal-dev)
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev xvfb xauth libx11-dev libxtst-dev clang libclang-rt-14-dev
               valgrind dpkg-dev desktop-file-utils groff-base man-db ffmpeg lintian)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev zip wine wine64 xvfb xauth
                  googletest libgtest-dev libx11-dev libxtst-dev tcl sqlite3 gdal-bin)
WEB_PACKAGES=(emscripten binaryen dpkg-dev chromium chromium-driver python3-selenium)
