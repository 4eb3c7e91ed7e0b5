#!/usr/bin/env bash
# Writes an NTFS image with 512-byte clusters through a real ntfs-3g mount, for the yield tests:
#   - an $MFT so fragmented that most of its records straddle two runs of one cluster each (the free
#     space is made a checkerboard of single clusters before the records are made) and whose run list
#     needs an attribute list;
#   - named data streams (streams_interface=windows: "file:stream"), resident and not, on files, on a
#     file whose own data is empty, on a folder, on a deleted file, and thirty on one file, whose
#     attribute list spans three clusters with entries crossing the cluster boundaries;
#   - one record with forty hard links (names in extension records, a non-resident attribute list);
#   - a file whose initialized size (3000) is below its size (20000), with stale bytes after it in
#     its last cluster.
# Content comes from fixed seeds. Needs root, /dev/fuse, mkntfs, ntfs-3g and python3.
#   make-ntfs-yield.sh IMAGE
set -euo pipefail

img=$1
work=$(mktemp -d /tmp/vqu-ntfs-yield.XXXXXX)
mnt="$work/mnt"
mkdir "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

rm -f "$img"
truncate -s 8M "$img"
mkntfs -F -Q -q -c 512 -s 512 -L Yield "$img" >/dev/null 2>&1
ntfs-3g -o streams_interface=windows "$img" "$mnt"

python3 - "$mnt" <<'PY'
import os, random, sys

root = sys.argv[1]
rng = random.Random(17)


def write(path, data, at=0):
    with open(os.path.join(root, path), "r+b" if at else "wb") as f:
        f.seek(at)
        f.write(data)


def text(seed, size):
    line = f"seed {seed} line of text\n".encode()
    return (line * (size // len(line) + 1))[:size]


os.mkdir(f"{root}/streams")
write("streams/plain.txt", text(1, 300))
write("streams/plain.txt:meta", text(2, 40))            # resident
write("streams/plain.txt:big", text(3, 5000))           # non-resident
write("streams/only-stream.txt", b"")
write("streams/only-stream.txt:payload", text(4, 1200))
os.mkdir(f"{root}/streams/folder")
write("streams/folder:notes", text(5, 64))
write("streams/gone.txt", text(6, 700))
write("streams/gone.txt:old", text(7, 3000))
write("streams/many.txt", text(8, 400))
for i in range(30):
    write(f"streams/many.txt:s{i:04d}", text(100 + i, 600 + i))

os.mkdir(f"{root}/links")
write("links/target.txt", text(9, 600))
for i in range(40):
    os.link(f"{root}/links/target.txt", f"{root}/links/another name for the target number {i:02d}.txt")

# Initialized size below the size: the last cluster holds stale bytes past 3000.
write("uninitialized.bin", rng.randbytes(3072))
os.truncate(f"{root}/uninitialized.bin", 3000)
os.truncate(f"{root}/uninitialized.bin", 20000)

# Folders for the records made below, while there is room; five short names fit a folder's index root,
# so filling them later takes no clusters.
for d in range(50):
    os.mkdir(f"{root}/d{d:02d}")

# A checkerboard of free single clusters: fill the volume, free 1500 clusters at its end, grow two files
# in turns one cluster at a time, then empty one of them.
filler = f"{root}/filler.bin"
with open(filler, "wb", buffering=0) as f:
    for chunk in (1 << 20, 1 << 16, 4096, 512):
        try:
            while True:
                f.write(bytes(chunk))
        except OSError:
            pass
os.truncate(filler, max(0, os.path.getsize(filler) - 1500 * 512))
a = os.open(f"{root}/kept.bin", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
b = os.open(f"{root}/emptied.bin", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
for n in range(700):
    os.write(a, text(1000 + n, 512))
    os.write(b, text(2000 + n, 512))
os.close(a)
os.close(b)
os.truncate(f"{root}/emptied.bin", 0)

# New records now land in single clusters.
for d in range(50):
    for i in range(5):
        write(f"d{d:02d}/f{i}.txt", text(3000 + 5 * d + i, 20 + d + i))
os.truncate(filler, 4096)
PY

rm "$mnt/streams/gone.txt" "$mnt/d49/f4.txt"
umount "$mnt"
