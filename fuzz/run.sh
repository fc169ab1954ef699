#!/usr/bin/env bash
# Real fuzzing, outside CI: builds every target in fuzz/targets with Debian's clang and libFuzzer
# (-fsanitize=fuzzer,address,undefined) and fuzzes each for a bounded time, starting from its seed corpus.
# New crashes land in fuzz/crashes/<target>/: fix the fault, keep the file (ctest replays it from then on
# through fuzz/replay.cpp in the normal sanitizer build).
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#   ZELVORA_FUZZ_PARALLEL=4 fuzz/run.sh 600     # four targets at a time, one core each
#
# Each target is compiled from the few sources it needs (no second build of the whole program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get install -y clang libclang-rt-14-dev
fi

out="${ZELVORA_FUZZ_DIR:-$root/build-fuzz}"
mkdir -p "$out/obj"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -DBOOST_ASIO_NO_DEPRECATED
       -I app -I fuzz/targets $(pkg-config --cflags fmt 2>/dev/null || true))
libs=(-lfmt -lssl -lcrypto -lcurl -pthread)

common=(app/modules/logger/console.cpp app/helper/json_input.cpp)
request=(app/modules/appserver/request.cpp app/modules/appserver/response.cpp)
declare -A sources=(
  [http_request]="${request[*]} app/modules/appserver/server.cpp app/modules/appserver/router.cpp app/modules/appserver/static_files.cpp app/modules/metrics/metrics.cpp app/modules/metrics/catalog.cpp"
  [json_body]="${request[*]} app/modules/appserver/api/messagev2/message_entity.cpp app/modules/intake/message_kinds.cpp app/helper/textshape.cpp"
  [form_body]="${request[*]}"
  [multipart_body]="${request[*]}"
  [query]="${request[*]}"
  [phone_jid]="app/helper/phone.cpp app/helper/textshape.cpp"
  [shortcode]="$(echo app/helper/shortcode*.cpp) app/helper/timeutil.cpp app/helper/timezones.cpp"
  [bridge_line]="app/modules/wamd/bridge_client.cpp app/modules/wamd/child_process.cpp app/helper/paths.cpp"
  [inbound_message]="app/modules/wamd/inbound_kind.cpp app/modules/wamd/webhook_utils.cpp"
)
extra_libs_shortcode=(-ldate-tz)

# clang 14's function sanitizer rejects the calls Asio makes through its type-erased handlers
# (a false report), so the server's file is built without that one check.
declare -A source_flags=([app/modules/appserver/server.cpp]="-fno-sanitize=function")

# One object per source file, shared between targets and rebuilt only when the source is newer.
object_for() {
  local source="$1" object="$out/obj/$(echo "$1" | tr '/' '_').o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ]; then
    # shellcheck disable=SC2086 # the extra flags are words on purpose
    clang++ "${flags[@]}" ${source_flags[$source]:-} -c "$source" -o "$object" >&2
  fi
  echo "$object"
}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!sources[@]}")

# Every target is built first (one compiler at a time: the objects are shared), then fuzzed.
for target in "${targets[@]}"; do
  echo "== build $target"
  objects=()
  for source in ${sources[$target]} "${common[@]}"; do
    [[ "$source" == *.cpp ]] && objects+=("$(object_for "$source")")
  done
  extra=()
  [ "$target" = shortcode ] && extra=("${extra_libs_shortcode[@]}")
  clang++ "${flags[@]}" "fuzz/targets/$target.cpp" "${objects[@]}" "${libs[@]}" "${extra[@]}" -o "$out/fuzz_$target"
done

# One process (one core) per target, up to ZELVORA_FUZZ_PARALLEL of them at once (default 1); each
# writes its output to $out/<target>.log.
fuzz_one() {
  local target="$1"
  mkdir -p "fuzz/crashes/$target" "$out/corpus/$target"
  # New inputs go to a scratch corpus; the seeds in the repo stay small and chosen by hand.
  # The program's own log lines (a date first) are dropped: some targets log on every input.
  "$out/fuzz_$target" "$out/corpus/$target" "fuzz/corpus/$target" -max_total_time="$seconds" -max_len=131072 \
    -rss_limit_mb=2048 -timeout=10 -artifact_prefix="fuzz/crashes/$target/" -print_final_stats=1 2>&1 |
    grep -v -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ' >"$out/$target.log"
}
parallel="${ZELVORA_FUZZ_PARALLEL:-1}"
status=0
running=0
for target in "${targets[@]}"; do
  echo "== fuzz $target (${seconds} s, log: $out/$target.log)"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do
  echo "== $target: $(grep -E '^stat::number_of_executed_units' "$out/$target.log" || echo 'no final stats')"
done
exit $status
