#!/usr/bin/env bash
# Writes damaged copies of the fixture images, the corpus the damaged-disk test scans: sectors zeroed or
# overwritten, FATs crossed and looping, directory entries scrambled, MFT records torn, run lists and
# attribute lists pointing past the volume or at the MFT itself, parent references in cycles. Every
# damage is drawn from a fixed seed, so the same fixtures give the same images.
#
#   tools/make-damaged.sh OUTPUT_DIR [FIXTURE...]     (fixtures: fat16 fat32 ntfs ntfs-fragmented-mft;
#                                                      default: all of them)
#
# Writes OUTPUT_DIR/<fixture>-<damage>.img (sparse) and prints one line per image. Needs python3.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 OUTPUT_DIR [FIXTURE...]" >&2; exit 2; }
output="$1"
shift
mkdir -p "$output"

python3 - "$here" "$here/../tests/fixtures" "$output" "$@" <<'EOF'
import os, random, struct, sys

tools, fixtures, output = sys.argv[1:4]
names = sys.argv[4:] or ["fat16", "fat32", "ntfs", "ntfs-fragmented-mft"]
sys.path.insert(0, tools)
from image_layout import Fat, Ntfs, SECTOR, load_fixture, u16, u32

BLOCK = 65536


def write_sparse(path, image):
    with open(path, "wb") as out:
        for at in range(0, len(image), BLOCK):
            block = image[at:at + BLOCK]
            if block.count(0) == len(block):
                out.seek(len(block), os.SEEK_CUR)
            else:
                out.write(block)
        out.truncate(len(image))


