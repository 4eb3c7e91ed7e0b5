#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets, tests/fuzz/corpus/<target>/, from the fixture images:
# boot sectors, FAT and directory clusters, MFT records, mapping pairs, and whole images reduced to
# their metadata. Each seed is small; the input formats are those of tests/fuzz/targets/*.cpp.
#
#   tools/make-fuzz-corpus.sh [OUTPUT_DIR]     (default tests/fuzz/corpus)
#
# Needs python3. The output is the same on every run for the same fixtures.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/../tests/fixtures"
output="${1:-$here/../tests/fuzz/corpus}"

python3 - "$fixtures" "$output" "$here" <<'EOF'
import os, struct, sys

fixtures, output, tools = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, tools)
from image_layout import Fat, Ntfs, SECTOR, load_fixture, nonzero_runs, u16, u64

written = {}


def load(name):
    return bytes(load_fixture(fixtures, name))


def save(target, name, data):
    folder = os.path.join(output, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    written[target] = written.get(target, 0) + 1


def patches(pieces):
    return b"".join(struct.pack("<IH", offset, len(piece)) + piece for offset, piece in pieces)


def metadata(regions, image):
    pieces = []
    for offset, length in regions:
        pieces += nonzero_runs(image[offset:offset + length], offset)
    return pieces


def fat_entries_seed(fat, lost, fat_sectors=4, data_limit=48 * 1024):
    width = 2 if fat.fs == 1 else 4
    entries = fat_sectors * SECTOR // width
    config = (1 if fat.fs == 2 else 0) | (2 if lost else 0) | (fat.spc.bit_length() - 1) << 2 | (fat_sectors - 1) << 4
    table = fat.image[fat.fat_start:fat.fat_start + fat_sectors * SECTOR]
    data = bytearray(fat.image[fat.data_start:fat.data_start + fat.root_bytes])
    for c in fat.folder_clusters():
        if c >= entries:
            continue
        at = fat.root_bytes + (c - 2) * fat.cluster_bytes
        if at + fat.cluster_bytes > data_limit:
            continue
        if len(data) < at:
            data += bytes(at - len(data))
        offset = fat.cluster_offset(c)
        data[at:at + fat.cluster_bytes] = fat.image[offset:offset + fat.cluster_bytes]
    return bytes([config]) + table + bytes(data).rstrip(b"\0")


def ntfs_metadata(volume, records=128):
    image = volume.image
    last = len(image) - SECTOR
    pieces = nonzero_runs(image[:SECTOR], 0) + nonzero_runs(image[last:], last)
    pieces += nonzero_runs(image[volume.mft:volume.mft + records * Ntfs.RECORD], volume.mft)
    pieces += nonzero_runs(image[volume.mirror:volume.mirror + 4 * Ntfs.RECORD], volume.mirror)
    for n in volume.in_use_records(records):
        pieces += volume.list_clusters(n)
    return pieces


def exfat_metadata(image):
    """Boot regions, FAT, and the clusters of the bitmap, up-case table and every folder (live or
    deleted) of an exFAT image, as patches."""
    sector = 1 << image[108]
    cluster = sector << image[109]
    fat_offset, fat_length, heap, count, root = struct.unpack_from("<IIIII", image, 80)

    def at(c):
        return heap * sector + (c - 2) * cluster

    def chain(first, length):
        clusters, c = [], first
        while 2 <= c < count + 2 and len(clusters) * cluster < length and c not in clusters:
            clusters.append(c)
            c = struct.unpack_from("<I", image, fat_offset * sector + 4 * c)[0]
        return clusters

    def extent(first, length, contiguous):
        if contiguous:
            return list(range(first, first + (length + cluster - 1) // cluster))
        return chain(first, length)

    regions = [(0, fat_offset * sector + fat_length * sector)]
    folders, seen = [chain(root, 1 << 30)], set()
    while folders:
        clusters = folders.pop()
        data = b"".join(image[at(c):at(c) + cluster] for c in clusters)
        regions += [(at(c), cluster) for c in clusters]
        for e in range(0, len(data), 32):
            kind = data[e]
            if kind in (0x81, 0x82):
                first, length = struct.unpack_from("<IQ", data, e + 20)
                regions += [(at(c), cluster) for c in extent(first, length, True)]
            elif kind & 0x7F == 0x05 and struct.unpack_from("<H", data, e + 4)[0] & 0x10 and e + 64 <= len(data):
                flags, = struct.unpack_from("<B", data, e + 33)
                first, length = struct.unpack_from("<IQ", data, e + 52)
                if 2 <= first < count + 2 and first not in seen:
                    seen.add(first)
                    folders.append(extent(first, length, flags & 2))
    return metadata(regions, image)


def image_seed(flags, size, pieces):
    return bytes([flags]) + struct.pack("<H", (size + 65535) // 65536) + patches(pieces)


# ---- seeds -----------------------------------------------------------------------------------------

fat16, fat32 = load("fat16"), load("fat32")
ntfs, fragmented = load("ntfs"), load("ntfs-fragmented-mft")
rootless, mixed = load("lost-rootless"), load("lost-mixed")
exfat, exfat_big = load("exfat"), load("exfat-128k")

# Boot sectors, primary and backup, of every file system, and one with 4096-byte sectors.
save("boot_sector", "fat16", fat16[:SECTOR])
save("boot_sector", "fat32", fat32[:SECTOR])
save("boot_sector", "fat32-backup", fat32[6 * SECTOR:7 * SECTOR])
save("boot_sector", "ntfs", ntfs[:SECTOR])
save("boot_sector", "ntfs-backup", ntfs[-SECTOR:])
save("boot_sector", "ntfs-fragmented-mft", fragmented[:SECTOR])
save("boot_sector", "exfat", exfat[:SECTOR])
save("boot_sector", "exfat-backup", exfat[12 * SECTOR:13 * SECTOR])
save("boot_sector", "exfat-128k", exfat_big[:SECTOR])
for sector in (2048, 77824, 153600, 229376):
    save("boot_sector", "lost-mixed-%d" % sector, mixed[sector * SECTOR:(sector + 1) * SECTOR])
big = bytearray(fat32[:SECTOR])
big[11:13] = struct.pack("<H", 4096)
save("boot_sector", "fat32-4096", bytes(big))

# FAT tables and directory clusters, walked as a logical drive and as a lost partition.
for name, image, start in (("fat16", fat16, 0), ("fat32", fat32, 0), ("lost-rootless", rootless, 2048 * SECTOR)):
    fat = Fat(image, start)
    save("fat_entries", name + "-verify", fat_entries_seed(fat, False))
    save("fat_entries", name + "-lost", fat_entries_seed(fat, True))

# MFT records (as on disk, before their fixups) and the mapping pairs of their non-resident attributes.
pairs_seen = set()
for name, volume, numbers in (("ntfs", Ntfs(ntfs), None), ("fragmented", Ntfs(fragmented), None)):
    chosen = volume.in_use_records(256)
    signatures = set()
    for n in chosen:
        raw = volume.raw_record(n)
        record = volume.fixed(raw)
        signature = tuple((k, nr) for _, k, _, nr in volume.attributes(record)) + (u16(record, 22),)
        if signature not in signatures:
            signatures.add(signature)
            save("mft_record", "%s-%d" % (name, n), bytes([0]) + raw)
        for offset, kind, length, nonresident in volume.attributes(record):
            if not nonresident:
                continue
            pairs, _ = volume.runs(record, offset)
            if pairs in pairs_seen or len(pairs) < 2:
                continue
            pairs_seen.add(pairs)
            geometry = (volume.spc.bit_length() - 1)
            exponent = u16(record, offset + 34) or 4
            size = min(u64(record, offset + 48) // 4, 65535)
            save("decode_runs", "%s-%d-%x" % (name, n, kind),
                 bytes([0, geometry, exponent]) + struct.pack("<H", size) + pairs)


def attribute_list_seed(volume, mft_cluster, records, keep):
    pieces = []
    for n in volume.in_use_records(records):
        if not keep(n):
            continue
        raw = volume.raw_record(n).rstrip(b"\0")
        pieces.append((mft_cluster + n, raw))
    for n in volume.in_use_records(records):
        for offset, piece in volume.list_clusters(n):
            pieces.append((offset // 1024, piece[:65535]))
    return struct.pack("<IH", mft_cluster, records) + patches(pieces)


# A fragmented MFT (1 KiB clusters, as the target's volume): record 0's attribute list and extension
# records, in place. The other volume has 4 KiB clusters: its system records (0 among them) are left out,
# so its user records are swept in order and extension records are found by number.
frag = Ntfs(fragmented)
save("attribute_list", "fragmented-mft", attribute_list_seed(frag, frag.mft // 1024, 48, lambda n: True))
nt = Ntfs(ntfs)
save("attribute_list", "ntfs-records", attribute_list_seed(nt, 4, 108, lambda n: n == 5 or n >= 64))

# Whole images reduced to their metadata: scanned as a logical drive, as a lost partition, searched.
save("image", "fat16", image_seed(4, len(fat16), metadata(Fat(fat16).metadata_regions(16), fat16)))
save("image", "fat16-lost", image_seed(1, len(fat16), metadata(Fat(fat16).metadata_regions(16), fat16)))
save("image", "fat32", image_seed(0, len(fat32), metadata(Fat(fat32).metadata_regions(16), fat32)))
save("image", "ntfs", image_seed(4, len(ntfs), ntfs_metadata(Ntfs(ntfs))))
save("image", "ntfs-fragmented-mft", image_seed(0, len(fragmented), ntfs_metadata(Ntfs(fragmented), 64)))
save("image", "exfat", image_seed(4, len(exfat), exfat_metadata(exfat)))
save("image", "exfat-128k-lost", image_seed(1, len(exfat_big), exfat_metadata(exfat_big)))
save("image", "lost-rootless", image_seed(2, len(rootless), metadata(Fat(rootless, 2048 * SECTOR).metadata_regions(16), rootless)))

# exFAT entry sets (tests/fuzz/targets/exfat_entries.cpp): the fixture's root folder and a folder of
# many items as the hand-made volume's heap from cluster 2, chained through the first sixteen clusters.
fat = bytearray(4 * SECTOR)
struct.pack_into("<II", fat, 0, 0xFFFFFFF8, 0xFFFFFFFF)
for c in range(2, 17):
    struct.pack_into("<I", fat, 4 * c, c + 1)
struct.pack_into("<I", fat, 4 * 17, 0xFFFFFFFF)
ex_heap, ex_count, ex_root = struct.unpack_from("<III", exfat, 88)
ex_cluster = SECTOR << exfat[109]
root_bytes = exfat[ex_heap * SECTOR + (ex_root - 2) * ex_cluster:][:ex_cluster]
save("exfat_entries", "root", bytes([1]) + bytes(fat) + root_bytes.rstrip(b"\0"))
save("exfat_entries", "root-no-chain", bytes([0]) + bytes(4 * SECTOR) + root_bytes.rstrip(b"\0"))

# LZNT1 units: the compressed clusters of the fixture's compressed files.
for n in nt.in_use_records(256):
    record = nt.fixed(nt.raw_record(n))
    for offset, kind, length, nonresident in nt.attributes(record):
        if kind != 0x80 or not nonresident or not u16(record, offset + 12) & 1:
            continue
        for lcn, count in nt.runs(record, offset)[1][:2]:
            unit = ntfs[lcn * nt.cluster_bytes:(lcn + min(count, 4)) * nt.cluster_bytes]
            save("lznt1", "ntfs-%d-%d" % (n, lcn), struct.pack("<H", 32768) + unit.rstrip(b"\0")[:16384])

for target, count in sorted(written.items()):
    print("%-16s %d seeds" % (target, count))
EOF
