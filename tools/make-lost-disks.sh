#!/usr/bin/env bash
# Builds the disk images of the lost-partition search: whole disks without a partition table that hold
# FAT16, FAT32 and NTFS volumes at known sectors, some of them damaged on purpose.
#
#   tools/make-lost-disks.sh                 writes tests/fixtures/lost-*.img.gz (+ lost-rootless.manifest.tsv)
#   tools/make-lost-disks.sh --bench PATH    writes a 4 GiB benchmark disk to PATH (not committed)
#
# Needs mkfs.fat, mtools, mkntfs, ntfscp, faketime, python3, gzip. The output is the same on every run:
# fixed volume ids, fixed seeds for file contents, a pinned clock for every date.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/../tests/fixtures"
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C
clock='2023-05-01 12:00:00'
pinned=(faketime -f "$clock")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

SECTOR=512
# Every FAT volume has 36 MiB: the least that lets FAT32 have enough clusters with one sector per
# cluster, and FAT16 a 32-bit sector count (the search's FAT16 test wants its high half non-zero).
FAT_SECTORS=73728
NTFS_SECTORS=32768

# content FILE SEED SIZE: pseudo-random bytes, the same for the same seed.
content() {
  python3 - "$1" "$2" "$3" <<'EOF'
import random, sys
path, seed, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "wb") as out:
    out.write(random.Random(seed).randbytes(size))
EOF
  touch -d "$clock" "$1"
}

# new_fat IMAGE BITS VOLID LABEL
new_fat() {
  rm -f "$1"
  truncate -s $((FAT_SECTORS * SECTOR)) "$1"
  local spc=4
  [ "$2" = 32 ] && spc=1
  "${pinned[@]}" mkfs.fat -F "$2" -s "$spc" -S $SECTOR -i "$3" -n "$4" "$1" >/dev/null
}

fat_mkdir() { "${pinned[@]}" mmd -i "$1" "::/$2"; }
# fat_put IMAGE PATH SEED SIZE
fat_put() {
  local src="$work/src.bin"
  content "$src" "$3" "$4"
  "${pinned[@]}" mcopy -m -i "$1" "$src" "::/$2"
}
fat_cluster() { mshowfat -i "$1" "::/$2" | sed -n 's/.*<\([0-9]*\).*/\1/p' | head -n 1; }

# Geometry of a FAT image: reserved sectors, sectors per FAT (FAT16 or FAT32 field).
fat_field() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
boot = open(sys.argv[1], "rb").read(512)
reserved = struct.unpack_from("<H", boot, 14)[0]
fat16 = struct.unpack_from("<H", boot, 22)[0]
fat = fat16 if fat16 else struct.unpack_from("<I", boot, 36)[0]
print({"reserved": reserved, "fatsize": fat, "spc": boot[13]}[sys.argv[2]])
EOF
}

# poke IMAGE BYTE_OFFSET HEXBYTES: overwrite bytes in place.
poke() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]))
    f.write(bytes.fromhex(sys.argv[3]))
EOF
}

# fill IMAGE FIRST_SECTOR COUNT BYTE: overwrite whole sectors with one byte value.
fill() {
  python3 - "$1" "$2" "$3" "$4" <<'EOF'
import sys
image, first, count, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4], 16)
with open(image, "r+b") as f:
    f.seek(first * 512)
    f.write(bytes([value]) * (count * 512))
EOF
}

# Windows writes 0xFFFFFFFF into entry 1 of a FAT32 FAT where mkfs.fat writes 0x0FFFFFFF; only the
# former starts with the 8 bytes the search looks for.
windows_fat32() {
  local reserved fatsize
  reserved=$(fat_field "$1" reserved)
  fatsize=$(fat_field "$1" fatsize)
  poke "$1" $((reserved * SECTOR + 4)) ffffffff
  poke "$1" $(((reserved + fatsize) * SECTOR + 4)) ffffffff
}

# new_ntfs IMAGE START_SECTOR LABEL FILE_SEED
new_ntfs() {
  rm -f "$1"
  truncate -s $((NTFS_SECTORS * SECTOR)) "$1"
  "${pinned[@]}" mkntfs -q -F -T -Q -s $SECTOR -L "$3" -p "$2" -H 255 -S 63 "$1" >/dev/null
  content "$work/ntfs.bin" "$4" 5000
  "${pinned[@]}" ntfscp -q "$1" "$work/ntfs.bin" "Readme.bin" >/dev/null
}

