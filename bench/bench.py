#!/usr/bin/env python3
"""Benchmarks whole runs of vqu against peer tools on the same images, alternating runs with a warm
page cache, and prints median wall times, their ratio and vqu's peak memory.

  bench/bench.py scan        vqu scan --json vs ntfsundelete --scan (NTFS), dd of the MFT's bytes (NTFS)
                             and fls -r (FAT32, exFAT)
  bench/bench.py cat         vqu cat of exFAT's 1 GiB contiguous big.bin vs dd of the same bytes
  bench/bench.py containers  vqu cat of a 1 GiB file inside a QCOW2 and an E01 container vs qemu-img convert
                             and ewfexport of the whole container to nowhere (throughput)
  bench/bench.py mount       exFAT's 1 GiB big.bin read through vqu mount (mount, read, unmount) vs vqu cat;
                             a compressed NTFS file read at shuffled offsets vs in order through the mount;
                             ls -f of a mounted folder of 100,000 files (the last two images are made on
                             first use)

Needs GNU time (Debian package "time"). Images come from tools/make-bench-images.sh (default folder /work/bench-images, or $VQU_BENCH_IMAGES).
"""
import argparse
import os
import shlex
import statistics
import subprocess
import tempfile
import time
from random import Random

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGES = os.environ.get("VQU_BENCH_IMAGES", "/work/bench-images")
BUILD = os.path.join(ROOT, "build-bench")
VQU = os.path.join(BUILD, "vqu")


def timed(command, stdout=subprocess.DEVNULL):
    """Wall seconds and peak resident kilobytes of one run. The peak comes from GNU time: a child forked
    from this Python process would count this process's pages in its own peak."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, stdout=stdout,
                                stderr=subprocess.DEVNULL).returncode
        elapsed = time.perf_counter() - start
        if status != 0:
            raise SystemExit(f"command failed ({status}): {' '.join(command)}")
        return elapsed, int(peak.read().strip() or 0)


def compare(label, ours, peer, runs, target, shell_peer=False, show_peak=True):
    for command in (ours, peer):  # warm the page cache
        timed(command)
    our_times, peer_times, our_rss = [], [], []
    for _ in range(runs):
        t, rss = timed(ours)
        our_times.append(t)
        our_rss.append(rss)
        peer_times.append(timed(peer)[0])
    mine, theirs = statistics.median(our_times), statistics.median(peer_times)
    ratio = mine / theirs
    verdict = "ok" if ratio <= target else "SLOW"
    # A mount runs in the background, out of GNU time's sight: its peak is not known here.
    peak = f"{max(our_rss) / 1024:.1f} MiB" if show_peak else ""
    print(f"| {label} | {mine:.3f} s | {theirs:.3f} s | {ratio:.2f} (target <= {target}) {verdict} | {peak} |")
    return ratio


def count_items(image):
    # Streamed, so this process stays small: a forked child's peak RSS counts this process's pages too.
    process = subprocess.Popen([VQU, "scan", "--json", image], stdout=subprocess.PIPE)
    lines = sum(chunk.count(b"\n") for chunk in iter(lambda: process.stdout.read(1 << 16), b""))
    process.wait()
    return lines


def mft_dd_script(image):
    """A shell command that reads exactly the MFT's runs of an NTFS image with dd, as `vqu info` lists them."""
    info = subprocess.run([VQU, "info", image], check=True, capture_output=True, text=True).stdout
    cluster = next(int(line.split(":")[1]) for line in info.splitlines() if line.startswith("Bytes per cluster:"))
    reads = []
    for line in info.splitlines():
        if line.strip().startswith("lcn "):
            lcn, clusters = line.strip()[4:].split(", ")
            reads.append(f"dd if='{image}' of=/dev/null bs={cluster} skip={lcn} count={clusters.split()[0]} status=none")
    return " && ".join(reads)


