#!/usr/bin/env bash
# Recovery benchmark: how long qxmcp takes to extract the live and the recoverable deleted files
# of a 1.44 MB image holding 38 deleted files (qxmcp IMG out/ /d /o /q), side by side with The
# Sleuth Kit's tsk_recover -e and with fatcat -x -d on the same image, each into a fresh
# directory, and with tar -x of an archive of the files qxmcp writes as the floor. Then, for every deleted file, whether each tool's recovered bytes equal the bytes
# originally put in: right, wrong (other bytes, or a cut file) or not recovered.
#
# Usage: bench/undelete.sh           (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench)
#   QXMCP_BENCH_DIR=dir    where to make the image and trees (default: a temporary directory,
#                          removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per command (default 30)
#
# Needs hyperfine, mkfs.fat, mtools and tsk_recover (package sleuthkit); fatcat and GNU time
# (package time) are optional. When run as root, missing packages are installed through apt-get.
#
# How the image is made. mtools takes new clusters from the lowest free one and reuses deleted
# directory slots, which the steps below rely on:
#   1. 6 files OVW1-6 (6 clusters each), each followed by a live file;
#   2. 12 files of 3 clusters in GAPS\, each followed by a live file LIVB1-12; the 12 are
#      deleted, and empty files take over their directory slots, so that only the gaps stay;
#   3. 6 files FRAG1-6 of 6 clusters: each fills two gaps, so that its two pieces lie on either
#      side of a live file;
#   4. 24 files DEL01-24 (1 to 18 clusters), each followed by a live file;
#   5. OVW1-6, FRAG1-6, DEL01-24 are deleted, and LIVB9 and LIVB11 as well (so that FRAG5 and
#      FRAG6 lie around a deleted file: their clusters in order are all free, but hold another
#      file's bytes in the middle);
#   6. two files in NEW\ take the lowest free clusters: OVW1 and OVW2 wholly and the first two
#      clusters of OVW3.
# Deleted entries are found under their name less its first character, which every tool
# replaces: qxmcp with $, tsk_recover with _, fatcat drops it.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench}

. "$repo/bench/common.sh"
bench_packages undelete.sh hyperfine:hyperfine mkfs.fat:dosfstools mcopy:mtools tsk_recover:sleuthkit \
  fatcat:fatcat cmake:cmake g++:g++ make:make
bench_require undelete.sh hyperfine mkfs.fat mcopy mdel mmd tsk_recover cmake
bench_build "$build"