def sectors_of(regions):
    return sorted({(offset + i) // SECTOR for offset, length in regions for i in range(0, length, SECTOR)})


# ---- damage shared by both file systems ------------------------------------------------------------

def zero_sectors(image, rng, sectors, count):
    for sector in rng.sample(sectors, min(count, len(sectors))):
        image[sector * SECTOR:(sector + 1) * SECTOR] = bytes(SECTOR)


def random_sectors(image, rng, sectors, count):
    for sector in rng.sample(sectors, min(count, len(sectors))):
        image[sector * SECTOR:(sector + 1) * SECTOR] = rng.randbytes(SECTOR)


# ---- FAT ---------------------------------------------------------------------------------------------

def fat_metadata_sectors(fat):
    return sectors_of(fat.metadata_regions())


def fat_zeroed(image, rng):
    fat = Fat(image)
    zero_sectors(image, rng, fat_metadata_sectors(fat)[1:], 24)


def fat_overwritten(image, rng):
    fat = Fat(image)
    random_sectors(image, rng, fat_metadata_sectors(fat)[1:], 24)


def fat_crossed(image, rng):
    """Chains cross-linked into one another, folders' chains included, and chains made to loop."""
    fat = Fat(image)
    starts = fat.chain_starts()
    chains = [fat.chain(c) for c in starts]
    chains = [c for c in chains if c]
    folders = set(fat.folder_clusters())
    for chain in rng.sample(chains, min(12, len(chains))):
        other = rng.choice(chains)
        fat.set_entry(rng.choice(chain), rng.choice(other))
    for chain in [c for c in chains if c[0] in folders] + rng.sample(chains, min(6, len(chains))):
        fat.set_entry(chain[-1], rng.choice(chain))


def fat_looped(image, rng):
    """Every chain's last cluster points back into the chain, and some point at themselves."""
    fat = Fat(image)
    for start in fat.chain_starts():
        chain = fat.chain(start)
        if chain:
            fat.set_entry(chain[-1], chain[0] if rng.random() < 0.7 else chain[-1])


def fat_scrambled_entries(image, rng):
    """Directory entries with clusters past the volume or on other folders, huge sizes, odd
    attributes, and endless long-name runs."""
    fat = Fat(image)
    folders = fat.folder_clusters()
    blocks = [(fat.data_start, fat.root_bytes)] if fat.root_bytes else []
    blocks += [(fat.cluster_offset(c), fat.cluster_bytes) for c in folders]
    for offset, length in blocks:
        for e in range(offset + 64 if (offset, length) != blocks[0] else offset, offset + length, 32):
            if image[e] == 0 or rng.random() < 0.5:
                continue
            choice = rng.randrange(5)
            if choice == 0:
                cluster = rng.choice([fat.cluster_count + 1 + rng.randrange(1000), 0x0FFFFFFF, rng.choice(folders)])
                struct.pack_into("<HH", image, e + 20, cluster >> 16, 0)
                struct.pack_into("<H", image, e + 26, cluster & 0xFFFF)
            elif choice == 1:
                struct.pack_into("<I", image, e + 28, rng.choice([0xFFFFFFFF, rng.randrange(1 << 32)]))
            elif choice == 2:
                image[e + 11] = rng.choice([0x10, 0x0F, 0x18, 0x3F, 0x00])
            elif choice == 3:
                image[e] = 0xE5
            else:
                image[e + 11], image[e + 12] = 0x0F, 0
    # One folder of long-name entries only, to its end.
    if folders:
        offset = fat.cluster_offset(folders[-1])
        for e in range(offset + 64, offset + fat.cluster_bytes, 32):
            image[e:e + 32] = bytes([0x41]) + rng.randbytes(10) + bytes([0x0F, 0]) + rng.randbytes(19)


def fat_no_boot_sector(image, rng):
    """Primary boot sector gone: FAT32 falls back on its copy at sector 6, FAT16 is not recognised."""
    image[:SECTOR] = bytes(SECTOR)


FAT_DAMAGE = {
    "zeroed": fat_zeroed,
    "overwritten": fat_overwritten,
    "crossed": fat_crossed,
    "looped": fat_looped,
    "scrambled": fat_scrambled_entries,
    "no-boot": fat_no_boot_sector,
}


# ---- NTFS --------------------------------------------------------------------------------------------

def in_use(ntfs, limit=4096):
    return [n for n in ntfs.in_use_records(limit)]


def edit_record(ntfs, n, edit):
    """Applies `edit(record)` to the fixed-up record n and writes it back protected, so it still
    passes the record check."""
    at = ntfs.record_offset(n)
    record = ntfs.fixed(ntfs.image[at:at + Ntfs.RECORD])
    edit(record)
    ntfs.image[at:at + Ntfs.RECORD] = ntfs.protected(record)


def first_run_at(record, offset):
    """Offset of the first run's LCN field and its width, or None."""
    pairs = offset + u16(record, offset + 32)
    header = record[pairs]
    if header == 0 or header >> 4 == 0:
        return None
    return pairs + 1 + (header & 15), header >> 4


def set_signed(record, at, width, value):
    limit = 1 << (8 * width - 1)
    value = max(-limit, min(limit - 1, value))
    record[at:at + width] = value.to_bytes(width, "little", signed=True)


def ntfs_torn(image, rng):
    """Torn writes: one sector of a third of the records lost its update-sequence number."""
    ntfs = Ntfs(image)
    for n in rng.sample(in_use(ntfs), len(in_use(ntfs)) // 3):
        at = ntfs.record_offset(n) + rng.randrange(Ntfs.RECORD // SECTOR) * SECTOR + SECTOR - 2
        image[at] ^= 0x5A


def ntfs_zeroed(image, rng):
    ntfs = Ntfs(image)
    sectors = sectors_of([(ntfs.record_offset(n), Ntfs.RECORD) for n in in_use(ntfs)])
    zero_sectors(image, rng, sectors, len(sectors) // 6)


def ntfs_overwritten(image, rng):
    ntfs = Ntfs(image)
    sectors = sectors_of([(ntfs.record_offset(n), Ntfs.RECORD) for n in in_use(ntfs)])
    random_sectors(image, rng, sectors, len(sectors) // 6)


def retarget_runs(image, rng, target):
    """The first run of non-resident attributes (data, attribute lists, indexes) of half the records
    moved to `target(ntfs)`, with the records kept valid. Record 0 keeps the MFT's own runs, so the
    sweep reaches the others."""
    ntfs = Ntfs(image)
    for n in in_use(ntfs)[1:]:
        if rng.random() < 0.5:
            continue

        def edit(record):
            for offset, kind, length, nonresident in Ntfs.attributes(record):
                if not nonresident:
                    continue
                field = first_run_at(record, offset)
                if field:
                    set_signed(record, field[0], field[1], target(ntfs))
        edit_record(ntfs, n, edit)


def ntfs_runs_past_volume(image, rng):
    retarget_runs(image, rng, lambda ntfs: ntfs.total_sectors // ntfs.spc + rng.randrange(1, 1 << 20))


def ntfs_runs_at_mft(image, rng):
    """Runs pointing at the MFT itself: its records read as file data and as attribute lists."""
    retarget_runs(image, rng, lambda ntfs: ntfs.mft // ntfs.cluster_bytes)


def ntfs_lists_at_themselves(image, rng):
    """Attribute-list entries naming their own record, record 0, or records past the MFT."""
    ntfs = Ntfs(image)
    for n in in_use(ntfs):
        def edit(record):
            for offset, kind, length, nonresident in Ntfs.attributes(record):
                if kind != 0x20 or nonresident:
                    continue
                value = offset + u16(record, offset + 20)
                end = value + u32(record, offset + 16)
                e = value
                while e + 26 <= end and u16(record, e + 4) >= 26:
                    struct.pack_into("<I", record, e + 16, rng.choice([n, 0, 0xFFFFFF, n + 1]))
                    e += u16(record, e + 4)
        edit_record(ntfs, n, edit)
    # Non-resident lists (and $MFT's own, on a fragmented MFT) read the MFT's first records.
    ntfs_runs_at_mft_lists(ntfs)


def ntfs_runs_at_mft_lists(ntfs):
    for n in in_use(ntfs):
        def edit(record):
            for offset, kind, length, nonresident in Ntfs.attributes(record):
                if kind == 0x20 and nonresident:
                    field = first_run_at(record, offset)
                    if field:
                        set_signed(record, field[0], field[1], ntfs.mft // ntfs.cluster_bytes)
        edit_record(ntfs, n, edit)


def ntfs_parent_cycles(image, rng):
    """Folders whose file names name a sub-folder, themselves or a file as their parent."""
    ntfs = Ntfs(image)
    folders = [n for n in in_use(ntfs) if u16(ntfs.raw_record(n), 22) & 2 and n > 11]
    for n in folders:
        def edit(record):
            for offset, kind, length, nonresident in Ntfs.attributes(record):
                if kind == 0x30 and not nonresident:
                    value = offset + u16(record, offset + 20)
                    struct.pack_into("<I", record, value, rng.choice(folders + [n, n, 5]))
        edit_record(ntfs, n, edit)


def ntfs_sizes(image, rng):
    """Data sizes and value lengths changed (up to the volume's size) without touching the runs."""
    ntfs = Ntfs(image)
    volume = ntfs.total_sectors * SECTOR
    for n in in_use(ntfs):
        def edit(record):
            for offset, kind, length, nonresident in Ntfs.attributes(record):
                if kind != 0x80:
                    continue
                if nonresident:
                    struct.pack_into("<Q", record, offset + 48, rng.randrange(volume))
                else:
                    struct.pack_into("<I", record, offset + 16, rng.randrange(1024))
        edit_record(ntfs, n, edit)


def ntfs_no_mft_record_zero(image, rng):
    """Record 0 torn: the MFT's run list comes from the mirror; the mirror's runs lead past the end."""
    ntfs = Ntfs(image)
    image[ntfs.mft + SECTOR - 2] ^= 0xFF
    at = ntfs.mirror
    record = Ntfs.fixed(image[at:at + Ntfs.RECORD])
    for offset, kind, length, nonresident in Ntfs.attributes(record):
        if kind == 0x80 and nonresident:
            field = first_run_at(record, offset)
            if field and rng.random() < 0.5:
                set_signed(record, field[0], field[1], ntfs.total_sectors // ntfs.spc + 7)
    image[at:at + Ntfs.RECORD] = Ntfs.protected(record)


NTFS_DAMAGE = {
    "torn": ntfs_torn,
    "zeroed": ntfs_zeroed,
    "overwritten": ntfs_overwritten,
    "runs-past-end": ntfs_runs_past_volume,
    "runs-at-mft": ntfs_runs_at_mft,
    "lists-at-themselves": ntfs_lists_at_themselves,
    "parent-cycles": ntfs_parent_cycles,
    "sizes": ntfs_sizes,
    "no-record-zero": ntfs_no_mft_record_zero,
}

for name in names:
    pristine = load_fixture(fixtures, name)
    damages = NTFS_DAMAGE if name.startswith("ntfs") else FAT_DAMAGE
    for damage, apply in damages.items():
        image = bytearray(pristine)
        apply(image, random.Random("%s-%s" % (name, damage)))
        path = os.path.join(output, "%s-%s.img" % (name, damage))
        write_sparse(path, image)
        print(path)
EOF
