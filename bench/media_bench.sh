#!/usr/bin/env bash
# Keying throughput, CPU and peak memory (the job's process with its FFmpeg
# children) of the media job on generated clips, in both orders of the keying
# graph, beside the plain FFmpeg run of the same graph in the same rounds,
# with the job's stages and its helper runs alone.
# Usage: bench/media_bench.sh [build dir] [--quick] [--rate-first] [--against OTHER_BUILD [--rounds N]]
#   --rate-first   only the order the program takes for sources above 8 fps
#   --against      the 5 s clips only, this build and OTHER_BUILD (a build
#                  of another commit with this benchmark) in alternating
#                  rounds, the order of the two swapped each round, then the
#                  medians of each build side by side
set -euo pipefail
build=build
[ $# -gt 0 ] && [ "${1#--}" = "$1" ] && { build=$1; shift; }
long=30 rounds=3 orders=both against="" ab_rounds=4
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) long=10 rounds=1 ;;
    --rate-first) orders=rate-first ;;
    --against) against=$2; shift ;;
    --rounds) ab_rounds=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin="$build/tests/media_processing/quillow_media_bench"
[ -x "$bin" ] || { echo "build $bin first (ninja -C $build quillow_media_bench)"; exit 1; }
fixtures="$(dirname "$0")/../tests/media_processing/fixtures"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$fixtures/make_clip.sh" "$tmp/green-5s.mp4" green 1080 1920 5 24 0.5
"$fixtures/make_clip.sh" "$tmp/blue-5s-30.mp4" blue 1080 1920 5 30 0.5

if [ -n "$against" ]; then
  other="$against/tests/media_processing/quillow_media_bench"
  [ -x "$other" ] || { echo "build $other first"; exit 1; }
  for clip in green-5s blue-5s-30; do
    for round in $(seq "$ab_rounds"); do
      pair=("$build" "$against")
      [ $((round % 2)) -eq 0 ] && pair=("$against" "$build")
      for dir in "${pair[@]}"; do
        tag=this
        [ "$dir" = "$against" ] && tag=other
        echo "== $clip, round $round of $ab_rounds, $dir (load $(cut -d' ' -f1 /proc/loadavg))"
        "$dir/tests/media_processing/quillow_media_bench" video "$tmp/$clip.mp4" 1 "$orders" |
          tee "$tmp/$clip.$tag.$round.txt" | sed -n '/^-- round/,/^-- medians/p' | sed '1d;$d'
      done
    done
  done
  # Medians over the rounds of each build's rows: wall, CPU, peak.
  python3 - "$tmp" "$build" "$against" <<'EOF'
import glob, math, re, statistics, sys
tmp, this, other = sys.argv[1:]
row = re.compile(r"^(\s*\S.*?)\s+([\d.]+) s wall(?:\s+([\d.]+) s CPU)?.*?peak\s+([\d.]+) MiB")
for clip in ("green-5s", "blue-5s-30"):
    table = {}
    for tag in ("this", "other"):
        for path in sorted(glob.glob(f"{tmp}/{clip}.{tag}.*.txt")):
            lines = open(path).read().split("-- medians")[0].splitlines()
            run = ""
            for line in lines:
                m = row.match(line)
                if not m:
                    continue
                name = m.group(1)
                # A stage row belongs to the run above it.
                if name.startswith(" "):
                    name = run + "\t" + name
                else:
                    run = name
                values = [float(m.group(2)), float(m.group(3) or "nan"), float(m.group(4))]
                table.setdefault(name, {}).setdefault(tag, []).append(values)
    med = {name: {tag: [statistics.median(v[k] for v in runs) for k in range(3)] for tag, runs in by.items()}
           for name, by in table.items()}
    rounds = max(len(runs) for by in table.values() for runs in by.values())
    print(f"== {clip}: medians of {rounds} rounds; each cell: {this} | {other}")
    print(f"{'':<38}{'wall s':^17}   {'CPU s':^17}   {'peak MiB':^17}")
    def cell(name, k, digits):
        values = [med[name].get(tag, [math.nan] * 3)[k] for tag in ("this", "other")]
        if any(math.isnan(v) for v in values):
            return " " * 17
        return f"{values[0]:7.{digits}f} | {values[1]:7.{digits}f}"
    for name in med:
        label = name.split("\t")[-1]
        print(f"{label:<38}{cell(name, 0, 2)}   {cell(name, 1, 2)}   {cell(name, 2, 1)}")
    # The job against plain FFmpeg of the same round, medians over the
    # rounds, per build.
    for name in med:
        if not name.startswith("job, "):
            continue
        plain = "plain ffmpeg, " + name[len("job, "):]
        if plain not in table:
            continue
        ratios = []
        for k in range(3):
            pair = [statistics.median(j[k] / p[k] for j, p in zip(table[name][tag], table[plain][tag]))
                    for tag in ("this", "other")]
            ratios.append(f"{pair[0]:6.2f}x | {pair[1]:6.2f}x")
        print(f"{name + ' / plain':<38}{ratios[0]}   {ratios[1]}   {ratios[2]}")
EOF
  exit 0
fi

"$fixtures/make_clip.sh" "$tmp/green-${long}s.mp4" green 1080 1920 "$long" 24 0.5
"$fixtures/make_strip.sh" "$tmp/strip.png" green 4 4 512
echo "== 1080x1920, 5 s, 24 fps, green screen"
"$bin" video "$tmp/green-5s.mp4" "$rounds" "$orders"
echo "== 1080x1920, 5 s, 30 fps, blue screen"
"$bin" video "$tmp/blue-5s-30.mp4" "$rounds" "$orders"
echo "== 1080x1920, ${long} s, 24 fps, green screen (peak memory must not grow with the length)"
"$bin" video "$tmp/green-${long}s.mp4" 1 "$orders"
echo "== strip, 4 x 4 cells of 512 px"
"$bin" strip "$tmp/strip.png" 4 4
