#!/usr/bin/env bash
# Builds the committed test images and the sample image, each with a manifest of every item made
# (live and deleted), and checks every image against its manifest with The Sleuth Kit:
#   tests/fixtures/fat16.img.gz, fat32.img.gz, ntfs.img.gz, ntfs-fragmented-mft.img.gz, exfat.img.gz,
#   exfat-128k.img.gz
#   samples/sample.img.gz
# Content is seeded and dates are fixed, so a rebuild gives the same files, names, sizes and dates.
# Needs root (ntfs-3g and exfat-fuse mounts, loop devices), dosfstools, mtools, ntfs-3g, exfatprogs,
# exfat-fuse, sleuthkit, faketime, attr, python3.
# Usage: tools/make-fixtures.sh [--keep] [IMAGE...]
#   IMAGE: fat16 fat32 ntfs ntfs-fragmented-mft exfat exfat-128k sample (default: all); --keep leaves the work folder.
set -euo pipefail

export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
helpers="$here/fixtures"
# The system interpreter: a version-manager shim in PATH costs a second per call on a busy machine.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

die() {
  echo "make-fixtures: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || die "run as root (the NTFS images are written through an ntfs-3g mount)"
for tool in mkfs.fat fsck.fat mcopy mmd mdel mdeltree mkntfs ntfs-3g ntfsinfo fls icat istat ifind tsk_recover \
  faketime setfattr python3 gzip sha256sum mountpoint mkfs.exfat mount.exfat-fuse losetup; do
  command -v "$tool" >/dev/null ||
    die "missing $tool (apt-get install dosfstools mtools ntfs-3g exfatprogs exfat-fuse sleuthkit faketime attr)"
done
fakelib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$fakelib" ] || die "libfaketime.so.1 not found (apt-get install faketime)"

keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
work=$(mktemp -d /tmp/vqu-fixtures.XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt" "$work/out" "$work/src"
ntfs_pid=""
loop=""  # the loop device an exFAT image is attached to while mounted

cleanup() {
  if mountpoint -q "$mnt"; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  fi
  if [ -n "$loop" ]; then
    losetup -d "$loop" 2>/dev/null || true
  fi
  if [ -n "$ntfs_pid" ]; then
    kill "$ntfs_pid" 2>/dev/null || true
    wait "$ntfs_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "make-fixtures: work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------------------------------
# Manifest: one line per item, state "live" until the item is deleted.

man=""  # manifest being written

man_start() {
  man=$1
  printf 'path\tkind\tstate\tsize\tsha256\tcreated\tmodified\n' >"$man"
}

man_add() {  # path kind size sha256 created modified
  printf '%s\t%s\tlive\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" >>"$man"
}

man_file() {  # path source created modified
  man_add "$1" file "$(stat -c %s "$2")" "$(sha256sum <"$2" | cut -d' ' -f1)" "$3" "$4"
}

man_delete() {  # path: the item and everything below it become "deleted"
  awk -F'\t' -v OFS='\t' -v p="$1" \
    'NR > 1 && ($1 == p || index($1, p "/") == 1) { $3 = "deleted" } { print }' "$man" >"$man.tmp"
  mv "$man.tmp" "$man"
}

src_count=0
src=""  # the file make_src staged last
make_src() {  # gen.py arguments: stages a new file with that content and sets $src to its path
  src_count=$((src_count + 1))
  src="$work/src/$src_count"
  "$python" "$helpers/gen.py" "$src" "$@"
}

# ---------------------------------------------------------------------------------------------------
# FAT through mtools. mtools writes "now" into the creation, write and last-access fields, so each
# command runs under faketime at the item's creation date; the last-access dates (the second date the
# program shows on FAT) are written afterwards from the manifest by fatdir.py.

img=""  # image being written

at() {  # date command...: runs the command with the clock frozen at that day, 10:00 UTC
  local day=$1
  shift
  faketime "$day 10:00:00" "$@"
}

fat_dir() {  # path created accessed
  at "$2" mmd -i "$img" "::/$1"
  man_add "$1" dir 0 - "$2" "$3"
}

fat_file() {  # path created accessed gen-args...
  local path=$1 created=$2 accessed=$3
  shift 3
  make_src "$@"
  at "$created" mcopy -o -i "$img" "$src" "::/$path"
  man_file "$path" "$src" "$created" "$accessed"
}

fat_put() {  # path created gen-args...: a first version that fat_file replaces later (no manifest line)
  local path=$1 created=$2
  shift 2
  make_src "$@"
  at "$created" mcopy -o -i "$img" "$src" "::/$path"
}

fat_delete() {  # path
  mdel -i "$img" "::/$1"
  man_delete "$1"
}

fat_deltree() {  # path
  mdeltree -i "$img" "::/$1"
  man_delete "$1"
}

fat32_forget_next_free() {
  # mtools starts its search for free clusters at the FS-info hint; "unknown" makes it start at
  # cluster 2, so the next file fills the holes left behind (as on FAT16, which has no hint).
  printf '\xff\xff\xff\xff' | dd of="$img" bs=1 seek=$((512 + 492)) conv=notrunc status=none
}

# The tree shared by both FAT images. $1: bytes per cluster, $2: fat16 or fat32.
fat_tree() {
  local cl=$1 kind=$2

  fat_dir "Documents" 2009-06-15 2010-03-01
  fat_file "Documents/Annual Report 2009.txt" 2008-11-20 2010-03-01 text 101 9000
  fat_file "Documents/README.TXT" 2009-06-15 2009-06-15 text 102 700
  fat_dir "Documents/Projects" 2009-06-15 2009-06-15
  fat_dir "Documents/Projects/Alpha" 2009-06-15 2010-03-01
  fat_file "Documents/Projects/Alpha/Design Notes.txt" 2009-06-15 2010-03-01 text 103 3000
  fat_file "Documents/Projects/Alpha/DATA.BIN" 2008-11-20 2008-11-20 random 104 5000
  fat_file "café ünïcödé.txt" 2009-06-15 2009-06-15 text 105 1500
  fat_file "NOTES.TXT" 2008-11-20 2010-03-01 text 106 400
  fat_file "Empty File.txt" 2009-06-15 2009-06-15 zeros 0

  # A live file whose chain is not contiguous: shrink three files so that each leaves a hole behind
  # it, then write a file larger than all holes together.
  local n
  for n in 1 2 3; do
    fat_put "HOLE$n.BIN" 2009-06-15 pattern $((110 + n)) $((4 * cl))
    fat_file "SPACER$n.BIN" 2009-06-15 2009-06-15 pattern $((120 + n)) $((cl - 100))
  done
  for n in 1 2 3; do
    fat_file "HOLE$n.BIN" 2009-06-15 2009-06-15 pattern $((130 + n)) $((cl - 10))
  done
  [ "$kind" = fat16 ] || fat32_forget_next_free
  fat_file "Fragmented File.bin" 2009-06-15 2010-03-01 random 140 $((20 * cl + 77))
  local pieces
  pieces=$("$python" "$helpers/fatdir.py" fragments "$img" "Fragmented File.bin")
  [ "$pieces" -gt 1 ] || die "$img: Fragmented File.bin is not fragmented"

  # Items deleted at the end. Nothing is written after the deletions, so their clusters stay as
  # they were, each file contiguous.
  fat_file "Multi Cluster Deleted.txt" 2009-06-15 2010-03-01 text 150 $((3 * cl + 500))
  fat_file "OLDNOTES.TXT" 2008-11-20 2009-06-15 text 151 $((2 * cl + 17))
  fat_file "Zero Length Deleted.txt" 2009-06-15 2009-06-15 zeros 0
  fat_file "Documents/Draft (old).txt" 2009-06-15 2010-03-01 text 152 2600
  fat_dir "Old Folder" 2008-11-20 2010-03-01
  fat_file "Old Folder/Letter to Bob.txt" 2008-11-20 2010-03-01 text 153 2500
  fat_file "Old Folder/BUDGET.CSV" 2008-11-20 2008-11-20 csv 154 40
  fat_dir "Old Folder/Sub Folder" 2008-11-20 2008-11-20
  fat_file "Old Folder/Sub Folder/deep file.txt" 2008-11-20 2010-03-01 text 155 $((cl + 1))
}

fat_finish() {  # more files to delete...: the last steps on both FAT images: second dates, deletions
  "$python" "$helpers/fatdir.py" access-dates "$img" "$man"
  local path
  for path in "$@"; do
    fat_delete "$path"
  done
  fat_delete "Multi Cluster Deleted.txt"
  fat_delete "OLDNOTES.TXT"
  fat_delete "Zero Length Deleted.txt"
  fat_delete "Documents/Draft (old).txt"
  fat_deltree "Old Folder"
  fsck.fat -n "$img" >/dev/null || die "$img: fsck.fat finds faults"
}

build_fat16() {
  img="$work/out/fat16.img"
  man_start "$work/out/fat16.manifest.tsv"
  truncate -s 40M "$img"
  # 81,920 sectors: the 16-bit total-sector field is 0 and the 32-bit one has a non-zero high half.
  mkfs.fat -F 16 -S 512 -s 4 -r 512 -f 2 -n FIXTURE16 -i 16160001 --invariant "$img" >/dev/null
  fat_tree 2048 fat16
  fat_finish
}

build_fat32() {
  img="$work/out/fat32.img"
  man_start "$work/out/fat32.manifest.tsv"
  truncate -s 64M "$img"
  # One sector per cluster: about 129,000 clusters, so it really is FAT32.
  mkfs.fat -F 32 -S 512 -s 1 -f 2 -n FIXTURE32 -i 32320001 --invariant "$img" >/dev/null
  fat_tree 512 fat32
  # Files past cluster 65,535 need the high half of the first-cluster field.
  fat_file "Big Zeros.bin" 2009-06-15 2009-06-15 zeros $((33 * 1024 * 1024))
  fat_file "High Cluster.txt" 2009-06-15 2010-03-01 text 160 1800
  fat_file "HIGHDEL.TXT" 2009-06-15 2009-06-15 text 161 1300
  fat_finish "HIGHDEL.TXT"
}

# ---------------------------------------------------------------------------------------------------
# NTFS through ntfs-3g. The driver runs with its clock frozen at 2009-06-15 10:00 UTC, so every
# time it writes falls on that day; the manifest's dates are set at the end through ntfs-3g's
# system.ntfs_times_be attribute.

ntfs_mount() {
  LD_PRELOAD="$fakelib" FAKETIME="2009-06-15 10:00:00" \
    ntfs-3g -o compression,no_detach "$img" "$mnt" >"$work/ntfs-3g.log" 2>&1 &
  ntfs_pid=$!
  local i
  for i in $(seq 100); do
    mountpoint -q "$mnt" && return 0
    kill -0 "$ntfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/ntfs-3g.log" >&2
  die "ntfs-3g could not mount $img"
}

ntfs_unmount() {
  umount "$mnt"
  wait "$ntfs_pid" || die "ntfs-3g failed on $img"
  ntfs_pid=""
}

nt_dir() {  # path created modified
  mkdir "$mnt/$1"
  man_add "$1" dir 0 - "$2" "$3"
}

nt_file() {  # path created modified gen-args...
  local path=$1 created=$2 modified=$3
  shift 3
  make_src "$@"
  cp "$src" "$mnt/$path"
  man_file "$path" "$src" "$created" "$modified"
}

sparse_make() {  # file size: data at both ends and in the middle, holes between
  local file=$1 size=$2 seed=$3
  truncate -s "$size" "$file"
  "$python" - "$file" "$size" "$seed" <<'EOF'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
with open(path, "r+b") as f:
    for offset, length in ((0, 20000), (size // 2, 9000), (size - 15000, 15000)):
        f.seek(offset)
        f.write(rng.randbytes(length))
EOF
}

nt_sparse() {  # path created modified size seed
  src_count=$((src_count + 1))
  src="$work/src/$src_count"
  sparse_make "$src" "$4" "$5"
  sparse_make "$mnt/$1" "$4" "$5"
  man_file "$1" "$src" "$2" "$3"
}

ntfs_time() {  # day hh:mm:ss -> NTFS time (100 ns ticks since 1601) as 16 hex digits
  printf '%016x' $((($(date -u -d "$1 $2" +%s) + 11644473600) * 10000000))
}

nt_dates() {  # sets the dates of every live manifest item on the mounted volume
  # One write of all four times of $STANDARD_INFORMATION (creation, modification, access, change):
  # with a creation-time write and a touch, ntfs-3g keeps only one of the two.
  local path kind state size sha created modified m
  while IFS=$'\t' read -r path kind state size sha created modified; do
    [ "$state" = live ] || continue
    m=$(ntfs_time "$modified" 12:00:00)
    setfattr -n system.ntfs_times_be -v "0x$(ntfs_time "$created" 09:30:00)$m$m$m" "$mnt/$path"
  done < <(tail -n +2 "$man")
}

ntfs_expect() {  # path pattern: istat of the live file must match the pattern
  local inode
  inode=$(ifind -n "/$1" "$img") || die "$img: $1 not found"
  istat "$img" "$inode" | grep -q -- "$2" || die "$img: $1 has no '$2'"
}

build_ntfs() {
  img="$work/out/ntfs.img"
  man_start "$work/out/ntfs.manifest.tsv"
  truncate -s 64M "$img"
  faketime "2009-06-15 10:00:00" mkntfs -F -Q -q -c 4096 -s 512 -L Fixture "$img" >/dev/null 2>&1 ||
    die "mkntfs failed on $img"
  ntfs_mount

  nt_file "readme.txt" 2009-06-15 2010-03-01 text 201 350
  nt_file '$notes.txt' 2008-11-20 2009-06-15 text 202 200
  nt_file "empty.txt" 2009-06-15 2009-06-15 zeros 0
  nt_dir "Documents" 2009-06-15 2009-06-15  # holds a deleted file: deletion sets its time
  nt_file "Documents/report 2009.txt" 2008-11-20 2009-01-05 text 203 50000
  nt_file "Documents/Long Document Name.txt" 2009-06-15 2010-03-01 text 204 5000
  setfattr -n system.ntfs_dos_name -v "LONGDO~1.TXT" "$mnt/Documents/Long Document Name.txt"
  nt_dir "Documents/Projects" 2008-11-20 2010-03-01
  nt_dir "Documents/Projects/Alpha" 2009-06-15 2010-03-01
  nt_file "Documents/Projects/Alpha/plan.txt" 2009-06-15 2010-03-01 text 205 400
  nt_file "Documents/Projects/Alpha/design.bin" 2008-11-20 2009-01-05 random 206 20000
  nt_file "Documents/old draft.txt" 2009-06-15 2010-03-01 text 207 30000
  nt_dir "Données" 2009-06-15 2009-06-15  # holds a deleted file
  nt_file "Données/résumé.txt" 2009-06-15 2010-03-01 text 208 2000
  nt_file "Données/日本語のファイル.txt" 2008-11-20 2010-03-01 text 209 300
  nt_file "Données/supprimé.txt" 2009-06-15 2010-03-01 text 210 300
  nt_sparse "sparse.bin" 2009-06-15 2010-03-01 2000000 211
  nt_sparse "deleted-sparse.bin" 2009-06-15 2010-03-01 1500000 212
  nt_file "deleted-small.txt" 2008-11-20 2010-03-01 text 213 450
  nt_file "deleted-empty.txt" 2009-06-15 2009-06-15 zeros 0

  # Three more names of some 120 characters overflow the base record: ntfs-3g moves two of them to an
  # extension record and lists them in a resident attribute list. The record's first name stays
  # "linked.txt"; every name is a path of the same file, so each has its manifest line.
  nt_dir "Links" 2009-06-15 2010-03-01
  nt_file "Links/linked.txt" 2008-11-20 2010-03-01 text 250 10
  local i link
  for i in 1 2 3; do
    link="Links/Another name $i for the same record, long enough that three such names overflow the base record and need a list.txt"
    ln "$mnt/Links/linked.txt" "$mnt/$link"
    man_file "$link" "$src" 2008-11-20 2010-03-01
  done

  # Files made inside a folder with the compressed attribute are compressed (64 KiB units).
  nt_dir "Compressed" 2009-06-15 2009-06-15  # holds a deleted file
  setfattr -n system.ntfs_attrib_be -v 0x00000800 "$mnt/Compressed"
  nt_file "Compressed/text.txt" 2009-06-15 2010-03-01 text 220 300000
  nt_file "Compressed/random.bin" 2009-06-15 2010-03-01 random 221 200000
  nt_file "Compressed/zeros.bin" 2009-06-15 2010-03-01 zerounits 222 65536
  nt_file "Compressed/mixed.bin" 2008-11-20 2010-03-01 mixed 224 65536
  nt_file "Compressed/small.txt" 2009-06-15 2009-06-15 text 225 300
  nt_file "Compressed/deleted.txt" 2009-06-15 2010-03-01 text 226 150000

  # rm -r deletes the content first, which stamps both folders with the time of deletion.
  nt_dir "Old Folder" 2008-11-20 2009-06-15
  nt_file "Old Folder/note.txt" 2008-11-20 2010-03-01 text 230 250
  nt_file "Old Folder/data.bin" 2008-11-20 2010-03-01 random 231 40000
  nt_dir "Old Folder/Inner" 2008-11-20 2009-06-15
  nt_file "Old Folder/Inner/deep.txt" 2008-11-20 2010-03-01 text 232 5000

  # Fragmented files: fill the volume, free a stretch at the end, then grow four files in turns,
  # one cluster each, so their clusters interleave. The two long ones get so many runs that their
  # run lists no longer fit the base record: ntfs-3g gives them an attribute list and moves parts
  # to extension records.
  nt_dir "Fragmented" 2009-06-15 2009-06-15  # holds deleted files
  local f
  for f in attrlist.bin few-runs.bin deleted-attrlist.bin deleted-few-runs.bin; do : >"$mnt/Fragmented/$f"; done
  dd if=/dev/zero of="$mnt/Fragmented/filler.bin" bs=1M status=none 2>/dev/null || true
  local filled
  filled=$(stat -c %s "$mnt/Fragmented/filler.bin")
  truncate -s $((filled - 600 * 4096)) "$mnt/Fragmented/filler.bin"
  "$python" "$helpers/interleave.py" 4096 "$work/src" \
    "$mnt/Fragmented/attrlist.bin:260:240" "$mnt/Fragmented/few-runs.bin:12:241" \
    "$mnt/Fragmented/deleted-attrlist.bin:250:242" "$mnt/Fragmented/deleted-few-runs.bin:10:243"
  man_file "Fragmented/attrlist.bin" "$work/src/attrlist.bin" 2009-06-15 2010-03-01
  man_file "Fragmented/few-runs.bin" "$work/src/few-runs.bin" 2008-11-20 2010-03-01
  man_file "Fragmented/deleted-attrlist.bin" "$work/src/deleted-attrlist.bin" 2009-06-15 2010-03-01
  man_file "Fragmented/deleted-few-runs.bin" "$work/src/deleted-few-runs.bin" 2009-06-15 2010-03-01
  truncate -s 8192 "$mnt/Fragmented/filler.bin"
  make_src zeros 8192
  man_file "Fragmented/filler.bin" "$src" 2009-06-15 2009-06-15

  nt_dates
  # See ntfsread.py: keep the records of the deleted file with an attribute list as Windows would.
  local keep_record
  keep_record=$(stat -c %i "$mnt/Fragmented/deleted-attrlist.bin")  # ntfs-3g: inode = MFT record
  ntfs_unmount
  "$python" "$helpers/ntfsread.py" save "$img" "$work/records.json" "$keep_record"
  ntfs_mount

  # Deletions last: nothing is written after them, so no deleted cluster or record is reused.
  local victim
  for victim in "Documents/old draft.txt" "Données/supprimé.txt" "deleted-sparse.bin" "deleted-small.txt" \
    "deleted-empty.txt" "Compressed/deleted.txt" "Fragmented/deleted-attrlist.bin" \
    "Fragmented/deleted-few-runs.bin"; do
    rm "$mnt/$victim"
    man_delete "$victim"
  done
  rm -r "$mnt/Old Folder"
  man_delete "Old Folder"
  ntfs_unmount
  "$python" "$helpers/ntfsread.py" restore "$img" "$work/records.json"

  ntfs_expect "Fragmented/attrlist.bin" '$ATTRIBUTE_LIST.* Non-Resident'
  ntfs_expect "Links/linked.txt" '$ATTRIBUTE_LIST ([0-9-]*) *Name: N/A *Resident'
  ntfs_expect "sparse.bin" 'Sparse'
  ntfs_expect "Compressed/mixed.bin" 'Compressed'
  ntfsinfo -v -F "/Fragmented/few-runs.bin" "$img" | grep -q 'Total runs: [2-9]\|Total runs: 1[0-9]' ||
    die "$img: few-runs.bin is not fragmented"
}

build_ntfs_mft() {
  # An MFT so fragmented that its own run list no longer fits record 0: ntfs-3g gives $MFT an
  # attribute list and puts the rest of its data attribute in an extension record. 1 KiB clusters,
  # so every MFT run holds whole records. The free space is made a checkerboard of single clusters
  # (two files grown in turns, then one emptied), and each new batch of MFT records lands in it.
  img="$work/out/ntfs-fragmented-mft.img"
  man_start "$work/out/ntfs-fragmented-mft.manifest.tsv"
  truncate -s 16M "$img"
  faketime "2009-06-15 10:00:00" mkntfs -F -Q -q -c 1024 -s 512 -L FragMft "$img" >/dev/null 2>&1 ||
    die "mkntfs failed on $img"
  ntfs_mount
  local d
  # Folders first, while there is room; five short names fit a folder's index root, so filling
  # them later needs no clusters.
  for d in $(seq -w 1 64); do
    nt_dir "d$d" 2009-06-15 2009-06-15
  done
  : >"$mnt/interleaved.bin"
  : >"$mnt/emptied.bin"
  dd if=/dev/zero of="$mnt/filler.bin" bs=64k status=none 2>/dev/null || true
  truncate -s $(($(stat -c %s "$mnt/filler.bin") - 840 * 1024)) "$mnt/filler.bin"
  "$python" "$helpers/interleave.py" 1024 "$work/src" "$mnt/interleaved.bin:400:301" "$mnt/emptied.bin:400:302"
  truncate -s 0 "$mnt/emptied.bin"
  man_file "interleaved.bin" "$work/src/interleaved.bin" 2009-06-15 2009-06-15
  make_src zeros 0
  man_file "emptied.bin" "$src" 2009-06-15 2009-06-15
  # 320 small files, one new MFT record each (one process for all: this runs on busy machines).
  "$python" - "$mnt" "$man" <<'EOF'
import hashlib, sys
mnt, manifest = sys.argv[1], sys.argv[2]
with open(manifest, "a", encoding="utf-8") as man:
    for d in range(1, 65):
        for f in range(1, 6):
            path = f"d{d:02d}/f{f}.txt"
            data = f"file {path} of the fragmented MFT\n".encode()
            with open(f"{mnt}/{path}", "wb") as out:
                out.write(data)
            man.write(f"{path}\tfile\tlive\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t2009-06-15\t2009-06-15\n")
EOF
  truncate -s 4096 "$mnt/filler.bin"
  make_src zeros 4096
  man_file "filler.bin" "$src" 2009-06-15 2009-06-15
  # Deleted items whose records lie in the fragmented part of the MFT (dates: the frozen clock).
  rm "$mnt/d64/f5.txt"
  man_delete "d64/f5.txt"
  rm -r "$mnt/d63"
  man_delete "d63"
  ntfs_unmount
  istat "$img" 0 | grep -q 'ATTRIBUTE_LIST' || die "$img: \$MFT has no attribute list"
}

build_sample() {
  # The image ./run shows: a small FAT32 volume with documents and pictures, some deleted.
  img="$work/out/sample.img"
  man_start "$work/out/sample.manifest.tsv"
  truncate -s 40M "$img"
  mkfs.fat -F 32 -S 512 -s 1 -f 2 -n SAMPLE -i 5a3b0001 --invariant "$img" >/dev/null
  fat_dir "Documents" 2009-06-15 2010-03-01
  fat_file "Documents/Meeting Notes.txt" 2009-06-15 2010-03-01 text 301 4200
  fat_file "Documents/Budget 2009.csv" 2008-11-20 2010-03-01 csv 302 120
  fat_file "Documents/index.html" 2009-06-15 2009-06-15 html 303 12
  fat_file "Documents/Letter to the Bank.txt" 2009-06-15 2010-03-01 text 304 2300
  fat_file "Documents/Old Price List.csv" 2008-11-20 2009-06-15 csv 305 60
  fat_dir "Pictures" 2009-06-15 2010-03-01
  fat_file "Pictures/Holiday Beach.png" 2009-06-15 2010-03-01 png 306 160 120
  fat_file "Pictures/Sunset.bmp" 2008-11-20 2010-03-01 bmp 307 120 90
  fat_file "Pictures/Family Portrait.png" 2009-06-15 2010-03-01 png 308 200 150
  fat_dir "Pictures/Old Album" 2008-11-20 2009-06-15
  fat_file "Pictures/Old Album/Birthday Party.png" 2008-11-20 2009-06-15 png 309 180 120
  fat_file "Pictures/Old Album/CAKE.BMP" 2008-11-20 2009-06-15 bmp 310 64 48
  fat_file "Readme.txt" 2009-06-15 2010-03-01 text 311 600
  "$python" "$helpers/fatdir.py" access-dates "$img" "$man"
  fat_delete "Documents/Letter to the Bank.txt"
  fat_delete "Documents/Old Price List.csv"
  fat_delete "Pictures/Family Portrait.png"
  fat_deltree "Pictures/Old Album"
  fsck.fat -n "$img" >/dev/null || die "$img: fsck.fat finds faults"
}

# ---------------------------------------------------------------------------------------------------
# exFAT through exfat-fuse, which wants a block device: the image is attached to a loop device while
# mounted. exfat-fuse stamps items with the current time, so the manifest leaves dates out ("-"); the
# tests compare dates with The Sleuth Kit instead.

exfat_start() {  # name size cluster label: a new image, formatted and mounted, and its manifest
  img="$work/out/$1.img"
  man_start "$work/out/$1.manifest.tsv"
  truncate -s "$2" "$img"
  mkfs.exfat -c "$3" -L "$4" "$img" >/dev/null || die "mkfs.exfat failed on $img"
  exfat_mount
}

exfat_mount() {
  loop=$(losetup -f --show "$img") || die "no loop device for $img"
  mount.exfat-fuse "$loop" "$mnt" || die "exfat-fuse could not mount $img"
}

exfat_unmount() {
  umount "$mnt"
  losetup -d "$loop"
  loop=""
}

exfat_finish() {
  exfat_unmount
  fsck.exfat -n "$img" >/dev/null || die "$img: fsck.exfat finds faults"
}

ex_dir() {  # path
  mkdir "$mnt/$1"
  man_add "$1" dir 0 - - -
}

ex_file() {  # path gen-args...
  local path=$1
  shift
  make_src "$@"
  cp "$src" "$mnt/$path"
  man_file "$path" "$src" - -
}

ex_delete() {  # path: a file, or a folder with everything below it
  rm -r "$mnt/$1"
  man_delete "$1"
}

build_exfat() {
  exfat_start exfat 8M 4K Fixture

  ex_file "readme.txt" text 301 350
  ex_file "empty.txt" zeros 0
  ex_file "big.bin" random 302 300000
  ex_dir "Documents"
  ex_file "Documents/report 2009.txt" text 303 50000
  ex_file "Documents/old draft.txt" text 304 30000
  ex_file "Documents/small.txt" text 305 100
  local long
  long="A name of some two hundred and fifty characters, longer than any FAT short name and spread over"
  long="$long seventeen name entries of the entry set, which is as long as an exFAT name may be, ending here now"
  long="$long with padding to the end.txt"
  ex_file "Documents/$long" text 306 1234
  ex_dir "Données"
  ex_file "Données/résumé.txt" text 307 2000
  ex_file "Données/日本語のファイル.txt" text 308 300
  ex_file "Données/supprimé.txt" text 309 5000
  ex_dir "a" && ex_dir "a/b" && ex_dir "a/b/c" && ex_dir "a/b/c/d" && ex_dir "a/b/c/d/e" && ex_dir "a/b/c/d/e/f"
  ex_file "a/b/c/d/e/f/deep.txt" text 310 700

  # A folder of many items takes several clusters, grown one at a time among the files' clusters.
  ex_dir "Many"
  local i
  for i in $(seq -w 1 120); do
    ex_file "Many/item $i with a longer name.txt" pattern $((400 + 10#$i)) 300
  done

  # Fragmented files: grown in turns, one cluster each, so their clusters interleave and each keeps
  # a FAT chain.
  ex_dir "Fragmented"
  "$python" "$helpers/interleave.py" 4096 "$work/src" \
    "$mnt/Fragmented/chain-a.bin:20:320" "$mnt/Fragmented/chain-b.bin:15:321" \
    "$mnt/Fragmented/deleted-chain.bin:12:322"
  local f
  for f in chain-a.bin chain-b.bin deleted-chain.bin; do
    man_file "Fragmented/$f" "$work/src/$f" - -
  done

  ex_dir "Old Folder"
  ex_file "Old Folder/note.txt" text 330 250
  ex_file "Old Folder/data.bin" random 331 40000
  ex_dir "Old Folder/Inner"
  ex_file "Old Folder/Inner/deep.txt" text 332 5000
  ex_file "deleted-small.txt" text 333 450

  # Deletions last: nothing is written after them, so no deleted cluster is reused.
  local victim
  for victim in "Documents/old draft.txt" "Données/supprimé.txt" "Fragmented/deleted-chain.bin" \
    "deleted-small.txt" "Old Folder"; do
    ex_delete "$victim"
  done
  exfat_finish
}

build_exfat_128k() {
  exfat_start exfat-128k 24M 128K Big
  ex_file "photo.bin" text 340 400000
  ex_file "notes.txt" text 341 3000
  ex_dir "DCIM"
  ex_file "DCIM/IMG_0001.bin" pattern 342 300000
  ex_file "DCIM/IMG_0002.bin" random 343 150000
  ex_dir "DCIM/Sub"
  ex_file "DCIM/Sub/clip.bin" random 344 200000
  ex_delete "DCIM/IMG_0002.bin"
  ex_delete "DCIM/Sub"
  exfat_finish
}

# ---------------------------------------------------------------------------------------------------

# image name, builder, file system for the check, destination folder
images=(
  "fat16 fat16 fat tests/fixtures"
  "fat32 fat32 fat tests/fixtures"
  "ntfs ntfs ntfs tests/fixtures"
  "ntfs-fragmented-mft ntfs_mft ntfs tests/fixtures"
  "exfat exfat exfat tests/fixtures"
  "exfat-128k exfat_128k exfat tests/fixtures"
  "sample sample fat samples"
)

wanted=" ${*:-all} "
built=()
for entry in "${images[@]}"; do
  read -r name builder fs dest <<<"$entry"
  [[ $wanted == *" all "* || $wanted == *" $name "* ]] || continue
  start=$SECONDS
  "build_$builder"
  "$python" "$helpers/verify.py" "$work/out/$name.img" "$work/out/$name.manifest.tsv" "$fs" ||
    die "$name.img does not match its manifest"
  gzip -9n -c "$work/out/$name.img" >"$work/out/$name.img.gz"
  echo "make-fixtures: $name.img.gz ($(stat -c %s "$work/out/$name.img.gz") bytes) in $((SECONDS - start)) s"
  built+=("$entry")
done
[ ${#built[@]} -gt 0 ] || die "no such image: $*"

# Everything built and checked: put it in place.
for entry in "${built[@]}"; do
  read -r name builder fs dest <<<"$entry"
  mkdir -p "$repo/$dest"
  cp "$work/out/$name.img.gz" "$repo/$dest/$name.img.gz"
  cp "$work/out/$name.manifest.tsv" "$repo/$dest/$name.manifest.tsv"
done
echo "make-fixtures: done"
