#!/usr/bin/env bash
# Builds the Debian package and tries it in a clean Debian 12 root: installs it there with apt-get (which
# brings in its dependencies from the Debian archive), runs vqu, starts the wizard from its installed path
# under a private X server and opens its help with F1, then purges the package and checks that none of
# its files is left.
#
#   tools/check-package.sh
#
# Needs root (debootstrap, chroot, a proc mount) and the Debian archive (VQU_DEBIAN_MIRROR, default
# http://deb.debian.org/debian). Installs what the build needs (tools/install-deps.sh) and debootstrap,
# dpkg-dev, Xvfb, xdotool and appstream when missing. Builds in
# build-package/ (Release); the debootstrapped base system is kept there and copied for each run, so only
# the first run downloads it. Too slow for ./test; run it by hand after changing what gets installed.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-package: run as root" >&2; exit 1; }
started=$SECONDS
mirror=${VQU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
build=$PWD/build-package
base=$build/debian12-base
root=$build/debian12-root

step() { echo "== $* ($((SECONDS - started)) s)"; }

tools/install-deps.sh
tools=(debootstrap dpkg-dev xvfb xdotool appstream)
missing=()
for package in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

step "building the package"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${VQU_JOBS:-2}"
rm -f "$build"/velquor-undelete_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velquor-undelete_*.deb)
dpkg-deb --field "$deb" Package Version Depends Recommends
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'

step "the installed tree's AppStream data, desktop entry and icons together"
staging=$(mktemp -d)
DESTDIR=$staging cmake --install "$build" >/dev/null
appstreamcli validate-tree --no-net "$staging"
rm -rf "$staging"

if [ ! -d "$base" ]; then
  step "making a Debian 12 base system"
  rm -rf "$base.tmp"
  debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" >"$build/debootstrap.log"
  mv "$base.tmp" "$base"
fi

xvfb_pid=
wizard_pid=
cleanup() {
  [ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  mountpoint -q "$root/proc" && umount "$root/proc"
  # Never follow a mount out of the root.
  [ -d "$root" ] && rm -rf --one-file-system "$root"
}
trap cleanup EXIT

step "installing the package into a fresh copy of the base system"
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$deb")" >"$build/apt-install.log"
in_root dpkg-query -W -f='${Status}\n' velquor-undelete | grep -qx "install ok installed"
in_root dpkg -L velquor-undelete | sort >"$build/installed-files.txt"
for path in /usr/bin/vqu /usr/bin/velquor-undelete /usr/lib/velquor-undelete/velquor-undelete \
  /usr/lib/velquor-undelete/VelquorUndelete.chm /usr/share/applications/velquor-undelete.desktop \
  /usr/share/metainfo/io.velquor.Undelete.metainfo.xml /usr/share/polkit-1/actions/io.velquor.Undelete.policy \
  /usr/share/man/man1/vqu.1.gz /usr/share/icons/hicolor/48x48/apps/velquor-undelete.png; do
  grep -qx "$path" "$build/installed-files.txt" || { echo "check-package: $path is not in the package" >&2; exit 1; }
done

step "vqu from the installed package"
in_root vqu --help | head -3
in_root vqu help recover | head -1
gzip -dc tests/fixtures/fat16.img.gz >"$root/tmp/fat16.img"
in_root vqu scan /tmp/fat16.img --deleted | head -5

step "the wizard from /usr/bin/velquor-undelete, and its help"
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
display=:$(head -1 "$display_file")
rm -f "$display_file"
# The X server's abstract socket is reachable from the chroot, which shares the network namespace.
mkdir -p "$root/tmp/runtime"
chmod 0700 "$root/tmp/runtime"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" XDG_RUNTIME_DIR=/tmp/runtime \
  /usr/bin/velquor-undelete >"$build/wizard.log" 2>&1 &
wizard_pid=$!
# The help is looked for beside the executable the kernel started.
for _ in $(seq 100); do [ "$(readlink "/proc/$wizard_pid/exe" || true)" = "$root/usr/lib/velquor-undelete/velquor-undelete" ] && break; sleep 0.1; done
executable=$(readlink "/proc/$wizard_pid/exe")
echo "wizard runs as $executable"
[ -f "$(dirname "$executable")/VelquorUndelete.chm" ] || { echo "check-package: no help file beside the wizard" >&2; exit 1; }
window_named() {
  local id
  for _ in $(seq 300); do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$wizard_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "check-package: no window \"$1\"" >&2
  cat "$build/wizard.log" >&2
  return 1
}
main_window=$(window_named "Velquor Undelete")
# A key pressed while the dialog is still settling can be lost: F1 again until the help shows.
helped=
for _ in $(seq 10); do
  # The chroot has no drives to list, and the wizard says so in a box that holds the keyboard: close it.
  box=$(DISPLAY=$display xdotool search --onlyvisible --name "^Error\$" 2>/dev/null | tail -1 || true)
  [ -n "$box" ] && DISPLAY=$display xdotool windowfocus --sync "$box" key Return && sleep 1
  DISPLAY=$display xdotool windowfocus --sync "$main_window" key F1
  sleep 2
  if DISPLAY=$display xdotool search --onlyvisible --name "^Velquor Undelete Help\$" >/dev/null 2>&1; then
    helped=1
    break
  fi
done
if [ -z "$helped" ]; then
  echo "check-package: the wizard's help window did not open; windows:" >&2
  DISPLAY=$display xdotool search --onlyvisible --name . 2>/dev/null | while read -r id; do
    DISPLAY=$display xdotool getwindowname "$id"
  done >&2
  cat "$build/wizard.log" >&2
  exit 1
fi
echo "the wizard opened its help window"
kill "$wizard_pid"
wait "$wizard_pid" 2>/dev/null || true
wizard_pid=
kill "$xvfb_pid"
xvfb_pid=

step "purging the package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq velquor-undelete >"$build/apt-remove.log"
status=$(in_root dpkg-query -W -f='${Status}' velquor-undelete 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
  echo "check-package: velquor-undelete is left as \"$status\"" >&2
  exit 1
fi
left=()
while IFS= read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  # A folder other packages share (/usr/bin, /usr/share/icons/hicolor/48x48/apps, ...) stays.
  if [ -d "$root$path" ] && [ ! -L "$root$path" ] && { [ -d "$base$path" ] || in_root dpkg-query -S "$path" >/dev/null 2>&1; }; then
    continue
  fi
  left+=("$path")
done <"$build/installed-files.txt"
if [ ${#left[@]} -gt 0 ]; then
  echo "check-package: left after the purge: ${left[*]}" >&2
  exit 1
fi
echo "nothing of the package is left ($(wc -l <"$build/installed-files.txt") paths checked)"
step "package check passed"
