#!/usr/bin/env bash
# Replacement benchmark: how long qxmcp takes to extract a folder of 1000 small images of 20
# files each with /o into one destination that already holds every name (20000 files written,
# each name about five times over a run, every one of them replacing an older file), side by
# side with a loop of `mcopy -o` over the same images into another such destination. A file
# that replaces another is written under a temporary name and renamed over the old one once
# whole, with its data written out first, so that a crash leaves the old file or the whole new
# one under the name; a run holds its replacements back until its end, so that a name written
# again by a later image is written out and renamed once, in its last version. This shows what
# that costs against the plain overwrite of mcopy, in the C locale and in C.UTF-8, and the goal
# of at most 0.7 times the mcopy loop.
# Also a check that both destinations end the same, and the system calls of one qxmcp run per
# file written.
#
# Usage: bench/replace.sh            (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench)
#   QXMCP_BENCH_QX=path    a qxmcp binary to time instead of building one (another version)
#   QXMCP_BENCH_DIR=dir    where to make the images and trees (default: a temporary directory,
#                          removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per command and locale (default 5)
#   QXMCP_BENCH_BEFORE=path  another qxmcp binary (an older version) timed beside it
#   QXMCP_BENCH_NAMES=once  1000 distinct images instead (20000 names, each replaced once a
#                          run): a collection extracted again over an earlier extraction, where
#                          every replaced file's data has to reach the disk whatever the tool
#
# Needs hyperfine, mkfs.fat and mtools; strace is optional. When run as root, missing packages
# are installed through apt-get.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench}
runs=${QXMCP_BENCH_RUNS:-5}

. "$repo/bench/common.sh"
bench_packages replace.sh hyperfine:hyperfine mkfs.fat:dosfstools mcopy:mtools strace:strace \
  cmake:cmake g++:g++ make:make
bench_require replace.sh hyperfine mkfs.fat mcopy
if [ -n "${QXMCP_BENCH_QX:-}" ]; then
  qx=$QXMCP_BENCH_QX
else
  bench_build "$build"
fi

bench_workdir replace

# 200 distinct 320 KB images of 20 files each (200 to 6000 bytes, 4000 names in all), each
# copied five times, so that over the 1000 images every name is written five times; or, with
# QXMCP_BENCH_NAMES=once, 1000 distinct images (20000 names, each written once).
names=${QXMCP_BENCH_NAMES:-five}
distinct=200 copies=5
[ "$names" = once ] && distinct=1000 copies=1
echo "Making 1000 images in $work ($names) ..."
rm -rf imgs src && mkdir imgs src
for i in $(seq 0 $((distinct - 1))); do
  rm -f src/*
  for j in $(seq -w 1 20); do content "src/G${i}F$j.DAT" $(( (i * 20 + 10#$j) * 613 % 5800 + 200 )); done
  touch -d @$(( 800000000 + i * 2 )) src/*
  mkfs.fat -C -F 12 --invariant -i $(printf %08X $(( 0x10000000 + i ))) -n R$i "src.img" 320 >/dev/null
  mcopy -m -i src.img src/* ::
  for k in $(seq 0 $((copies - 1))); do cp --sparse=always src.img "imgs/I$(printf %04d $(( k * distinct + i ))).IMG"; done
  rm -f src.img
done

# The loop of mcopy, as a script of its own for hyperfine to run.
cat >mcopy-loop.sh <<'EOF'
for f in imgs/*.IMG; do mcopy -o -n -m -i "$f" '::*' "$1/"; done
EOF
mcopy_loop() { bash mcopy-loop.sh "$1"; }

# Both destinations hold every name before the timed runs, so that every write replaces a file.
rm -rf qout mout && mkdir qout mout
"$qx" 'imgs/*' qout/ /o >/dev/null
mcopy_loop mout
if diff -r qout mout >/dev/null; then echo "qxmcp's destination equals mcopy's"; else echo "DESTINATIONS DIFFER"; fi
echo "files in the destination: $(find qout -type f | wc -l)"

# measure LABEL COMMAND: the mean and deviation of the runs; the mean is kept in `mean`.
measure() {
  hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/h.csv" "$2" >/dev/null 2>&1
  awk -F, -v name="$1" 'NR==2 { printf "%-52s %8.3f s ± %.3f\n", name, $2, $3 }' "$work/h.csv"
  mean=$(awk -F, 'NR==2 { print $2 }' "$work/h.csv")
}

echo
echo "1000 images x 20 files, every file replacing an older one ($runs runs each):"
for loc in C C.UTF-8; do
  export LC_ALL=$loc
  measure "qxmcp 'imgs/*' qout/ /o (one run), $loc" "'$qx' 'imgs/*' qout/ /o >/dev/null"
  q=$mean
  if [ -n "${QXMCP_BENCH_BEFORE:-}" ]; then
    measure "the other qxmcp, $loc" "'$QXMCP_BENCH_BEFORE' 'imgs/*' qout/ /o >/dev/null"
  fi
  measure "mcopy -o per image (1000 runs), $loc" "bash mcopy-loop.sh mout"
  awk -v q="$q" -v m="$mean" -v l="$loc" 'BEGIN { r = q / m
    printf "goal, %s: qxmcp at most 0.7 x the mcopy loop: %.2f -> %s\n", l, r, (r <= 0.7 ? "met" : "MISSED") }'
done
export LC_ALL=C

if command -v strace >/dev/null; then
  strace -f -o "$work/trace.txt" "$qx" 'imgs/*' qout/ /o >/dev/null
  awk '{ sub(/^[0-9]+ +/, ""); n = index($0, "("); if (n > 1) c[substr($0, 1, n - 1)]++ }
    END { for (k in c) t += c[k]; printf "system calls of one qxmcp run: %d (%.1f per file written)\n", t, t / 20000
          for (k in c) if (c[k] >= 1000) printf "  %-12s %6d\n", k, c[k] }' "$work/trace.txt"
  rm -f "$work/trace.txt"
fi
