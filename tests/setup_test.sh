#!/usr/bin/env bash
# The set-up's installs leave no service behind. Two small packages of the
# test's own, each with a System V script and a systemd unit whose package
# scripts enable and start them as Debian's helpers do (lighttpd's among
# them): one installed plainly first (a service the user had enabled), the
# other through the set-up's install. The second must neither start nor be
# enabled, the first must stay enabled, and the machine's policy-rc.d is as
# it was. When this checkout's set-up installed lighttpd, no lighttpd
# service is enabled and nothing listens on port 80.
# Usage: setup_test.sh SOURCE_DIR. Needs root (it installs and purges the
# two packages); skipped (status 77) otherwise.
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*"; exit 1; }
if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: installing packages needs root"
    exit 77
fi
cd "$source_dir"
source scripts/setup.sh

work=$(mktemp -d)
started=$work/started
trap 'dpkg --purge terrain-setup-probe-a terrain-setup-probe-b >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# A package NAME whose service, when started, writes its name into $started.
make_package() {
    local name=$1 root=$work/$1
    mkdir -p "$root/DEBIAN" "$root/etc/init.d" "$root/lib/systemd/system"
    cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: 1.0
Architecture: all
Maintainer: terrain-viewer tests <tests@localhost>
Description: a service for the set-up's test
EOF
    cat >"$root/etc/init.d/$name" <<EOF
#!/bin/sh
### BEGIN INIT INFO
# Provides:          $name
# Required-Start:
# Required-Stop:
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: the set-up test's service
### END INIT INFO
[ "\$1" = start ] && echo $name >>$started
exit 0
EOF
    chmod 755 "$root/etc/init.d/$name"
    printf '[Unit]\nDescription=%s\n[Service]\nExecStart=/bin/sh -c "echo %s >>%s"\n[Install]\nWantedBy=multi-user.target\n' \
        "$name" "$name" "$started" >"$root/lib/systemd/system/$name.service"
    # What debhelper writes into a service package's postinst and postrm.
    cat >"$root/DEBIAN/postinst" <<EOF
#!/bin/sh
set -e
if [ "\$1" = configure ]; then
    update-rc.d $name defaults >/dev/null
    invoke-rc.d --skip-systemd-native $name start || true
    if deb-systemd-helper --quiet was-enabled $name.service; then
        deb-systemd-helper enable $name.service >/dev/null || true
    fi
    if [ -d /run/systemd/system ]; then
        systemctl --system daemon-reload >/dev/null || true
        deb-systemd-invoke start $name.service >/dev/null || true
    fi
fi
EOF
    cat >"$root/DEBIAN/postrm" <<EOF
#!/bin/sh
set -e
if [ "\$1" = purge ]; then
    update-rc.d $name remove >/dev/null || true
    deb-systemd-helper purge $name.service >/dev/null || true
fi
EOF
    chmod 755 "$root/DEBIAN/postinst" "$root/DEBIAN/postrm"
    dpkg-deb --build --root-owner-group "$root" "$work/$name.deb" >/dev/null
}

enabled() {  # whether service NAME starts at boot, by systemd's links or System V's
    compgen -G "/etc/systemd/system/*.wants/$1.service" >/dev/null || compgen -G "/etc/rc[2-5].d/S*$1" >/dev/null
}

make_package terrain-setup-probe-a
make_package terrain-setup-probe-b
dpkg --purge terrain-setup-probe-a terrain-setup-probe-b >/dev/null 2>&1 || true

# The user's own service: installed and enabled as any package would be.
dpkg -i "$work/terrain-setup-probe-a.deb" >/dev/null
enabled terrain-setup-probe-a || fail "the plain install did not enable its service (the test's package is wrong)"
rm -f "$started"

policy=/usr/sbin/policy-rc.d
policy_before=$(cat "$policy" 2>/dev/null || echo "(none)")
install_without_services "$work/terrain-setup-probe-b.deb" >"$work/install.log" 2>&1 ||
    fail "the install failed: $(cat "$work/install.log")"
dpkg-query -W -f='${Status}' terrain-setup-probe-b | grep -q "install ok installed" || fail "the package was not installed"
[[ ! -e $started ]] || fail "a service started during the install: $(cat "$started")"
enabled terrain-setup-probe-b && fail "the newly installed service is enabled"
enabled terrain-setup-probe-a || fail "the service enabled before the install was disabled"
[[ $(cat "$policy" 2>/dev/null || echo "(none)") == "$policy_before" ]] || fail "$policy was not put back as it was"
[[ ! -e $policy.terrain-kept ]] || fail "$policy.terrain-kept was left behind"

# lighttpd, when this checkout's set-up installed it.
if grep -qx lighttpd build/installed-by-setup.txt 2>/dev/null; then
    enabled lighttpd && fail "the set-up installed lighttpd and left its service enabled"
    # Sockets listening on port 80 (0x0050), IPv4 and IPv6: state 0A is LISTEN.
    if awk 'NR > 1 && $2 ~ /:0050$/ && $4 == "0A"' /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -q .; then
        fail "something listens on port 80 after the set-up"
    fi
    echo "lighttpd, installed by the set-up: not enabled, nothing on port 80"
fi
echo "the set-up's installs left no service behind"
