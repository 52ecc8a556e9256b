#!/usr/bin/env bash
# Record-based and compressed forms benchmark: what reading a disk from an NFD (revision 0
# and 1), DIM, IMD, TeleDisk (plain and of advanced compression) or CopyQM file costs beside
# reading the raw image of the same disk. Two full disks, a 2HD 1.44 MB one (18 sectors of 512
# bytes) and a PC-98 2HD one (8 sectors of 1024 bytes), each as a raw image and in every form:
# NFD and DIM files written by the tests' builder, IMD, TeleDisk and CopyQM files by dsktrans
# (libdsk-utils), the advanced-compression TeleDisk file ("td") by the tests' own compressor
# from dsktrans's TeleDisk file. Three jobs on each, in the C locale and in C.UTF-8: listing the
# root, listing every directory (/s), extracting every file into a fresh directory. The goals:
# the root listing of NFD, DIM and IMD costs at most 1.2 times the raw image's, of a TeleDisk
# file at most 1.3 times, of a CopyQM file (which checks the CRC of the whole disk) at most 2.5
# times; the extraction at most 1.05 times; the advanced-compression file's root listing (not
# held to the raw image's) at most 0.3 times what dsktrans takes to turn the same file into a
# raw image; and no run's peak memory reaches 16 MiB. Before timing, each file's listing and extracted tree are checked to be
# the raw image's.
#
# NFD and IMD files are walked through a mapping of the file, touching record headers only;
# DIM files are read as headered images. A TeleDisk file is walked once through its mapping,
# its plainly stored sectors used where they lie; an advanced-compression one is expanded into
# memory first. A CopyQM file is expanded a chunk at a time, the CRC of its whole disk checked.
#
# Usage: bench/forms.sh          (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench-forms)
#   QXMCP_BENCH_DIR=dir    where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per listing (default 500; extractions a tenth of it)
#
# Needs hyperfine, python3, mkfs.fat, mtools and dsktrans.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench-forms}
. "$repo/bench/common.sh"
bench_require forms.sh hyperfine python3 mkfs.fat mcopy mdir dsktrans cmake
bench_build "$build"
bench_workdir forms

FORMS="nfd0 nfd1 dim imd td0 td cqm"

# forms NAME MEDIA: NAME.nfd0 ... NAME.cqm from NAME.img.
forms() {
  PYTHONPATH="$repo/tests/e2e" python3 -c "
import formbuild as fb
import packedbuild as pb
raw = open('$1.img', 'rb').read()
made = {'nfd0': fb.nfd0(raw, $2), 'nfd1': fb.nfd1(raw, $2), 'dim': fb.dim(raw, $2),
        'imd': fb.dsktrans(raw, $2, 'imd'), 'td0': fb.dsktrans(raw, $2, 'tele'),
        'cqm': fb.dsktrans(raw, $2, 'copyqm')}
made['td'] = pb.tele_advanced(made['td0'])
for form, image in made.items():
    open('$1.' + form, 'wb').write(image)
open('$1.libdskrc', 'w').write(fb.libdskrc(fb.media_layout($2)))"
}

echo "Making the images in $work ..."
full_disk HD144 1440 512 && forms HD144 3
full_disk HD8 1232 1024 && forms HD8 1
for disk in HD144 HD8; do ls -l "$disk".* | awk '{ print "  " $5, $9 }'; done

# The same lines but for the image's name, the same tree.
for disk in HD144 HD8; do
  "$qx" "$disk.img" /s | sed "s/$disk\.img/IMAGE/" >raw.txt
  rm -rf a && mkdir a && "$qx" "$disk.img" a/ /q >/dev/null
  for form in $FORMS; do
    "$qx" "$disk.$form" /s | sed "s/$disk\.$form/IMAGE/" >form.txt
    cmp -s raw.txt form.txt || { echo "forms.sh: $disk.$form lists otherwise than $disk.img" >&2; exit 1; }
    rm -rf b && mkdir b && "$qx" "$disk.$form" b/ /q >/dev/null
    diff -r a b >/dev/null || { echo "forms.sh: $disk.$form extracts otherwise than $disk.img" >&2; exit 1; }
  done
done
echo "Each file lists and extracts as its raw image does."

runs=${QXMCP_BENCH_RUNS:-500}
xruns=$(( runs / 10 > 20 ? runs / 10 : 20 ))
rounds=10
fresh="sh -c 'rm -rf out && mkdir out'"

