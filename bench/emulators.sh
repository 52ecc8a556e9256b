#!/usr/bin/env bash
# Floppy-emulator forms benchmark: what reading a disk from an HFE file (the cells of every
# track, decoded as IBM MFM tracks for the track map) and from the PC-98 emulators' FDI, DCP,
# DIP and FDD files costs beside reading the raw image of the same disk. Two full disks, a
# 2HD 1.44 MB one and a PC-98 2HD one (8 sectors of 1024 bytes, 360 rpm), each raw and in every
# form, written by the tests' builders (hfebuild, pc98build); DIP holds only the PC-98 disk.
# The root listing of each, in interleaved rounds, in the C locale and in C.UTF-8. The goals:
# an HFE root listing at most 5 times the raw image's, and at most 0.05 times the way a user
# reads one without this program (`floptool flopconvert hfe pc|pc98` to a raw image, then
# `mdir`); FDI, DCP, DIP and FDD at most 1.2 times the raw image's. Before timing, each file's
# listing and extracted tree are checked to be the raw image's.
#
# Usage: bench/emulators.sh      (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench-emulators)
#   QXMCP_BENCH_DIR=dir    where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per listing and locale (default 500; floptool a fiftieth)
#
# Needs hyperfine, python3, mkfs.fat, mtools and floptool (mame-tools).

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench-emulators}
. "$repo/bench/common.sh"
bench_require emulators.sh hyperfine python3 mkfs.fat mcopy mdir floptool cmake
bench_build "$build"
bench_workdir emulators

forms_of() {
  case $1 in HD8) echo "hfe fdi dcp dip fdd" ;; *) echo "hfe fdi dcp fdd" ;; esac
}

# forms NAME MEDIA: NAME.hfe ... NAME.fdd from NAME.img.
forms() {
  PYTHONPATH="$repo/tests/e2e" python3 -c "
import hfebuild as hb, pc98build as pb
raw = open('$1.img', 'rb').read()
made = {'hfe': hb.from_raw(raw, $2), 'fdi': pb.fdi(raw, $2), 'dcp': pb.dcp(raw, $2), 'fdd': pb.fdd(raw, $2)}
if $2 == 1:
    made['dip'] = pb.dip(raw)
for form, image in made.items():
    open('$1.' + form, 'wb').write(image)"
}

echo "Making the images in $work ..."
full_disk HD144 1440 512 && forms HD144 3
full_disk HD8 1232 1024 && forms HD8 1
for disk in HD144 HD8; do ls -l "$disk".* | awk '{ print "  " $5, $9 }'; done

for disk in HD144 HD8; do
  "$qx" "$disk.img" /s | sed "s/$disk\.img/IMAGE/" >raw.txt
  rm -rf a && mkdir a && "$qx" "$disk.img" a/ /q >/dev/null
  for form in $(forms_of $disk); do
    "$qx" "$disk.$form" /s | sed "s/$disk\.$form/IMAGE/" >form.txt
    cmp -s raw.txt form.txt || { echo "emulators.sh: $disk.$form lists otherwise than $disk.img" >&2; exit 1; }
    rm -rf b && mkdir b && "$qx" "$disk.$form" b/ /q >/dev/null
    diff -r a b >/dev/null || { echo "emulators.sh: $disk.$form extracts otherwise than $disk.img" >&2; exit 1; }
  done
done
echo "Each file lists and extracts as its raw image does."

runs=${QXMCP_BENCH_RUNS:-500}
rounds=10

# measure DISK LOCALE: the root listing of the raw image and of every form in turn, in
# $rounds rounds; prints the median of each, in ms, and each form's ratio to the raw image's.
measure() {
  local disk=$1 loc=$2 commands=() form
  for form in img $(forms_of "$disk"); do commands+=("$form" "$qx $disk.$form"); done
  LC_ALL=$loc interleaved_times "$work/times" "$runs" root -- "${commands[@]}"
  python3 - "$work/times" "$disk $loc" $(forms_of "$disk") <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    form, t = line.split()
    times.setdefault(form, []).append(float(t) * 1000)
raw = statistics.median(times['img'])
row = '%-16s %7.3f' % (sys.argv[2], raw)
for form in sys.argv[3:]:
    m = statistics.median(times[form])
    row += '  %5s %7.3f %5.2f' % (form, m, m / raw)
print(row)
PY
}

echo "Measuring (hyperfine, $runs runs a listing in each locale, in $rounds rounds that alternate the"
echo "files; $(nproc 2>/dev/null || echo '?') cores, load average $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')) ..."
echo
echo "root listing medians, ms: raw, then each form's median and its ratio to the raw image's"
{
  for disk in HD144 HD8; do
    for loc in C C.UTF-8; do measure "$disk" "$loc"; done
  done
} | tee "$work/rows"

# The way without this program: floptool to a raw image, then mdir of its root.
echo
floptool_runs=$(( runs / 50 > 5 ? runs / 50 : 5 ))
for disk in HD144 HD8; do
  reader=pc; [ $disk = HD8 ] && reader=pc98
  hyperfine --style none --warmup 2 --runs "$floptool_runs" --export-json "$work/f.json" \
    "floptool flopconvert hfe $reader $disk.hfe back.img && mdir -i back.img :: >/dev/null" >/dev/null 2>&1
  python3 -c "
import json, statistics
t = statistics.median(json.load(open('$work/f.json'))['results'][0]['times']) * 1000
print('floptool+mdir $disk %.1f' % t)" | tee -a "$work/rows"
done
echo
python3 - "$work/rows" <<'PY'
import sys
worst, hfe, floptool = {}, {}, {}
for line in open(sys.argv[1]):
    words = line.split()
    if words[0] == 'floptool+mdir':
        floptool[words[1]] = float(words[2])
        continue
    disk = words[0]
    for i in range(3, len(words), 3):
        form, median, ratio = words[i], float(words[i + 1]), float(words[i + 2])
        worst[form] = max(worst.get(form, 0), ratio)
        if form == 'hfe':
            hfe[disk] = max(hfe.get(disk, 0), median)
for form, ratio in sorted(worst.items()):
    goal = 5 if form == 'hfe' else 1.2
    print('goal: %-4s root at most %.1f x the raw image: worst %.2f x -> %s'
          % (form, goal, ratio, 'met' if ratio <= goal else 'MISSED'))
for disk, median in sorted(hfe.items()):
    ratio = median / floptool[disk]
    print('goal: hfe  root of %-5s at most 0.05 x floptool+mdir (%.1f ms): %.3f x -> %s'
          % (disk, floptool[disk], ratio, 'met' if ratio <= 0.05 else 'MISSED'))
PY