def bench_scan(runs):
    ntfs = os.path.join(IMAGES, "ntfs-bench.img")
    fat = os.path.join(IMAGES, "fat32-bench.img")
    print("| run | vqu | peer | ratio | vqu peak RSS |")
    print("|---|---|---|---|---|")
    compare("scan NTFS: vqu scan --json vs ntfsundelete --scan", [VQU, "scan", "--json", ntfs],
            ["ntfsundelete", "--scan", "--force", ntfs], runs, 0.25)
    compare("scan NTFS: vqu scan --json vs dd of the MFT's bytes", [VQU, "scan", "--json", ntfs],
            ["sh", "-c", mft_dd_script(ntfs)], runs, 4.0)
    compare("scan FAT32: vqu scan --json vs fls -r", [VQU, "scan", "--json", fat], ["fls", "-r", fat], runs, 0.1)
    exfat = os.path.join(IMAGES, "exfat-bench.img")
    compare("scan exFAT: vqu scan --json vs fls -r", [VQU, "scan", "--json", exfat], ["fls", "-r", exfat], runs, 0.1)
    for image in (ntfs, fat, exfat):
        baseline = timed([VQU, "info", image])[1]
        peak = timed([VQU, "scan", "--json", image])[1]
        items = count_items(image)
        print(f"| memory {os.path.basename(image)} | {items} items | baseline {baseline} KiB | "
              f"{(peak - baseline) * 1024 / max(items, 1):.0f} bytes/item above baseline (target <= 100) | |")


def compare_throughput(label, ours, our_bytes, peer, peer_bytes, runs, target):
    """Bytes per second of each, medians of alternating runs; `target` is the least ratio ours/peer."""
    for command in (ours, peer):  # warm the page cache
        timed(command)
    our_times, peer_times = [], []
    for _ in range(runs):
        our_times.append(timed(ours)[0])
        peer_times.append(timed(peer)[0])
    mine = our_bytes / statistics.median(our_times)
    theirs = peer_bytes / statistics.median(peer_times)
    ratio = mine / theirs
    # Without a target the row is there for scale only.
    verdict = "(for scale)" if target is None else f"(target >= {target}) {'ok' if ratio >= target else 'SLOW'}"
    print(f"| {label} | {mine / 2**20:.0f} MiB/s | {theirs / 2**20:.0f} MiB/s | {ratio:.2f} {verdict} |")
    return ratio


def bench_containers(runs):
    qcow = os.path.join(IMAGES, "container-bench.qcow2")
    ewf = os.path.join(IMAGES, "container-bench.E01")
    info = subprocess.run(["qemu-img", "info", "--output=json", qcow], check=True, capture_output=True, text=True)
    disk = int(info.stdout.split('"virtual-size":')[1].split(",")[0])
    file_bytes = 1 << 30
    print("| run | vqu | peer | throughput ratio |")
    print("|---|---|---|---|")
    compare_throughput("vqu cat 1 GiB file in QCOW2 vs qemu-img convert -O raw of the container",
                       [VQU, "cat", qcow, "big.bin"], file_bytes,
                       ["qemu-img", "convert", "-n", "-f", "qcow2", "--target-image-opts", qcow,
                        f"driver=null-co,size={disk}"], disk, runs, 0.8)
    compare_throughput("vqu cat 1 GiB file in E01 vs ewfexport of the container",
                       [VQU, "cat", ewf, "big.bin"], file_bytes,
                       ["ewfexport", "-u", "-q", "-f", "raw", "-t", "-", ewf], disk, runs, 0.8)