# --- the image ----------------------------------------------------------------------------------
bench_workdir undelete
# put DOSPATH SIZE: a file of that size into the image, its bytes kept in orig/ (a backslash of
# the path becomes _ there).
put() {
  local f=orig/${1//\\/_}
  content "$f" "$2"
  touch -d @800000000 "$f"
  mcopy -m -i rec.img "$f" "::${1//\\//}"
}

make_image() {
  rm -rf orig rec.img && mkdir orig
  local i
  mkfs.fat -C -a -F 12 -S 512 -s 1 -f 2 -r 224 -R 1 --invariant -i 5A5A0001 -n RECOVER rec.img 1440 >/dev/null
  mmd -i rec.img ::NEW ::GAPS
  for i in 1 2 3 4 5 6; do put "OVW$i.DAT" $(( 2600 + i * 50 )); put "LIVA$i.TXT" 700; done
  for i in $(seq 1 12); do put "GAPS\\G$i.DAT" 1500; put "LIVB$i.TXT" 900; done
  mdel -i rec.img '::GAPS/G*.DAT'
  : >orig/empty
  for i in $(seq 1 12); do mcopy -i rec.img orig/empty "::GAPS/Z$i.DAT"; done
  rm -f orig/empty orig/GAPS_G*.DAT
  for i in 1 2 3 4 5 6; do put "FRAG$i.DAT" $(( 2600 + i * 70 )); done
  for i in $(seq -w 1 24); do
    put "DEL$i.DAT" $(( (10#$i * 2711) % 9000 + 1 ))
    put "LIVC$i.TXT" $(( 10#$i * 37 ))
  done
  mdel -i rec.img '::OVW*.DAT' '::FRAG*.DAT' '::DEL*.DAT' ::LIVB9.TXT ::LIVB11.TXT
  put "NEW\\N1.BIN" $(( 9 * 512 ))
  put "NEW\\N2.BIN" $(( 5 * 512 - 100 ))
}

echo "Making the image in $work ..."
make_image
deleted=(OVW1.DAT OVW2.DAT OVW3.DAT OVW4.DAT OVW5.DAT OVW6.DAT FRAG1.DAT FRAG2.DAT FRAG3.DAT
         FRAG4.DAT FRAG5.DAT FRAG6.DAT LIVB9.TXT LIVB11.TXT)
for i in $(seq -w 1 24); do deleted+=("DEL$i.DAT"); done
in_image=$(fls -r -d rec.img 2>/dev/null | grep -c '^[+ ]*r/r \*' || true)
live=$(fls -r -u rec.img 2>/dev/null | grep -c 'r/r [0-9]' || true)
echo "rec.img: ${#deleted[@]} deleted files made, $in_image deleted file entries seen by fls; $live live files"

have_fatcat=$(command -v fatcat >/dev/null && echo 1 || echo "")

# --- the trees: for the comparison at the end, and the floor's archive -------------------------
rm -rf rq rt rf && mkdir rq rt rf
"$qx" rec.img rq/ /d /o /q >/dev/null || true
tsk_recover -e rec.img rt >/dev/null 2>&1 || true
[ -n "$have_fatcat" ] && { fatcat rec.img -x rf -d >/dev/null 2>&1 || true; }
tar -cf rq.tar -C rq .
echo "qxmcp writes $(find rq -type f | wc -l) files, tsk_recover $(find rt -type f | wc -l)$([ -n "$have_fatcat" ] && echo ", fatcat $(find rf -type f | wc -l)")"

# --- measuring ----------------------------------------------------------------------------------
runs=${QXMCP_BENCH_RUNS:-30}
nproc_n=$(nproc 2>/dev/null || echo "?")
fresh="sh -c 'rm -rf out && mkdir out'"
rows=()
declare -A mean_of

# measure KEY LABEL COMMAND: hyperfine without a shell (-N), a fresh empty out/ before every run
# (not timed), then the peak resident set size of one run (GNU time, KiB). qxmcp ends with
# status 9 when a deleted entry cannot be recovered, so exit statuses are not checked.
measure() {
  local key=$1 label=$2 cmd=$3
  printf '  %-40s' "$label" >&2
  hyperfine -N -i --style none --warmup 3 --runs "$runs" --prepare "$fresh" \
    --export-csv "$work/h.csv" "$cmd" >/dev/null 2>&1
  local mean sd
  mean=$(awk -F, 'NR==2 { printf "%.2f", $2 * 1000 }' "$work/h.csv")
  sd=$(awk -F, 'NR==2 { printf "%.2f", $3 * 1000 }' "$work/h.csv")
  mean_of[$key]=$mean
  local rss="n/a"
  if [ -n "$gnu_time" ]; then
    rm -rf out && mkdir out
    rss=$(eval "\"\$gnu_time\" -f %M -o \"\$work/rss\" $cmd" >/dev/null 2>&1; tail -1 "$work/rss")
  fi
  printf '%s ± %s ms\n' "$mean" "$sd" >&2
  rows+=("$key|$label|$mean ± $sd|$rss")
}

echo "Measuring (hyperfine, $runs runs each, a fresh out/ before every run; $nproc_n cores) ..."
measure qx  "qxmcp rec.img out/ /d /o /q"  "'$qx' rec.img out/ /d /o /q"
measure tsk "tsk_recover -e rec.img out"   "tsk_recover -e rec.img out"
if [ -n "$have_fatcat" ]; then
  measure fc "fatcat rec.img -x out -d"    "fatcat rec.img -x out -d"
fi
measure tar "tar -xf of qxmcp's files (floor)" "tar --no-same-owner -xf rq.tar -C out"

echo "Measuring qxmcp in the C locale and in C.UTF-8 ..."
locale_compare "extraction with recovery" "$runs" "$fresh" "'$qx' rec.img out/ /d /o /q"

fastest=${mean_of[tsk]}
[ -n "$have_fatcat" ] && fastest=$(awk -v a="$fastest" -v b="${mean_of[fc]}" 'BEGIN { print (b < a ? b : a) }')
echo
printf '%-40s %18s %16s %10s %12s\n' "command" "mean ms" "× fastest peer" "× floor" "max RSS KiB"
printf '%-40s %18s %16s %10s %12s\n' "-------" "-------" "--------------" "-------" "-----------"
for row in "${rows[@]}"; do
  IFS='|' read -r key label t rss <<<"$row"
  ratio=$(awk -v a="${mean_of[$key]}" -v b="$fastest" 'BEGIN { printf "%.2f", a / b }')
  fratio=$(awk -v a="${mean_of[$key]}" -v b="${mean_of[tar]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%-40s %18s %16s %10s %12s\n' "$label" "$t" "$ratio" "$fratio" "$rss"
done
echo
awk -v q="${mean_of[qx]}" -v f="$fastest" 'BEGIN {
  printf "goal: at most half of the fastest peer: %.2f × -> %s\n", q / f, (q <= 0.5 * f ? "met" : "MISSED") }'
locale_table
if [ -n "$have_fatcat" ]; then
  awk -v q="${utf8_time[extraction with recovery]}" -v f="${mean_of[fc]}" 'BEGIN {
    printf "goal: in C.UTF-8 at most half of fatcat -x -d: %.2f × -> %s\n", q / f, (q <= 0.5 * f ? "met" : "MISSED") }'
fi

# --- correctness --------------------------------------------------------------------------------
kind_of() {
  case $1 in
    OVW1.DAT|OVW2.DAT) echo "clusters wholly reused by a later file" ;;
    OVW3.DAT) echo "first clusters reused by a later file" ;;
    FRAG5.DAT|FRAG6.DAT) echo "two pieces around a deleted file" ;;
    FRAG*) echo "two pieces around a live file" ;;
    *) echo "intact, in consecutive clusters" ;;
  esac
}
# verdict FILE ORIGINAL: right, wrong or none.
verdict() {
  if [ ! -f "$1" ]; then echo none; elif cmp -s "$1" "$2"; then echo right; else echo wrong; fi
}

