#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the programs, manual pages that
# format without warnings (installed compressed, as Debian's policy asks),
# the copyright file and changelog, a valid menu entry that starts the viewer on the
# installed sample maps, and the icon. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/terrain-viewer bin/terrain-render bin/terrain-gen bin/terrain-import bin/terrain-fly \
            share/man/man1/terrain-fly.1.gz share/applications/terrain-fly.desktop \
            share/man/man1/terrain-viewer.1.gz share/man/man1/terrain-render.1.gz share/man/man1/terrain-gen.1.gz \
            share/man/man1/terrain-import.1.gz share/doc/terrain-viewer/copyright share/doc/terrain-viewer/changelog.gz \
            share/applications/terrain-viewer.desktop share/icons/hicolor/128x128/apps/terrain-viewer.png \
            share/terrain-viewer/maps/Heightmap.png share/terrain-viewer/maps/Albedo.png; do
    [[ -s $prefix/$file ]] || fail "$file is not installed"
done
"$prefix/bin/terrain-render" --version | grep -q '^terrain-render [0-9]' || fail "installed terrain-render --version"

# Manual pages: each formats without a warning, with every section a reader
# looks for, and names the installed maps folder.
pages=$(mktemp -d)
trap 'rm -rf "$prefix" "$pages"' EXIT
for page in terrain-viewer terrain-fly terrain-render terrain-gen terrain-import; do
    file=$pages/$page.1
    gzip -dc "$prefix/share/man/man1/$page.1.gz" >"$file"
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$file" 2>&1)
    [[ -z $warnings ]] || fail "$page.1: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section" <<<"$text" || fail "$page.1 has no $section section"
    done
    grep -q '@[A-Z]*@' "$file" && fail "$page.1 has an unfilled @VARIABLE@"
done
grep -q "$prefix/share/terrain-viewer/maps" "$pages/terrain-viewer.1" ||
    fail "terrain-viewer.1 does not name the installed maps"

# The copyright file carries the project's licence; the changelog is this
# version's entry of CHANGELOG.md in Debian's form.
grep -q '^License: Expat' "$prefix/share/doc/terrain-viewer/copyright" || fail "copyright names no licence"
grep -q 'Permission is hereby granted' "$prefix/share/doc/terrain-viewer/copyright" || fail "copyright lacks the text"
version=$("$prefix/bin/terrain-render" --version | awk '{print $2}')
gzip -dc "$prefix/share/doc/terrain-viewer/changelog.gz" | head -n1 | grep -qx "terrain-viewer ($version) unstable; urgency=medium" ||
    fail "changelog.gz does not start with version $version"

# The menu entry: valid, and it starts the viewer in the maps folder (with
# SDL's dummy driver the viewer runs until stopped: still running after two
# seconds means the maps loaded).
desktop=$prefix/share/applications/terrain-viewer.desktop
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
path_line=$(sed -n 's/^Path=//p' "$desktop")
[[ $exec_line == "$prefix/bin/terrain-viewer" ]] || fail "Exec=$exec_line"
[[ $path_line == "$prefix/share/terrain-viewer/maps" ]] || fail "Path=$path_line"
status=0
(cd "$path_line" && SDL_VIDEODRIVER=dummy timeout 2 "$exec_line") || status=$?
[[ $status == 124 ]] || fail "the menu entry's viewer ended with status $status"
# terrain-fly's menu entry: valid, and it opens the last folder flown over,
# else the installed maps (running until stopped means they loaded).
fly=$prefix/share/applications/terrain-fly.desktop
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$fly" || fail "desktop-file-validate terrain-fly.desktop"
fi
fly_exec=$(sed -n 's/^Exec=//p' "$fly")
[[ $fly_exec == "$prefix/bin/terrain-fly --last $prefix/share/terrain-viewer/maps" ]] || fail "terrain-fly Exec=$fly_exec"
config=$(mktemp -d)
status=0
# shellcheck disable=SC2086
(cd / && XDG_CONFIG_HOME=$config SDL_VIDEODRIVER=dummy timeout 2 $fly_exec) || status=$?
[[ $status == 124 ]] || fail "the menu entry's terrain-fly ended with status $status"
grep -qx "$prefix/share/terrain-viewer/maps" "$config/terrain-viewer/last-folder" || fail "terrain-fly did not remember the maps"
rm -rf "$config"
echo "install into $prefix: programs, manual pages, menu entries, icon and maps are in place"
