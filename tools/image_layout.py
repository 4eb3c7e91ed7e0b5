"""Where the metadata of a FAT16, FAT32 or NTFS image lies, for the tools that cut seeds out of the
fixtures (make-fuzz-corpus.sh) and that damage them (make-damaged.sh): boot sectors, FAT entries and
chains, folder clusters, MFT records with their update-sequence fixups, attributes and run lists.

Images are bytearrays of the whole medium, volume at `start`. Nothing here checks more than these
tools need: they read the committed fixtures, which are sound.
"""

import gzip
import os
import struct

SECTOR = 512
FAT16, FAT32 = 1, 2


def u16(b, o): return struct.unpack_from("<H", b, o)[0]
def u32(b, o): return struct.unpack_from("<I", b, o)[0]
def u64(b, o): return struct.unpack_from("<Q", b, o)[0]


def load_fixture(fixtures, name):
    with gzip.open(os.path.join(fixtures, name + ".img.gz"), "rb") as f:
        return bytearray(f.read())


def nonzero_runs(data, base, gap=32, limit=65535):
    """(offset, bytes) pieces of `data` (found at `base`) without runs of `gap` or more zero bytes,
    each at most `limit` long."""
    pieces, start, zeros = [], None, 0
    for i, byte in enumerate(data):
        if byte:
            if start is None:
                start = i
            zeros = 0
        elif start is not None:
            zeros += 1
            if zeros >= gap:
                pieces.append((base + start, bytes(data[start:i - zeros + 1])))
                start, zeros = None, 0
    if start is not None:
        pieces.append((base + start, bytes(data[start:len(bytes(data).rstrip(b"\0"))])))
    out = []
    for offset, piece in pieces:
        for at in range(0, len(piece), limit):
            out.append((offset + at, piece[at:at + limit]))
    return out


class Fat:
    def __init__(self, image, start=0):
        self.image, self.start = image, start
        boot = image[start:start + SECTOR]
        self.spc = boot[13]
        self.reserved = u16(boot, 14)
        self.fs = FAT16 if u16(boot, 17) == 512 else FAT32
        self.fat_size = u16(boot, 22) if self.fs == FAT16 else u32(boot, 36)
        total16 = u16(boot, 19)
        self.total = total16 if total16 else u32(boot, 32)
        self.fat_start = start + self.reserved * SECTOR
        self.fat2_start = self.fat_start + self.fat_size * SECTOR
        self.data_start = start + (self.reserved + 2 * self.fat_size) * SECTOR
        self.root_bytes = 32 * SECTOR if self.fs == FAT16 else 0
        self.cluster_bytes = self.spc * SECTOR
        self.width = 2 if self.fs == FAT16 else 4
        self.cluster_count = (self.total - self.reserved - 2 * self.fat_size) // self.spc

    def cluster_offset(self, c):
        return self.data_start + self.root_bytes + (c - 2) * self.cluster_bytes

    def entry(self, c):
        at = self.fat_start + self.width * c
        return u16(self.image, at) if self.fs == FAT16 else u32(self.image, at) & 0x0FFFFFFF

    def set_entry(self, c, value):
        """Sets entry c in both FATs."""
        for fat in (self.fat_start, self.fat2_start):
            at = fat + self.width * c
            if self.fs == FAT16:
                struct.pack_into("<H", self.image, at, value & 0xFFFF)
            else:
                struct.pack_into("<I", self.image, at, (u32(self.image, at) & 0xF0000000) | (value & 0x0FFFFFFF))

    def is_end(self, value):
        return value < 2 or value >= (0xFFF0 if self.fs == FAT16 else 0x0FFFFFF0)

    def chain(self, c, limit=1 << 20):
        out, seen = [], set()
        while not self.is_end(c) and len(out) < limit and c <= self.cluster_count + 1 and c not in seen:
            out.append(c)
            seen.add(c)
            c = self.entry(c)
        return out

    def chain_starts(self):
        """First clusters of every chain in the FAT: in use, and no other entry points at them."""
        used = [c for c in range(2, self.cluster_count + 2) if self.entry(c) != 0]
        targets = {self.entry(c) for c in used}
        return [c for c in used if c not in targets]

    def folder_clusters(self):
        """Clusters of every folder reached from the root (the FAT32 root's own included), deleted
        folders too, in walk order."""
        seen, order, todo = set(), [], []
        if self.fs == FAT16:
            todo.append([(self.data_start, self.root_bytes)])
        else:
            root = self.chain(2)
            seen.update(root)
            order += root
            todo.append([(self.cluster_offset(c), self.cluster_bytes) for c in root])
        while todo:
            for offset, length in todo.pop():
                block = self.image[offset:offset + length]
                for e in range(0, len(block), 32):
                    entry = block[e:e + 32]
                    if entry[0] == 0:
                        break
                    if entry[11] == 0x0F or not entry[11] & 0x10 or entry[0:2] in (b". ", b".."):
                        continue
                    first = (u16(entry, 20) << 16) | u16(entry, 26)
                    chain = [first] if entry[0] == 0xE5 else self.chain(first)
                    clusters = [c for c in chain if c not in seen and 2 <= c <= self.cluster_count + 1]
                    seen.update(clusters)
                    order += clusters
                    todo.append([(self.cluster_offset(c), self.cluster_bytes) for c in clusters])
        return order

    def metadata_regions(self, fat_sectors=None):
        """(offset, length) of what a scan reads: boot sector (FS-info and backup on FAT32), the first
        FAT (or its first `fat_sectors`), the second FAT's first sector, the root and every folder."""
        regions = [(self.start, SECTOR)]
        if self.fs == FAT32:
            regions += [(self.start + SECTOR, SECTOR), (self.start + 6 * SECTOR, SECTOR)]
        regions.append((self.fat_start, (fat_sectors or self.fat_size) * SECTOR))
        regions.append((self.fat2_start, SECTOR))
        if self.fs == FAT16:
            regions.append((self.data_start, self.root_bytes))
        regions += [(self.cluster_offset(c), self.cluster_bytes) for c in self.folder_clusters()]
        return regions