# measure DISK JOB RUNS [OPTIONS]: the job on the raw image and on every form in turn, in
# $rounds rounds of RUNS / $rounds runs each (hyperfine without a shell), so that all see the
# same load on the machine, in the locale that LC_ALL names; prints the median of each, in ms,
# and each form's ratio to the raw image's median.
measure() {
  local disk=$1 job=$2 n=$3; shift 3
  local commands=() form
  for form in img $FORMS; do commands+=("$form" "$qx $disk.$form"); done
  interleaved_times "$work/times" "$n" "$job" "$@" -- "${commands[@]}"
  python3 - "$work/times" "$disk $job $LC_ALL" $FORMS <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    form, t = line.split()
    times.setdefault(form, []).append(float(t) * 1000)
raw = statistics.median(times['img'])
row = '%-22s %7.3f' % (sys.argv[2], raw)
for form in sys.argv[3:]:
    m = statistics.median(times[form])
    row += '  %7.3f %5.2f' % (m, m / raw)
print(row)
PY
}

echo "Measuring (hyperfine, $runs runs a listing, $xruns an extraction, in $rounds rounds that"
echo "alternate the files; $(nproc 2>/dev/null || echo '?') cores, load average $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')) ..."
echo
printf '%-22s %7s' "medians, ms" "raw"
for form in $FORMS; do printf '  %7s %5s' "$form" "x"; done
echo
{
  for disk in HD144 HD8; do
    for loc in C C.UTF-8; do
      LC_ALL=$loc measure "$disk" root "$runs"
      LC_ALL=$loc measure "$disk" /s "$runs"
      LC_ALL=$loc measure "$disk" extract "$xruns" --prepare "$fresh"
    done
  done
} | tee "$work/rows"

# The advanced-compression file listed beside dsktrans turning it into a raw image.
echo
printf '%-22s %9s %9s %6s\n' "medians, ms" "td root" "dsktrans" "x"
for disk in HD144 HD8; do
  cp "$disk.libdskrc" "$HOME/.libdskrc"
  for loc in C C.UTF-8; do
    LC_ALL=$loc interleaved_times "$work/times" "$xruns" root -- td "$qx $disk.td" \
      dsktrans "dsktrans -itype tele $disk.td -format qx -otype raw $work/dsktrans.img"
    python3 - "$work/times" "$disk $loc" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    label, t = line.split()
    times.setdefault(label, []).append(float(t) * 1000)
td, dsk = statistics.median(times['td']), statistics.median(times['dsktrans'])
print('%-22s %9.3f %9.3f %6.2f' % (sys.argv[2], td, dsk, td / dsk))
PY
  done
done | tee "$work/dsktrans-rows"

# The peak memory of one root listing and one extraction of every file, in C.UTF-8.
echo
most=0
for disk in HD144 HD8; do
  for form in img $FORMS; do
    for job in "" "out/ /q"; do
      rm -rf out && mkdir out
      LC_ALL=C.UTF-8 /usr/bin/time -f %M -o "$work/rss" $qx "$disk.$form" $job >/dev/null 2>&1 || true
      kib=$(tail -1 "$work/rss")
      [ "$kib" -gt "$most" ] && most=$kib && worst="$disk.$form ${job:-root}"
    done
  done
done
echo "peak memory: at most $most KiB ($worst)"

echo
python3 - "$work/rows" "$work/dsktrans-rows" "$most" $FORMS <<'PY'
import sys
forms = sys.argv[4:]
root_goal = {'td0': 1.3, 'td': None, 'cqm': 2.5}
worst = {}
for line in open(sys.argv[1]):
    words = line.split()
    job = words[1]
    for i, form in enumerate(forms):
        ratio = float(words[5 + 2 * i])
        goal = root_goal.get(form, 1.2) if job == 'root' else 1.05 if job == 'extract' and form != 'td' else None
        if goal is not None:
            key = (form, job, goal)
            worst[key] = max(worst.get(key, 0), ratio)
for (form, job, goal), ratio in sorted(worst.items()):
    print('goal: %-4s %-7s at most %.2f x the raw image: worst %.2f x -> %s'
          % (form, job, goal, ratio, 'met' if ratio <= goal else 'MISSED'))
ratio = max(float(line.split()[-1]) for line in open(sys.argv[2]))
print('goal: td   root    at most 0.30 x dsktrans -otype raw: worst %.2f x -> %s'
      % (ratio, 'met' if ratio <= 0.3 else 'MISSED'))
most = int(sys.argv[3])
print('goal: peak memory under 16384 KiB: %d KiB -> %s' % (most, 'met' if most < 16384 else 'MISSED'))
PY
