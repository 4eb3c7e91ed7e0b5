#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree with cpack, without installing it, and checks
# that it holds what a user needs: the wizard with its help file beside it, vqu, the manual page, the
# desktop entry, the AppStream data, the polkit action and the icons; and nothing of the test tree.
#
#   check-deb-contents.sh BUILD_DIR INSTALL_PREFIX
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: check-deb-contents.sh BUILD_DIR INSTALL_PREFIX" >&2; exit 2; }
build=$1
prefix=$2
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "check-deb-contents: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private output folder, so a package made by hand in the build tree is neither used nor replaced.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
shopt -s nullglob
debs=("$work"/velquor-undelete_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}

# "TYPE PATH [-> TARGET]" per entry, the leading "." of dpkg-deb's paths dropped.
listing=$(dpkg-deb --contents "$deb" | awk '{ t = substr($1, 1, 1); p = $6; sub(/^\./, "", p);
  if (NF >= 8) print t, p, $7, $8; else print t, p }')
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
has() {  # has TYPE PATH: a regular file (-), a link (l) or a folder (d) at PATH
  grep -qxF -e "$1 $2" <<<"$(cut -d' ' -f1,2 <<<"$listing")" || fail "the package lacks $2 (type $1)"
}

program=$prefix/lib/velquor-undelete
has - "$program/velquor-undelete"
has - "$program/VelquorUndelete.chm"
has l "$prefix/bin/velquor-undelete"
grep -qxF "l $prefix/bin/velquor-undelete -> ../lib/velquor-undelete/velquor-undelete" <<<"$listing" ||
  fail "$prefix/bin/velquor-undelete does not link to the program folder's wizard"
has - "$prefix/bin/vqu"
has - "$prefix/share/man/man1/vqu.1.gz"
has - "$prefix/share/applications/velquor-undelete.desktop"
has - "$prefix/share/metainfo/io.velquor.Undelete.metainfo.xml"
has - "$prefix/share/polkit-1/actions/io.velquor.Undelete.policy"
has - "$prefix/share/icons/hicolor/scalable/apps/velquor-undelete.svg"
for size in 16 32 48 64 128 256; do
  has - "$prefix/share/icons/hicolor/${size}x${size}/apps/velquor-undelete.png"
done

# Everything lies below the prefix (or is a folder above it, such as /usr/ for /usr/local), and no test
# program, fixture or benchmark came along.
above="/"
part="$prefix"
while [ "$part" != "/" ] && [ -n "$part" ]; do
  part=$(dirname "$part")
  [ "$part" = "/" ] || above="$above|$part/"
done
outside=$(cut -d' ' -f2 <<<"$listing" | grep -vE "^(${above}|${prefix}(/.*)?)$" || true)
[ -z "$outside" ] || fail "paths outside $prefix: $outside"
strays=$(cut -d' ' -f2 <<<"$listing" | grep -E '_test$|/fixtures/|gui_bench|\.img(\.gz)?$' || true)
[ -z "$strays" ] || fail "test files in the package: $strays"

# The linked libraries, and what the wizard loads at run time, are named as dependencies.
depends=$(dpkg-deb --field "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
for needed in libqt6widgets6 libblkid1 libburn4 pkexec; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

if [ "$failures" -gt 0 ]; then
  echo "check-deb-contents: $failures failure(s); the package holds:" >&2
  echo "$listing" >&2
  exit 1
fi
echo "check-deb-contents: $(basename "$deb") holds every installed file ($(wc -l <<<"$listing") entries)"
