# Sourced by the scripts that build: `build_jobs` is how many compile (and test) jobs run at once. One per
# core by default; ZELVORA_JOBS=N asks for fewer (or more), e.g. to keep a laptop usable during a build.
build_jobs="${ZELVORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
if ! [[ "$build_jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "ZELVORA_JOBS must be a positive number, not '$build_jobs'" >&2
  exit 2
fi