# place DISK VOLUME_IMAGE START_SECTOR
place() { dd if="$2" of="$1" bs=$SECTOR seek="$3" conv=notrunc,sparse status=none; }

new_disk() {
  rm -f "$1"
  truncate -s $(($2 * SECTOR)) "$1"
}

# Four intact volumes; the disk ends 77 sectors after a multiple of 128.
make_mixed() {
  local disk="$work/lost-mixed.img"
  new_disk "$disk" 264269

  new_fat "$work/a.img" 16 16A0A0A0 MIXFAT16
  fat_mkdir "$work/a.img" "Letters"
  fat_put "$work/a.img" "Letters/Letter to Ann.txt" 11 3000
  fat_put "$work/a.img" "TABLE.DAT" 12 9000
  place "$disk" "$work/a.img" 2048

  new_fat "$work/w.img" 32 32B0B0B0 MIXWIN32
  fat_mkdir "$work/w.img" "Music"
  fat_put "$work/w.img" "Music/Track one.bin" 21 12000
  windows_fat32 "$work/w.img"
  place "$disk" "$work/w.img" 77824

  new_fat "$work/m.img" 32 32C0C0C0 MIXMKFS32
  fat_put "$work/m.img" "Plain file.txt" 31 2000
  place "$disk" "$work/m.img" 153600

  new_ntfs "$work/n.img" 229376 MIXNTFS 41
  place "$disk" "$work/n.img" 229376
  gzip -9n <"$disk" >"$fixtures/lost-mixed.img.gz"
}

# Damage the search must see through, or must not be fooled by.
make_damaged() {
  local disk="$work/lost-damaged.img"
  new_disk "$disk" 262144

  # FAT16 whose two FATs are overwritten: its boot sector alone must not make it a volume.
  new_fat "$work/a.img" 16 16D0D0D0 DMGFAT16
  fat_put "$work/a.img" "GONE.TXT" 51 4000
  local reserved fatsize
  reserved=$(fat_field "$work/a.img" reserved)
  fatsize=$(fat_field "$work/a.img" fatsize)
  fill "$work/a.img" "$reserved" $((2 * fatsize)) 00
  place "$disk" "$work/a.img" 2048

  # FAT32 (Windows) without its primary boot sector: found through the backup six sectors in.
  new_fat "$work/w.img" 32 32E0E0E0 DMGWIN32
  fat_mkdir "$work/w.img" "Kept"
  fat_put "$work/w.img" "Kept/Still here.bin" 52 7000
  windows_fat32 "$work/w.img"
  fill "$work/w.img" 0 1 00
  place "$disk" "$work/w.img" 77824

  # NTFS without its backup boot sector (the volume's last sector).
  new_ntfs "$work/n.img" 153600 DMGNTFS 53
  fill "$work/n.img" $((NTFS_SECTORS - 1)) 1 00
  place "$disk" "$work/n.img" 153600

  # FAT32 (mkfs.fat) without its primary boot sector: its FAT does not start with the searched
  # pattern and no primary is left for the backup to confirm.
  new_fat "$work/m.img" 32 32F0F0F0 DMGMKFS32
  fat_put "$work/m.img" "Lost for good.txt" 54 1000
  fill "$work/m.img" 0 1 00
  place "$disk" "$work/m.img" 188416
  gzip -9n <"$disk" >"$fixtures/lost-damaged.img.gz"
}

# sha256 and size of a file inside a FAT image.
fat_row() {
  local out="$work/row.bin"
  rm -f "$out"
  mcopy -n -i "$1" "::/$2" "$out"
  printf '%s\tfile\t%s\t%s\t%s\t2023-05-01\t2023-05-01\n' "$3" "$4" "$(stat -c %s "$out")" \
    "$(sha256sum "$out" | cut -d' ' -f1)"
}

