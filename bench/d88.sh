#!/usr/bin/env bash
# D88 benchmark: what reading a disk from a D88 file costs beside reading the raw image of the
# same disk. Two full disks, a 2HD 1.44 MB one (18 sectors of 512 bytes) and a PC-98 2HD one (8
# sectors of 1024 bytes), each as a raw image and as the D88 file that the tests' builder wraps
# it in (every sector behind its record header, 1.5 and 1.3 MB). Three jobs on each: listing the
# root, listing every directory (/s), extracting every file into a fresh directory. The goal:
# each job on the D88 file costs at most 1.2 times the same job on the raw image. Before timing,
# the D88 file's listing and extracted tree are checked to be the raw image's.
#
# A D88 disk is walked once per image, record by record (the track map shows a damaged track).
# The file is mapped, so the walk touches each record's header and not its data: the cost
# beside the raw image is that of touching every page of 1.5 MB once.
#
# Usage: bench/d88.sh            (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench-d88)
#   QXMCP_BENCH_DIR=dir    where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per listing (default 1000; extractions a tenth of it)
#
# Needs hyperfine, python3, mkfs.fat and mtools.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench-d88}
. "$repo/bench/common.sh"
bench_require d88.sh hyperfine python3 mkfs.fat mcopy mdir cmake
bench_build "$build"
bench_workdir d88

# make_disk NAME KB SECTOR_SIZE: a full disk of 150 files and 20 directories of 30 files in the
# root, the rest of the space in one file, laid out as DOS lays out the media.
make_disk() {
  local name=$1 kb=$2 sector=$3 i j
  rm -rf tree "$name.img" && mkdir tree
  for i in $(seq 1 150); do fill "tree/R$i.TXT" $(( (i * 37) % 3000 + 1 )) a; done
  for i in $(seq 1 20); do
    mkdir "tree/DIR$i"
    for j in $(seq 1 30); do fill "tree/DIR$i/F$j.DAT" $(( (i * j * 53) % 1500 + 1 )) b; done
  done
  find tree -exec touch -d @800000000 {} +
  if [ "$sector" = 1024 ]; then
    mkfs.fat -C -a -F 12 -S 1024 -s 1 -f 2 -r 192 -R 1 --invariant -i 1A2B3C4D -n "$name" "$name.img" "$kb" >/dev/null
  else
    mkfs.fat -C -a -F 12 -S 512 -s 1 -f 2 -r 224 -R 1 --invariant -i 1A2B3C4D -n "$name" "$name.img" "$kb" >/dev/null
  fi
  mcopy -s -m -i "$name.img" tree/* ::
  local free
  free=$(mdir -i "$name.img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  fill tree/FILL.BIN $(( free - 16384 )) c
  touch -d @800000000 tree/FILL.BIN
  mcopy -m -i "$name.img" tree/FILL.BIN ::
}

# wrap NAME MEDIA: NAME.d88 from NAME.img, through the tests' builder.
wrap() {
  PYTHONPATH="$repo/tests/e2e" python3 -c "
import d88build
raw = open('$1.img', 'rb').read()
open('$1.d88', 'wb').write(d88build.from_raw(raw, $2))"
}

echo "Making the images in $work ..."
make_disk HD144 1440 512 && wrap HD144 3
make_disk HD8 1232 1024 && wrap HD8 1
ls -l HD144.img HD144.d88 HD8.img HD8.d88 | awk '{ print "  " $5, $9 }'

# The same lines but for the image's name, the same tree.
for disk in HD144 HD8; do
  "$qx" "$disk.img" /s | sed "s/$disk\.img/IMAGE/" >raw.txt
  "$qx" "$disk.d88" /s | sed "s/$disk\.d88/IMAGE/" >d88.txt
  cmp -s raw.txt d88.txt || { echo "d88.sh: $disk.d88 lists otherwise than $disk.img" >&2; exit 1; }
  rm -rf a b && mkdir a b
  "$qx" "$disk.img" a/ /q >/dev/null && "$qx" "$disk.d88" b/ /q >/dev/null
  diff -r a b >/dev/null || { echo "d88.sh: $disk.d88 extracts otherwise than $disk.img" >&2; exit 1; }
done
echo "Each D88 file lists and extracts as its raw image does."

runs=${QXMCP_BENCH_RUNS:-1000}
xruns=$(( runs / 10 > 20 ? runs / 10 : 20 ))
rounds=10
fresh="sh -c 'rm -rf out && mkdir out'"

# measure DISK JOB RUNS [OPTIONS]: the job on the raw image and on the D88 file in turn
# (interleaved_times); prints the mean, median and fastest of all runs of each, in ms, and the
# ratio of the medians.
measure() {
  local disk=$1 job=$2 n=$3; shift 3
  interleaved_times "$work/times" "$n" "$job" "$@" -- img "$qx $disk.img" d88 "$qx $disk.d88"
  python3 - "$work/times" "$disk $job" <<'PY'
import statistics, sys
times = {'img': [], 'd88': []}
for line in open(sys.argv[1]):
    form, t = line.split()
    times[form].append(float(t) * 1000)
def show(ts):
    return '%7.3f %7.3f %7.3f' % (statistics.mean(ts), statistics.median(ts), min(ts))
ratio = statistics.median(times['d88']) / statistics.median(times['img'])
print('%-16s %s   %s   %5.2f' % (sys.argv[2], show(times['img']), show(times['d88']), ratio))
PY
}

echo "Measuring (hyperfine, $runs runs a listing, $xruns an extraction, in $rounds rounds that"
echo "alternate the two files; $(nproc 2>/dev/null || echo '?') cores, load average $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')) ..."
echo
printf '%-16s %-25s   %-25s   %5s\n' "" "raw image: mean median min" "D88 file: mean median min" "ratio"
{
  for disk in HD144 HD8; do
    measure "$disk" root "$runs"
    measure "$disk" /s "$runs"
    measure "$disk" extract "$xruns" --prepare "$fresh"
  done
} | tee "$work/rows"
echo
awk '{ r = $NF; if (r > worst) worst = r } END {
  printf "goal: every job on the D88 file at most 1.2 x the raw image (medians): worst %.2f x -> %s\n", worst, (worst <= 1.2 ? "met" : "MISSED") }' "$work/rows"

echo
echo "Measuring the D88 jobs in the C locale and in C.UTF-8 ..."
lruns=$(( runs / 10 > 20 ? runs / 10 : 20 ))
locale_compare "HD144 D88 root listing" "$lruns" "" "$qx HD144.d88"
locale_compare "HD144 D88 /s" "$lruns" "" "$qx HD144.d88 /s"
locale_compare "HD144 D88 extraction" "$xruns" "$fresh" "$qx HD144.d88 out/ /q"
locale_table
