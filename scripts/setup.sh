#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing. Sourced by run.sh and test.sh; pass the package list to install.
# Runs a command as root (through sudo when not root already).
as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing (names, or paths of .deb files for
# apt-get) without leaving a service behind: some Debian packages (lighttpd,
# which the place tests use) enable and start a system service as they
# install, a web server on port 80 from then on. The tests only ever start
# servers of their own on 127.0.0.1, so while installing, a policy-rc.d of
# ours forbids every start, and afterwards each service the install newly
# enabled is disabled again. Services that were enabled before are left as
# they were.
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    install_without_services "${missing[@]}"
    # What the set-up installed, for its test (tests/setup_test.sh).
    mkdir -p build && printf '%s\n' "${missing[@]}" >>build/installed-by-setup.txt
}

# The links that make a service start at boot: systemd's (in a target's
# .wants folder) and System V's (S links in the multi-user runlevels).
enabled_service_links() {
    {
        find /etc/systemd/system -path '*.wants/*' -type l 2>/dev/null
        find /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d -name 'S*' 2>/dev/null
    } | LC_ALL=C sort -u
}

# apt-get install with service starts forbidden, then disables what the
# install enabled. Runs in a subshell so that its trap puts the machine's own
# policy-rc.d back however it ends.
install_without_services() (
    local policy=/usr/sbin/policy-rc.d kept=/usr/sbin/policy-rc.d.terrain-kept before name
    before=$(enabled_service_links)
    [[ -e $policy ]] && as_root mv "$policy" "$kept"
    trap 'as_root rm -f "$policy"; if [[ -e $kept ]]; then as_root mv "$kept" "$policy"; fi' EXIT
    printf '#!/bin/sh\n# terrain-viewer set-up: no service starts while its packages install.\nexit 101\n' |
        as_root tee "$policy" >/dev/null
    as_root chmod 755 "$policy"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" </dev/null
    # Each new link names a service: a systemd unit, or a System V script
    # after its S and order number.
    local added
    added=$(LC_ALL=C comm -13 <(echo "$before") <(enabled_service_links) |
            sed -E 's|^/etc/systemd/.*/|systemd |; s|^/etc/rc[0-9S]\.d/S[0-9]*|sysv |' | LC_ALL=C sort -u)
    while read -r kind name; do
        [[ -n $name ]] || continue
        echo "Leaving the service $name disabled (the tests start servers of their own)"
        if [[ $kind == systemd ]]; then
            as_root deb-systemd-helper disable "$name" >/dev/null 2>&1 ||
                as_root rm -f /etc/systemd/system/*.wants/"$name"
        else
            as_root update-rc.d "$name" disable >/dev/null 2>&1 || as_root rm -f /etc/rc[2-5].d/S[0-9][0-9]"$name"
        fi
    done <<<"$added"
)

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

# The notices of a library linked statically, from its unpacked Debian
# source FOLDER (beside its .dsc): its upstream licence FILE and Debian's
# copyright file go into DIR; prints its two lines for THIRD-PARTY.txt.
# Arguments: DIR NAME FOLDER FILE LICENCE.
copy_notices() {
    local dir=$1 name=$2 folder=$3 file=$4 licence=$5 package version
    package=$(basename "$folder" | sed 's/-[0-9][^-]*$//')
    version=$(awk '/^Version:/ {print $2; exit}' "$(dirname "$folder")/${package}"_*.dsc)
    cp "$folder/$file" "$dir/$name-licence.txt"
    cp "$folder/debian/copyright" "$dir/$name-debian-copyright.txt"
    printf '%-10s %-22s %s\n' "$name" "$version" "$licence"
    printf '%-10s %-22s Debian source package %s, version %s\n' "" "" "$package" "$version"
}

# What section 6 of SDL's LGPL 2.1 asks of a program linked with it
# statically, for THIRD-PARTY.txt. Arguments: the SDL source's .dsc, what
# was linked ("the programs", "the module"), the script that rebuilds it.
sdl_relinking() {
    echo "SDL 1.2 is under the GNU Lesser General Public License 2.1 (licences/SDL-1.2-licence.txt)."
    echo "As its section 6 asks for a program linked with it: the corresponding SDL source is"
    echo "Debian's source package libsdl1.2, version $(awk '/^Version:/ {print $2; exit}' "$1")"
    echo "(apt-get source libsdl1.2, or https://sources.debian.org/src/libsdl1.2/), built"
    echo "unchanged. The project's own source is under the MIT licence: anyone may rebuild"
    echo "$2 against a modified SDL with the project's $3, which builds SDL from that"
    echo "source and links it in."
}

# Copies the common licence texts that the files in DIR refer to into DIR.
copy_common_licences() {
    local common
    for common in $(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$1"/*.txt | sort -u); do
        [[ -f $common ]] && cp "$common" "$1/common-licence-$(basename "$common").txt"
    done
    return 0
}

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libsdl1.2-dev libpng-dev zlib1g-dev libgdal-dev)
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev xvfb xauth libx11-dev libxtst-dev clang libclang-rt-14-dev
               valgrind dpkg-dev desktop-file-utils groff-base man-db ffmpeg lintian python-matplotlib-data
               lighttpd python3-gdal python3-numpy time openssl nodejs sqlite3)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev zip wine wine64 xvfb xauth
                  lighttpd python3-gdal python3-numpy
                  googletest libgtest-dev libx11-dev libxtst-dev tcl sqlite3 gdal-bin)
WEB_PACKAGES=(emscripten binaryen dpkg-dev chromium chromium-driver python3-selenium sqlite3)
# A flight in parts on existing engines (tests/cluster_test.sh): GNU parallel,
# here and over ssh (an sshd of the test's own, rsync for the files it sends),
# and a Slurm cluster of the test's own with munge.
TEST_PACKAGES+=(parallel slurm-wlm munge openssh-server rsync)
