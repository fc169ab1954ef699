#!/usr/bin/env bash
# What one voice-note conversion costs: ten minutes of 44.1 kHz stereo WAV (106 MB) converted with the
# gateway's ffmpeg arguments (helper/media_convert.cpp), with and without the input-side thread limits
# (-filter_threads 1, -threads 1 before -i), RUNS times each. Prints wall time, CPU time, peak resident
# memory and ffmpeg's thread count one second in; beside them a no-op from the same run (the same file
# only read and thrown away), so figures compare across machines.
#   bench/convert_cost.sh [RUNS]      (default 3); needs ffmpeg and GNU time (/usr/bin/time)
set -euo pipefail
runs="${1:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=f=440:d=600:r=44100" -ac 2 -y "$work/long.wav"

measure() {  # label, then ffmpeg's arguments
  local label="$1"
  shift
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" ffmpeg "$@" &
  local timer=$!
  sleep 1
  local threads
  threads=$(awk '/^Threads/ {print $2}' "/proc/$(pgrep -n -x ffmpeg)/status" 2>/dev/null || echo "?")
  wait "$timer"
  read -r wall user sys rss <"$work/time"
  printf '%-22s wall %5.2f s  cpu %5.2f s  peak %6.1f MiB  threads %s\n' "$label" "$wall" \
    "$(echo "$user + $sys" | bc)" "$(echo "scale=1; $rss / 1024" | bc)" "$threads"
}

common_in=(-nostdin -hide_banner -loglevel error)
convert_out=(-map 0:a:0 -vn -map_metadata -1 -ac 1 -ar 48000 -c:a libopus -b:a 32k -application voip
  -threads 1 -fs 16777217 -f ogg -y "file:$work/out.ogg")
for ((i = 0; i < runs; i++)); do
  measure "no-op (read only)" "${common_in[@]}" -f wav -i "file:$work/long.wav" -f null -
  measure "without input limits" "${common_in[@]}" -protocol_whitelist file -f wav -i "file:$work/long.wav" \
    "${convert_out[@]}"
  measure "with input limits" "${common_in[@]}" -filter_threads 1 -protocol_whitelist file -threads 1 -f wav \
    -i "file:$work/long.wav" "${convert_out[@]}"
done
