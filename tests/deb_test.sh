#!/usr/bin/env bash
# The .deb from `cpack -G DEB`: its Depends computed from the binaries, its
# files under /usr, a menu entry that starts the viewer on the packaged maps,
# apt's consent to install it, and (when lintian is installed) no lintian
# error or warning. Usage: deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "FAIL: $*"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl1.2debian libpng16-16 libgdal32 libstdc++6 libc6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *ffmpeg* ]] || fail "Recommends lacks ffmpeg (terrain-render's videos)"
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/terrain-viewer ./usr/bin/terrain-render ./usr/bin/terrain-gen ./usr/bin/terrain-import \
            ./usr/bin/terrain-fly ./usr/share/man/man1/terrain-fly.1.gz ./usr/share/applications/terrain-fly.desktop \
            ./usr/share/man/man1/terrain-viewer.1.gz ./usr/share/man/man1/terrain-render.1.gz \
            ./usr/share/man/man1/terrain-gen.1.gz ./usr/share/man/man1/terrain-import.1.gz \
            ./usr/share/doc/terrain-viewer/copyright ./usr/share/doc/terrain-viewer/changelog.gz \
            ./usr/share/applications/terrain-viewer.desktop \
            ./usr/share/icons/hicolor/128x128/apps/terrain-viewer.png \
            ./usr/share/terrain-viewer/maps/Heightmap.png ./usr/share/terrain-viewer/maps/Albedo.png; do
    grep -qx "$file" <<<"$files" || fail "the package lacks $file"
done
stray=$(grep -v '^\./usr/' <<<"$files" || true)
[[ -z $stray ]] || fail "files outside /usr: $stray"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
grep -qx 'Exec=/usr/bin/terrain-viewer' "$root/usr/share/applications/terrain-viewer.desktop" || fail "menu entry Exec"
grep -qx 'Path=/usr/share/terrain-viewer/maps' "$root/usr/share/applications/terrain-viewer.desktop" || fail "menu entry Path"
grep -qx 'Exec=/usr/bin/terrain-fly --last /usr/share/terrain-viewer/maps' "$root/usr/share/applications/terrain-fly.desktop" ||
    fail "terrain-fly's menu entry Exec"
# apt resolves its dependencies (simulated: the test machine stays as it is).
apt-get install -s "$deb" >/dev/null || fail "apt-get cannot install $deb"
if command -v lintian >/dev/null; then
    # As root lintian says it would rather not be; that line is no finding.
    report=$(lintian --fail-on error,warning "$deb" 2>&1) ||
        fail "lintian reports errors or warnings: $(grep -v 'running with root privileges' <<<"$report")"
fi
echo "$(basename "$deb"): Depends: $depends"
