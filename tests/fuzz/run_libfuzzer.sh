#!/usr/bin/env bash
# A short libFuzzer run of one fuzz target, as a test of the fuzz build: from the seed corpus, a
# bounded number of inputs with a fixed seed, new inputs kept in a scratch corpus in the build tree
# (never in the sources). Fails when the target fails or reaches fewer edges than the minimum, that
# is when the libraries it runs lost their coverage instrumentation.
#   run_libfuzzer.sh TARGET MIN_EDGES RUNS SCRATCH_DIR SEED_CORPUS_DIR
set -euo pipefail
target="$1" min_edges="$2" runs="$3" scratch="$4" seeds="$5"
rm -rf "$scratch" && mkdir -p "$scratch/corpus" "$scratch/artifacts"
log="$scratch/run.log"
status=0
"$target" -seed=1 -runs="$runs" -artifact_prefix="$scratch/artifacts/" \
  "$scratch/corpus" "$seeds" >"$log" 2>&1 || status=$?
tail -n 3 "$log"
if ((status != 0)); then
  cat "$log" >&2
  echo "run_libfuzzer: $target failed ($status); the input is in $scratch/artifacts" >&2
  exit 1
fi
edges="$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)"
if [[ -z "$edges" ]]; then
  echo "run_libfuzzer: $target printed no coverage" >&2
  exit 1
fi
if ((edges < min_edges)); then
  echo "run_libfuzzer: $target reached $edges edges, fewer than $min_edges: is all of its code instrumented?" >&2
  exit 1
fi
echo "run_libfuzzer: $target reached $edges edges (at least $min_edges expected)"
