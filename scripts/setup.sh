#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing. Sourced by run.sh and test.sh; pass the package list to install.
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libsdl1.2-dev libpng-dev zlib1g-dev)
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev xvfb xauth libx11-dev libxtst-dev clang libclang-rt-14-dev
               valgrind)
