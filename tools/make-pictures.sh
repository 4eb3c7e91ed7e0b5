#!/usr/bin/env bash
# Draws every picture of the program into resources/ with tools/make-pictures.cpp: builds the tool in
# its own build folder and runs it on Qt's offscreen platform. The results are committed; run this
# again after changing the drawings.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VQU_PICTURES_BUILD:-$root/build-pictures}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target make-pictures -j2
QT_QPA_PLATFORM=offscreen "$build/resources/make-pictures" "$root/resources"
