#!/usr/bin/env bash
# Runs the benchmarks whose figures bench/README.md records.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash http.sh
bash intake.sh
(cd ../bridge && node tools/measure.js 5 20)