tools=(qxmcp tsk_recover)
[ -n "$have_fatcat" ] && tools+=(fatcat)
declare -A count
: >"$work/per-file"
for name in "${deleted[@]}"; do
  rest=${name:1}
  kind=$(kind_of "$name")
  line="$name"
  for tool in "${tools[@]}"; do
    case $tool in
      qxmcp) got="rq/\$$rest" ;;
      tsk_recover) got="rt/_$rest" ;;
      fatcat) got="rf/$rest" ;;
    esac
    v=$(verdict "$got" "orig/$name")
    count["$tool|$v"]=$(( ${count["$tool|$v"]:-0} + 1 ))
    count["$tool|$kind|$v"]=$(( ${count["$tool|$kind|$v"]:-0} + 1 ))
    line="$line $v"
  done
  echo "$line" >>"$work/per-file"
done

echo
echo "Deleted files recovered (${#deleted[@]} files): right / wrong / not recovered"
printf '%-14s %6s %6s %6s\n' "tool" "right" "wrong" "none"
for tool in "${tools[@]}"; do
  printf '%-14s %6d %6d %6d\n' "$tool" "${count["$tool|right"]:-0}" "${count["$tool|wrong"]:-0}" "${count["$tool|none"]:-0}"
done
echo
echo "By kind of deleted file (right/wrong/none for ${tools[*]}):"
for kind in "intact, in consecutive clusters" "two pieces around a live file" \
            "two pieces around a deleted file" "first clusters reused by a later file" \
            "clusters wholly reused by a later file"; do
  n=0; line=""
  for tool in "${tools[@]}"; do
    r=${count["$tool|$kind|right"]:-0}; w=${count["$tool|$kind|wrong"]:-0}; x=${count["$tool|$kind|none"]:-0}
    n=$(( r + w + x )); line="$line  $r/$w/$x"
  done
  printf '  %-40s %3d files: %s\n' "$kind" "$n" "$line"
done
echo
echo "Per file (${tools[*]}):"
sed 's/^/  /' "$work/per-file"