class Ntfs:
    RECORD = 1024

    def __init__(self, image):
        self.image = image
        boot = image[:SECTOR]
        self.spc = boot[13]
        self.cluster_bytes = self.spc * SECTOR
        self.total_sectors = u64(boot, 40)
        self.mft = u64(boot, 48) * self.cluster_bytes
        self.mirror = u64(boot, 56) * self.cluster_bytes
        self.mft_runs = self.data_runs_of_mft()

    def data_runs_of_mft(self):
        """(lcn, clusters) of $MFT's data, as far as record 0 itself holds them."""
        record = self.fixed(self.image[self.mft:self.mft + self.RECORD])
        for offset, kind, length, nonresident in self.attributes(record):
            if kind == 0x80 and nonresident:
                return self.runs(record, offset)[1]
        return []

    def record_offset(self, n):
        """Byte offset of MFT record n, through $MFT's runs in record 0 (None when they end before)."""
        per_cluster = self.cluster_bytes / self.RECORD
        before = 0
        for lcn, count in self.mft_runs:
            records = int(count * per_cluster)
            if n < before + records:
                return lcn * self.cluster_bytes + (n - before) * self.RECORD
            before += records
        return None

    def raw_record(self, n):
        at = self.record_offset(n)
        return None if at is None else self.image[at:at + self.RECORD]

    def in_use_records(self, limit):
        return [n for n in range(limit) if (self.raw_record(n) or b"")[:4] == b"FILE"]

    @staticmethod
    def fixed(raw):
        """The record with its update-sequence fixups applied."""
        r = bytearray(raw)
        usa, count = u16(r, 4), u16(r, 6)
        for i in range(1, count):
            end = i * SECTOR
            if end > len(r):
                break
            r[end - 2:end] = r[usa + 2 * i:usa + 2 * i + 2]
        return r

    @staticmethod
    def protected(record):
        """The record as written to disk: each sector's last two bytes saved in the update-sequence
        array and replaced by the update-sequence number."""
        r = bytearray(record)
        usa, count = u16(r, 4), u16(r, 6)
        number = r[usa:usa + 2]
        for i in range(1, count):
            end = i * SECTOR
            r[usa + 2 * i:usa + 2 * i + 2] = r[end - 2:end]
            r[end - 2:end] = number
        return r

    @staticmethod
    def attributes(record):
        """(offset, type, length, non-resident flag) of each attribute of a fixed-up record."""
        offset = u16(record, 20)
        while offset + 8 <= len(record):
            kind, length = u32(record, offset), u32(record, offset + 4)
            if kind == 0xFFFFFFFF or length == 0 or offset + length > len(record):
                return
            yield offset, kind, length, record[offset + 8]
            offset += length

    @staticmethod
    def runs(record, offset):
        """The mapping-pairs bytes (with their end mark) and the (lcn, clusters) of the attribute at
        `offset`; sparse runs are left out of the list."""
        pairs_at = offset + u16(record, offset + 32)
        at, lcn, out = pairs_at, 0, []
        while at < len(record) and record[at]:
            h = record[at]
            length_size, offset_size = h & 15, h >> 4
            length = int.from_bytes(record[at + 1:at + 1 + length_size], "little")
            if offset_size:
                lcn += int.from_bytes(record[at + 1 + length_size:at + 1 + length_size + offset_size], "little",
                                      signed=True)
                out.append((lcn, length))
            at += 1 + length_size + offset_size
        return bytes(record[pairs_at:at + 1]), out

    def list_clusters(self, n):
        """(offset, bytes) of the clusters of record n's non-resident attribute list."""
        raw = self.raw_record(n)
        if raw is None or raw[:4] != b"FILE":
            return []
        record = self.fixed(raw)
        pieces = []
        for offset, kind, length, nonresident in self.attributes(record):
            if kind == 0x20 and nonresident:
                for lcn, count in self.runs(record, offset)[1]:
                    at = lcn * self.cluster_bytes
                    pieces += nonzero_runs(self.image[at:at + count * self.cluster_bytes], at)
        return pieces