def bench_cat(runs):
    """vqu cat of a file in one run of clusters against dd reading the same bytes in 1 MiB blocks."""
    image = os.path.join(IMAGES, "exfat-bench.img")
    info = subprocess.run([VQU, "info", image], check=True, capture_output=True, text=True).stdout
    field = {line.split(":")[0]: line.split(":")[1].strip() for line in info.splitlines() if ":" in line}
    cluster = int(field["Bytes per cluster"])
    data_start = int(field["Data start"].split()[1]) * int(field["Bytes per sector"])
    listing = subprocess.run([VQU, "scan", "--json", image], check=True, capture_output=True, text=True).stdout
    big = next(line for line in listing.splitlines() if '"path": "big.bin"' in line)
    first = int(big.split('"id": ')[1].split(",")[0])
    offset = data_start + (first - 2) * cluster
    size = int(big.split('"size": ')[1].split(",")[0])
    print("| run | vqu | peer | ratio | vqu peak RSS |")
    print("|---|---|---|---|---|")
    mib = 1 << 20
    dd = f"dd if='{image}' of=/dev/null bs=1M iflag=skip_bytes skip={offset} count={size // mib} status=none"
    ratio = compare("cat exFAT 1 GiB contiguous: vqu cat vs dd (time ratio; target is throughput >= 0.8 x dd)",
                    ["sh", "-c", f"'{VQU}' cat '{image}' big.bin > /dev/null"], ["sh", "-c", dd], runs, 1.25)
    print(f"throughput: {1 / ratio:.2f} x dd")


def mounted(image, mount_point):
    """Starts vqu mount in the background; returns once the mount is there."""
    subprocess.run([VQU, "mount", image, mount_point], check=True, stderr=subprocess.DEVNULL)


def ntfs_image(name, fill, ntfs_3g_options=()):
    """The 512 MiB NTFS image `name` of the images folder; made once, by `fill` writing into it through
    ntfs-3g (mounted with `ntfs_3g_options`), when it is not there yet."""
    image = os.path.join(IMAGES, name)
    if os.path.exists(image):
        return image
    partial = image + ".partial"
    subprocess.run(["truncate", "-s", "512M", partial], check=True)
    subprocess.run(["mkntfs", "-F", "-q", "-Q", partial], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as mount_point:
        subprocess.run(["ntfs-3g", *ntfs_3g_options, partial, mount_point], check=True)
        try:
            fill(mount_point)
        finally:
            subprocess.run(["umount", mount_point], check=True)
    os.rename(partial, image)
    return image


def flat_folder_image():
    """An NTFS image whose folder "flat" holds 100,000 small files."""
    def fill(mount_point):
        folder = os.path.join(mount_point, "flat")
        os.mkdir(folder)
        # One byte each: the scan lists no empty files.
        for i in range(100_000):
            with open(os.path.join(folder, f"file {i:06d}.txt"), "wb") as file:
                file.write(b"x")
    return ntfs_image("ntfs-flat-100k.img", fill)


COMPRESSED_FILE = "compressed/text.bin"


def compressed_image():
    """An NTFS image holding COMPRESSED_FILE: 256 MiB of text that LZNT1 stores in about 60 % of the
    clusters, written into a folder marked compressed."""
    def fill(mount_point):
        # Words drawn at random from a small vocabulary: every 4 KiB chunk compresses, none to nothing.
        random = Random(1)
        vocabulary = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))
                      for _ in range(300)]
        block = bytearray()
        while len(block) < 4 << 20:
            block += random.choice(vocabulary) + b" "
        block = bytes(block[:4 << 20])
        folder = os.path.join(mount_point, os.path.dirname(COMPRESSED_FILE))
        os.mkdir(folder)
        # The folder's compressed flag (0x800, with 0x10 for a folder): files made in it are compressed.
        subprocess.run(["setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000810", folder], check=True)
        path = os.path.join(mount_point, COMPRESSED_FILE)
        with open(path, "wb") as file:
            for _ in range(64):
                file.write(block)
        listing = subprocess.run(["getfattr", "-e", "hex", "-n", "system.ntfs_attrib_be", path], check=True,
                                 capture_output=True, text=True).stdout
        if int(listing.split("system.ntfs_attrib_be=")[1].split()[0], 16) & 0x800 == 0:
            raise SystemExit(f"ntfs-3g did not compress {COMPRESSED_FILE}")
    return ntfs_image("ntfs-compressed-256m.img", fill, ["-o", "compression"])


