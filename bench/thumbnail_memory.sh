#!/usr/bin/env bash
# Peak memory of thumbnail decodes: N different 6000 x 6000 1-bit bitmaps (4.5 MB each, 108 MB of pixels
# once decoded) asked for at once from "/media/thumbnail/...", then one after the other, against the real
# binary in server mode. Prints the replies' statuses and the process's peak resident memory (VmHWM)
# before and after each round. Decodes take turns (at most two at once; the others answer 503 at once).
#   bench/thumbnail_memory.sh [N]      (default 8)
# Builds zelvora in $BENCH_BUILD_DIR (default build-release, Release); needs sqlite3, curl and python3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
count="${1:-8}"
source bench/release_build.sh
release_build zelvora
binary="$root/$build/zelvora"

source bench/server_bench.sh
mkdir -p "$work/uploads/2026/12/15"
python3 - "$work/uploads/2026/12/15" "$count" <<'PY'
import struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
width = height = 6000
row = (width + 31) // 32 * 4
pixels = bytes([0b10101010]) * row * height
header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 8 + len(pixels), 0, 0, 14 + 40 + 8)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 0)
palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
for i in range(count):
    with open(f"{folder}/bitmap-{i}.bmp", "wb") as f:
        f.write(header + info + palette + pixels)
PY

install_schema
sqlite3 "$work/z.db" <<SQL
UPDATE zlv_settings SET setting_value = '$port' WHERE setting_key = 'server.port';
UPDATE zlv_settings SET setting_value = 'public' WHERE setting_key = 'server.access_media_preview';
SQL
start_server
peak() { awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$server/status"; }
thumb() { curl -s -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$port/media/thumbnail/2026/12/15/bitmap-$1.bmp"; }

echo "$count bitmaps of 6000 x 6000, 1 bit; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo "peak before any image: $(peak)"
statuses="$(for i in $(seq 0 $((count - 1))); do thumb "$i" & done; wait)"
echo "all at once: $(echo "$statuses" | sort | uniq -c | tr -s ' \n' ' '); peak $(peak)"
statuses="$(for i in $(seq 0 $((count - 1))); do thumb "$i"; done)"
echo "one after the other: $(echo "$statuses" | sort | uniq -c | tr -s ' \n' ' '); peak $(peak)"
stop_server
