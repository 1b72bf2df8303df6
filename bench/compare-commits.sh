#!/usr/bin/env bash
# Measures the camera-card benchmarks (bench/cameracard_bench.cpp) at several
# commits on this machine, in the same minutes: each commit is checked out
# in a detached worktree, this checkout's cameracard_bench.cpp is copied in,
# rescue_bench is built there (engine only), and the benchmarks run in
# rounds, each benchmark in a fresh process, the commits taking turns, all
# pinned to the same cores. Prints the medians of the rounds.
#
#   bench/compare-commits.sh [options] COMMIT...
#     --cores LIST    taskset core list (default 4-7)
#     --rounds N      rounds (default 3)
#     --only REGEX    only the benchmarks whose name matches (grep -E)
#     --jobs N        build jobs (default 4)
#     --keep          leave the worktrees and their builds (reruns then
#                     skip the build); removed otherwise
#     --out DIR       where the JSON of every run goes
#                     (default $TMPDIR/cardbench-results-<time>)
#
# Example: bench/compare-commits.sh --rounds 3 53dd8d9 319a40d main
# Worktrees go beside the repository (override with CARDBENCH_WORKTREES).
set -euo pipefail

cores=4-7
rounds=3
only=.
jobs=4
keep=0
out=""
commits=()
while (($#)); do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --out) out=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) commits+=("$1"); shift ;;
  esac
done
((${#commits[@]})) || { echo "usage: $0 [options] COMMIT..." >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
source_file="$here/cameracard_bench.cpp"
worktrees=${CARDBENCH_WORKTREES:-$(dirname "$repo")}
out=${out:-${TMPDIR:-/tmp}/cardbench-results-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"

# Each benchmark in a process of its own; the four extractions share one
# (they share the tree they extract from).
benches=(
  'CameraCardTree/cache'
  'CameraCardTree/card'
  'CameraCardRecoverDeleted/cache'
  'CameraCardRecoverDeleted/card'
  'CameraCardRecoverKnownStarts/cache'
  'CameraCardRecoverKnownStarts/card'
  'CameraCardExtractOne/'
)
selected=()
for b in "${benches[@]}"; do
  if grep -Eq -- "$only" <<<"$b"; then selected+=("$b"); fi
done

declare -A dir short
made=()
cleanup() {
  ((keep)) && return
  for d in "${made[@]}"; do git -C "$repo" worktree remove --force "$d" || true; done
}
trap cleanup EXIT

for c in "${commits[@]}"; do
  sha=$(git -C "$repo" rev-parse --verify "$c^{commit}")
  s=${sha:0:7}
  short[$c]=$s
  d="$worktrees/cardbench-$s"
  dir[$c]=$d
  if [[ ! -d "$d" ]]; then
    git -C "$repo" worktree add --detach "$d" "$sha" >/dev/null
    made+=("$d")
  elif ((!keep)); then
    made+=("$d")
  fi
  cp "$source_file" "$d/bench/cameracard_bench.cpp"
  # Test-support headers the benchmark came to use later, where the commit
  # has none of its own.
  for header in encodedjpeg.h sparsedevice.h; do
    [[ -f "$d/tests/support/$header" ]] || cp "$here/../tests/support/$header" "$d/tests/support/$header"
  done
  # The benchmark encodes its photos with libjpeg; older engines did not
  # link it.
  if ! grep -q 'JPEG::JPEG' "$d/bench/CMakeLists.txt"; then
    printf '\n# The camera-card benchmark encodes its photos with libjpeg.\nfind_package(JPEG REQUIRED)\ntarget_link_libraries(rescue_bench PRIVATE JPEG::JPEG)\n' >>"$d/bench/CMakeLists.txt"
  fi
  echo "== building rescue_bench at $c ($s) in $d" >&2
  cmake -S "$d" -B "$d/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESCUE_BENCH=ON \
    -DRESCUE_ENGINE_ONLY=ON >"$out/cmake-$s.log" 2>&1
  cmake --build "$d/build" -j"$jobs" --target rescue_bench >"$out/build-$s.log" 2>&1 ||
    { echo "build failed at $c: $out/build-$s.log" >&2; exit 1; }
done

# The photos are encoded once, into the cache file, before anything is timed.
"${dir[${commits[0]}]}/build/bench/rescue_bench" --benchmark_filter='^CameraCardExtractOne/live/cache' >/dev/null 2>&1

echo "== $(nproc) cores, pinned to $cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/load.txt"
for ((r = 1; r <= rounds; r++)); do
  for b in "${selected[@]}"; do
    for c in "${commits[@]}"; do
      s=${short[$c]}
      name=$(tr '/' '_' <<<"$b")
      echo "round $r: $b at $c ($s), load $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$out/load.txt" >&2
      taskset -c "$cores" "${dir[$c]}/build/bench/rescue_bench" --benchmark_filter="^$b" \
        --benchmark_out="$out/$s-$name-$r.json" --benchmark_out_format=json >"$out/$s-$name-$r.txt" 2>&1
    done
  done
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load.txt"

# Medians of the rounds: wall (ms; a photo's for the extractions), MB read
# and the process's CPU seconds over the timed work, libjpeg decodes,
# deleted photos laid out exact, and the tree's and the recovery's walls
# (s) where both are timed.
python3 - "$out" <<'EOF'
import glob, json, os, statistics, sys
out = sys.argv[1]
rows = {}
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    commit = os.path.basename(path).split("-")[0]
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        name = b["name"].split("/iterations")[0]
        rows.setdefault((name, commit), []).append((
            b["real_time"], b.get("MB", b.get("per_photo_MB_read")), b.get("cpu_s", b.get("per_photo_cpu_s")),
            b.get("decodes", b.get("per_photo_decodes")), b.get("photos_exact"), b.get("tree_s"),
            b.get("recover_s")))
def med(v, form):
    v = [x for x in v if x is not None]
    return form % statistics.median(v) if v else "-"
print(f"{'benchmark':36} {'commit':8} {'runs':>4} {'wall ms':>9} {'MB read':>8} {'CPU s':>7} {'decodes':>7} "
      f"{'exact':>5} {'tree s':>7} {'recov s':>7}")
for (name, commit), runs in sorted(rows.items()):
    c = list(zip(*runs))
    print(f"{name:36} {commit:8} {len(runs):4d} {med(c[0], '%.1f'):>9} {med(c[1], '%.1f'):>8} "
          f"{med(c[2], '%.3f'):>7} {med(c[3], '%.0f'):>7} {med(c[4], '%.0f'):>5} {med(c[5], '%.2f'):>7} "
          f"{med(c[6], '%.2f'):>7}")
print(f"\nruns: {out}")
EOF