# Reads a file whole in 64 KiB pieces, in order or at offsets shuffled with a fixed seed.
PIECE_READER = """
import os, random, sys
path, order = sys.argv[1], sys.argv[2]
piece = 1 << 16
offsets = list(range(0, os.path.getsize(path), piece))
if order == "shuffled":
    random.Random(7).shuffle(offsets)
fd = os.open(path, os.O_RDONLY)
for offset in offsets:
    if len(os.pread(fd, piece, offset)) == 0:
        sys.exit(f"nothing at {offset}")
os.close(fd)
"""


def mount_and(image, mount_point, command):
    """A shell command that mounts `image`, runs `command`, unmounts and exits with the command's status."""
    return (f"'{VQU}' mount '{image}' '{mount_point}' && {command}; status=$?; fusermount3 -u '{mount_point}'; "
            f"exit $status")


def bench_mount(runs):
    """Reading through the mount against vqu cat, each with its scan; a compressed file read at random
    against in order; listing a big folder of a mount."""
    image = os.path.join(IMAGES, "exfat-bench.img")
    size = 1 << 30
    with tempfile.TemporaryDirectory() as mount_point:
        sink = "of=/dev/null bs=1M status=none"
        read = mount_and(image, mount_point, f"dd if='{mount_point}/big.bin' {sink}")
        print("| run | vqu | peer | throughput ratio |")
        print("|---|---|---|---|")
        # The deciding row: the same reader (dd) takes the bytes from the mount and from vqu cat's pipe.
        compare_throughput("exFAT 1 GiB big.bin: mount, dd from the mount, unmount vs vqu cat | dd",
                           ["sh", "-c", read], size, ["sh", "-c", f"'{VQU}' cat '{image}' big.bin | dd {sink}"], size,
                           runs, 0.7)
        # Writes to /dev/null cost nothing, while bytes through a mount are copied to their reader.
        compare_throughput("exFAT 1 GiB big.bin: mount, dd from the mount, unmount vs vqu cat > /dev/null",
                           ["sh", "-c", read], size, ["sh", "-c", f"'{VQU}' cat '{image}' big.bin > /dev/null"],
                           size, runs, None)
        compressed = compressed_image()
        pieces = [os.path.join(mount_point, COMPRESSED_FILE)]
        print("| run | vqu | peer | ratio | vqu peak RSS |")
        print("|---|---|---|---|---|")
        compare("compressed NTFS 256 MiB: mount, 64 KiB reads at shuffled offsets, unmount vs the same in order",
                ["sh", "-c", mount_and(compressed, mount_point,
                                       " ".join(["python3", "-c", shlex.quote(PIECE_READER)] + pieces + ["shuffled"]))],
                ["sh", "-c", mount_and(compressed, mount_point,
                                       " ".join(["python3", "-c", shlex.quote(PIECE_READER)] + pieces + ["ordered"]))],
                runs, 2.0, show_peak=False)
        flat = flat_folder_image()
        mounted(flat, mount_point)
        try:
            times = []
            for _ in range(runs + 1):
                # A fresh listing each time: the kernel keeps no folder contents between opens.
                times.append(timed(["sh", "-c", f"ls -f '{mount_point}/flat' | wc -l"])[0])
            listing = statistics.median(times[1:])
            verdict = "ok" if listing < 1 else "SLOW"
            count = subprocess.run(["sh", "-c", f"ls -f '{mount_point}/flat' | wc -l"], check=True, capture_output=True,
                                   text=True).stdout.strip()
            print(f"| ls -f of a mounted folder of 100,000 files ({count} entries listed) | {listing:.3f} s | | "
                  f"(target < 1 s) {verdict} |")
        finally:
            subprocess.run(["fusermount3", "-u", mount_point], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["scan", "cat", "containers", "mount"])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    # A release build of its own, so a debug or sanitizer build elsewhere never skews the figures.
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DVQU_GUI=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "vqu"], check=True, stdout=subprocess.DEVNULL)
    {"scan": bench_scan, "cat": bench_cat, "containers": bench_containers, "mount": bench_mount}[args.what](
        args.runs)


if __name__ == "__main__":
    main()
