#!/usr/bin/env python3
"""Fills a folder with a deterministic tree of files for the benchmark images, then deletes a third of
the files and a tenth of the folders (or writes the deletion plan to a file)."""
import argparse
import os
import random
import shutil


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--folders", type=int, required=True)
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--mean-size", type=int, default=12000)
    parser.add_argument("--long-names", action="store_true")
    parser.add_argument("--plan", help="write the deletions here instead of doing them")
    parser.add_argument("--no-delete", action="store_true")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pool = rng.randbytes(4 * 1024 * 1024)
    os.makedirs(args.root, exist_ok=True)
    folders = []
    for f in range(args.folders):
        name = f"Folder number {f:04d} with a long name" if args.long_names else f"dir{f:04d}"
        # Nest a quarter of the folders one level down, so paths have depth.
        parent = folders[rng.randrange(len(folders))] if folders and f % 4 == 3 else ""
        path = os.path.join(parent, name)
        os.makedirs(os.path.join(args.root, path), exist_ok=True)
        folders.append(path)
    files = []
    for i in range(args.files):
        folder = folders[i % len(folders)]
        name = f"Recovered document {i:06d} - quarterly report.txt" if args.long_names else f"file{i:06d}.dat"
        size = min(int(rng.expovariate(1.0 / args.mean_size)), len(pool) - 1)
        start = rng.randrange(len(pool) - size)
        with open(os.path.join(args.root, folder, name), "wb") as out:
            out.write(pool[start:start + size])
        files.append(os.path.join(folder, name))

    doomed_folders = set(rng.sample(folders, len(folders) // 10))
    # Nested folders of a doomed folder go with it.
    doomed_folders = {f for f in doomed_folders if not any(f.startswith(d + os.sep) for d in doomed_folders)}
    surviving = [f for f in files if not any(f.startswith(d + os.sep) for d in doomed_folders)]
    doomed_files = rng.sample(surviving, len(surviving) // 3)
    plan = [("dir", d) for d in sorted(doomed_folders)] + [("file", f) for f in doomed_files]
    if args.plan:
        with open(args.plan, "w") as out:
            for kind, path in plan:
                out.write(f"{kind} {path}\n")
    if not args.no_delete:
        for kind, path in plan:
            full = os.path.join(args.root, path)
            if kind == "dir":
                shutil.rmtree(full)
            elif os.path.exists(full):
                os.remove(full)


if __name__ == "__main__":
    main()
