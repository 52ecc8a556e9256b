#!/usr/bin/env bash
# Disk-size benchmark. The tables that every image goes through (the track map, the sector
# table of a D88 disk, the root directory buffer) are sized for the largest disk the program
# reads, a 2.88 MB one of 5760 sectors with DMF's 164 tracks. This checks that the small disks
# pay nothing for that: the same jobs (the root listing, every directory with /s, extracting
# every file) on a full 1.44 MB disk, a full 320 KB disk and the D88 form of the 1.44 MB one,
# run by this tree's program and by another tree's (QXMCP_BENCH_BASE, the code before the
# change), in interleaved rounds; the ratio of the medians should be 1 within the noise. It
# also times the large disks (DMF 1.68 MB, 2.88 MB) beside the 1.44 MB one.
#
# Usage: bench/sizes.sh            (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BASE=dir   a checkout to compare with (for instance the main branch); without
#                          it only this tree's program is timed
#   QXMCP_BENCH_BUILD=dir  where to build this tree (default /tmp/build-bench-sizes; the base
#                          is built in the same name with -base)
#   QXMCP_BENCH_DIR=dir    where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per listing (default 1000; extractions a tenth of it)
#
# Needs hyperfine, python3, mkfs.fat and mtools.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench-sizes}
. "$repo/bench/common.sh"
bench_require sizes.sh hyperfine python3 mkfs.fat mformat mcopy mdir cmake
base_qx=""
if [ -n "${QXMCP_BENCH_BASE:-}" ]; then
  saved=$repo
  repo=$(cd "$QXMCP_BENCH_BASE" && pwd)
  bench_build "$build-base"
  base_qx=$qx
  repo=$saved
fi
bench_build "$build"
bench_workdir sizes

# make_disk NAME FILES DIRECTORIES FORMAT...: a disk of FILES files and DIRECTORIES directories
# of 30 files in the root, the rest of the space in one file, formatted by the command
# FORMAT... with the image path last.
make_disk() {
  local name=$1 files=$2 dirs=$3 i j free
  shift 3
  rm -rf tree "$name.img" && mkdir tree
  for i in $(seq 1 "$files"); do fill "tree/R$i.TXT" $(( (i * 37) % 3000 + 1 )) a; done
  for i in $(seq 1 "$dirs"); do
    mkdir "tree/DIR$i"
    for j in $(seq 1 30); do fill "tree/DIR$i/F$j.DAT" $(( (i * j * 53) % 1500 + 1 )) b; done
  done
  find tree -exec touch -d @800000000 {} +
  "$@" "$name.img" >/dev/null
  mcopy -s -m -i "$name.img" tree/* ::
  free=$(mdir -i "$name.img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  fill tree/FILL.BIN $(( free - 16384 )) c
  touch -d @800000000 tree/FILL.BIN
  mcopy -m -i "$name.img" tree/FILL.BIN ::
}

mkfs_at() {  # mkfs_at KB IMAGE: the layout DOS gives the media
  local kb=$1 image=$2 root=224
  [ "$kb" = 320 ] && root=112
  mkfs.fat -C -a -F 12 -S 512 -s "$([ "$kb" = 320 ] && echo 2 || echo 1)" -f 2 -r "$root" -R 1 \
    --invariant -i 1A2B3C4D -n DISK "$image" "$kb"
}
mformat_as() {  # mformat_as T H S IMAGE
  mformat -C -t "$1" -h "$2" -s "$3" -N 1A2B3C4D -v DISK -i "$4" ::
}

echo "Making the images in $work ..."
make_disk HD144 150 20 mkfs_at 1440
make_disk D320 60 4 mkfs_at 320
PYTHONPATH="$repo/tests/e2e" python3 -c "
import d88build
open('HD144D88.img', 'wb').write(d88build.from_raw(open('HD144.img', 'rb').read(), 3))"
make_disk DMF168 150 20 mformat_as 80 2 21
make_disk ED288 150 20 mformat_as 80 2 36
ls -l ./*.img | awk '{ print "  " $5, $9 }'

runs=${QXMCP_BENCH_RUNS:-1000}
xruns=$(( runs / 10 > 20 ? runs / 10 : 20 ))
rounds=10
fresh="sh -c 'rm -rf out && mkdir out'"

# measure LABEL JOB RUNS A-PROGRAM A-IMAGE B-PROGRAM B-IMAGE [OPTIONS]: the job by the two
# programs on the two images in turn, in $rounds rounds of RUNS / $rounds runs each (hyperfine
# without a shell); prints the median and fastest of all runs of each, in ms, and the ratio of
# the medians (B over A).
measure() {
  local label=$1 job=$2 n=$3 qa=$4 ia=$5 qb=$6 ib=$7; shift 7
  interleaved_times "$work/times" "$n" "$job" "$@" -- a "$qa $ia" b "$qb $ib"
  python3 - "$work/times" "$label $job" <<'PY'
import statistics, sys
times = {'a': [], 'b': []}
for line in open(sys.argv[1]):
    side, t = line.split()
    times[side].append(float(t) * 1000)
def show(ts):
    return '%7.3f %7.3f' % (statistics.median(ts), min(ts))
ratio = statistics.median(times['b']) / statistics.median(times['a'])
print('%-22s %s   %s   %5.2f' % (sys.argv[2], show(times['a']), show(times['b']), ratio))
PY
}

echo "Measuring (hyperfine, $runs runs a listing, $xruns an extraction, in $rounds interleaved"
echo "rounds; $(nproc 2>/dev/null || echo '?') cores, load average $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')) ..."
if [ -n "$base_qx" ]; then
  echo
  echo "The small disks, by the base program (A) and by this tree's (B):"
  printf '%-22s %-15s   %-15s   %5s\n' "" "A: median min" "B: median min" "B / A"
  for disk in HD144 D320 HD144D88; do
    measure "$disk" root "$runs" "$base_qx" "$disk.img" "$qx" "$disk.img"
    measure "$disk" /s "$runs" "$base_qx" "$disk.img" "$qx" "$disk.img"
    measure "$disk" extract "$xruns" "$base_qx" "$disk.img" "$qx" "$disk.img" --prepare "$fresh"
  done
fi
echo
echo "The large disks (B) beside the 1.44 MB one (A), by this tree's program:"
printf '%-22s %-15s   %-15s   %5s\n' "" "A: median min" "B: median min" "B / A"
for disk in DMF168 ED288; do
  measure "$disk" root "$runs" "$qx" HD144.img "$qx" "$disk.img"
  measure "$disk" extract "$xruns" "$qx" HD144.img "$qx" "$disk.img" --prepare "$fresh"
done
