#!/usr/bin/env bash
# Builds the large benchmark images (not committed) into DIR (default /work/bench-images):
#   ntfs-bench.img   2 GiB NTFS, 100,000 files in 1,000 folders; a third of the files deleted, and a
#                    tenth of the folders deleted with their content
#   fat32-bench.img  2 GiB FAT32, 20,000 files with long names in 200 folders, thinned the same way
#   container-bench.qcow2, container-bench.E01
#                    a 1.1 GiB FAT32 volume holding one 1 GiB file of incompressible bytes (as photos and
#                    videos are), packed by qemu-img and ewfacquire
#   exfat-bench.img  4 GiB exFAT (32 KiB clusters), 20,000 files with long names in 200 folders, thinned
#                    the same way, and big.bin, 1 GiB in one run of clusters (written through exfat-fuse)
# Content is deterministic (seeded), so two builds give the same listings.
set -euo pipefail
out=${1:-/work/bench-images}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
loop=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt" || true
  [ -z "$loop" ] || losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$out/ntfs-bench.img" ]; then
  echo "Building $out/ntfs-bench.img"
  truncate -s 2G "$work/ntfs.img"
  mkntfs -F -Q -q -L Bench "$work/ntfs.img"
  ntfs-3g "$work/ntfs.img" "$mnt"
  python3 "$here/bench/populate.py" --root "$mnt" --folders 1000 --files 100000 --seed 1 --mean-size 12000
  sync
  umount "$mnt"
  mv "$work/ntfs.img" "$out/ntfs-bench.img"
fi

if [ ! -f "$out/fat32-bench.img" ]; then
  echo "Building $out/fat32-bench.img"
  truncate -s 2G "$work/fat32.img"
  mkfs.fat -F 32 -n BENCH "$work/fat32.img" >/dev/null
  tree="$work/tree"
  python3 "$here/bench/populate.py" --root "$tree" --folders 200 --files 20000 --seed 2 --mean-size 40000 \
    --long-names --plan "$work/fat-deletions.txt" --no-delete
  export MTOOLS_SKIP_CHECK=1
  (cd "$tree" && mcopy -s -Q -i "$work/fat32.img" ./* ::/)
  # Deleting through mtools in batches: folders first (with their content), then single files.
  grep '^dir ' "$work/fat-deletions.txt" | cut -d' ' -f2- | while IFS= read -r folder; do
    mdeltree -i "$work/fat32.img" "::/$folder"
  done
  grep '^file ' "$work/fat-deletions.txt" | cut -d' ' -f2- | sed 's|^|::/|' | tr '\n' '\0' |
    xargs -0 -n 400 mdel -i "$work/fat32.img"
  mv "$work/fat32.img" "$out/fat32-bench.img"
fi
if [ ! -f "$out/container-bench.qcow2" ] || [ ! -f "$out/container-bench.E01" ]; then
  echo "Building $out/container-bench.qcow2 and .E01"
  truncate -s 1100M "$work/container.img"
  mkfs.fat -F 32 -n PACKED "$work/container.img" >/dev/null
  python3 -c 'import random, sys
r = random.Random(3)
for _ in range(1024): sys.stdout.buffer.write(r.randbytes(1 << 20))' >"$work/big.bin"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$work/container.img" "$work/big.bin" ::/big.bin
  rm -f "$work/big.bin"
  qemu-img convert -f raw -O qcow2 "$work/container.img" "$out/container-bench.qcow2"
  ewfacquire -u -q -c fast -S 4G -t "$out/container-bench" "$work/container.img" >/dev/null
fi
if [ ! -f "$out/exfat-bench.img" ]; then
  echo "Building $out/exfat-bench.img"
  truncate -s 4G "$work/exfat.img"
  mkfs.exfat -c 32K -L Bench "$work/exfat.img" >/dev/null
  # exfat-fuse wants a block device.
  loop=$(losetup -f --show "$work/exfat.img")
  mount.exfat-fuse "$loop" "$mnt"
  # The big file first, so it takes one run of free clusters.
  head -c 1G /dev/zero | tr '\0' 'x' >"$mnt/big.bin"
  python3 "$here/bench/populate.py" --root "$mnt" --folders 200 --files 20000 --seed 3 --mean-size 8000 --long-names
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=""
  mv "$work/exfat.img" "$out/exfat-bench.img"
fi
ls -l "$out"