# FAT32 (Windows) whose root folder and one more folder's first cluster are overwritten: what is left
# is found by the cluster sweep. The manifest names items as a lost-partition scan must show them: a
# folder whose parent entry is gone keeps its "#cluster" name and, found by the sweep alone, counts as
# deleted, and so does everything inside it.
make_rootless() {
  local disk="$work/lost-rootless.img" v="$work/r.img"
  new_disk "$disk" 75776
  new_fat "$v" 32 3A0A0A0A ROOTLESS
  fat_put "$v" "At the root.txt" 60 1500
  fat_mkdir "$v" "Documents"
  fat_put "$v" "Documents/Quarterly report.txt" 61 2600
  fat_put "$v" "Documents/NOTES.TXT" 62 700
  fat_mkdir "$v" "Documents/Drafts"
  fat_put "$v" "Documents/Drafts/First draft.txt" 63 4100
  fat_put "$v" "Documents/Drafts/Second draft.txt" 64 333
  fat_mkdir "$v" "Photos"
  fat_put "$v" "Photos/Holiday picture.bin" 65 20000
  fat_mkdir "$v" "Old stuff"
  fat_mkdir "$v" "Old stuff/Keep"
  fat_put "$v" "Old stuff/Keep/Kept letter.txt" 66 1200
  fat_put "$v" "Old stuff/Keep/Kept sheet.bin" 67 6400

  local docs drafts photos old keep
  docs=$(fat_cluster "$v" "Documents")
  drafts=$(fat_cluster "$v" "Documents/Drafts")
  photos=$(fat_cluster "$v" "Photos")
  old=$(fat_cluster "$v" "Old stuff")
  keep=$(fat_cluster "$v" "Old stuff/Keep")
  [ -n "$drafts" ] || exit 1
  {
    printf 'path\tkind\tstate\tsize\tsha256\tcreated\tmodified\n'
    printf '#%s\tdir\tdeleted\t0\t-\t-\t-\n' "$docs"
    fat_row "$v" "Documents/Quarterly report.txt" "#$docs/Quarterly report.txt" deleted
    fat_row "$v" "Documents/NOTES.TXT" "#$docs/NOTES.TXT" deleted
    printf '#%s/Drafts\tdir\tdeleted\t0\t-\t-\t-\n' "$docs"
    fat_row "$v" "Documents/Drafts/First draft.txt" "#$docs/Drafts/First draft.txt" deleted
    fat_row "$v" "Documents/Drafts/Second draft.txt" "#$docs/Drafts/Second draft.txt" deleted
    printf '#%s\tdir\tdeleted\t0\t-\t-\t-\n' "$photos"
    fat_row "$v" "Photos/Holiday picture.bin" "#$photos/Holiday picture.bin" deleted
    printf 'Lost/#%s\tdir\tdeleted\t0\t-\t-\t-\n' "$old"
    printf 'Lost/#%s/#%s\tdir\tdeleted\t0\t-\t-\t-\n' "$old" "$keep"
    fat_row "$v" "Old stuff/Keep/Kept letter.txt" "Lost/#$old/#$keep/Kept letter.txt" deleted
    fat_row "$v" "Old stuff/Keep/Kept sheet.bin" "Lost/#$old/#$keep/Kept sheet.bin" deleted
  } >"$fixtures/lost-rootless.manifest.tsv"

  windows_fat32 "$v"
  local reserved fatsize
  reserved=$(fat_field "$v" reserved)
  fatsize=$(fat_field "$v" fatsize)
  local data=$((reserved + 2 * fatsize))
  # One sector per cluster: cluster c starts at data + c - 2. The root is cluster 2 (one cluster here).
  fill "$v" "$data" 1 f6
  fill "$v" $((data + old - 2)) 1 f6
  place "$disk" "$v" 2048
  gzip -9n <"$disk" >"$fixtures/lost-rootless.img.gz"
}

# A 4 GiB disk for the search benchmark: the mixed disk's volumes, then pseudo-random sectors.
make_bench() {
  local path="$1"
  make_mixed
  gzip -dc "$fixtures/lost-mixed.img.gz" >"$path.part"
  local used=$(((264269 + 127) / 128 * 128))
  truncate -s $((used * SECTOR)) "$path.part"
  # head ends the endless key stream early; that broken pipe is no failure.
  (
    set +o pipefail
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 \
      </dev/zero 2>/dev/null | head -c $((4 * 1024 * 1024 * 1024 - used * SECTOR))
  ) >>"$path.part"
  mv "$path.part" "$path"
}

if [ "${1:-}" = "--bench" ]; then
  [ -n "${2:-}" ] || { echo "usage: $0 --bench PATH" >&2; exit 2; }
  fixtures="$work"
  make_bench "$2"
  exit 0
fi

mkdir -p "$fixtures"
make_mixed
make_damaged
make_rootless
