#!/usr/bin/env bash
# Listing benchmark: how long qxmcp takes to list a full 1.44 MB image (the root alone, and every
# directory with /s) and to list a folder of 1000 small images in one run through its own
# wildcard, side by side with mdir (mtools) and 7zz on the same images, and with the cost of
# merely reading the bytes (cat of the image; the first 16 KB of each small image) as the floor.
# Also the peak memory (maximum resident set size) of each command.
#
# Usage: bench/listing.sh            (from anywhere; builds the program in Release in build-bench)
#   QXMCP_BENCH_DIR=dir   where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_RUNS=n    timed runs per command (default 20; folder commands at most 5)
#   QXMCP_BENCH_NO_HYPERFINE=1   time with the date loop even when hyperfine is installed
#
# Uses hyperfine when it is installed, else a loop timed with date +%s%N (whose figures include
# starting a bash for every run, some milliseconds). Needs mkfs.fat and
# mtools to make the images; 7zz (Debian package 7zip) and GNU time (package time) are optional.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/common.sh"
bench_require listing.sh mkfs.fat mcopy mmd mdir cmake
have() {
  [ "$1" = hyperfine ] && [ -n "${QXMCP_BENCH_NO_HYPERFINE:-}" ] && return 1
  command -v "$1" >/dev/null
}
gnu_time=""
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

# --- build and images --------------------------------------------------------------------------
bench_build "$repo/build-bench"
bench_workdir bench

# The full image: 2HD 1.44 MB, 150 files and 20 directories in the root, each directory with 30
# files and 3 subdirectories of 10 files: 1350 files, 80 directories, most clusters used.
make_full() {
  rm -rf tree full.img && mkdir tree
  local i j k
  for i in $(seq 1 150); do fill "tree/R$i.TXT" $(( (i * 37) % 3000 + 1 )) a; done
  for i in $(seq 1 20); do
    mkdir "tree/DIR$i"
    for j in $(seq 1 30); do fill "tree/DIR$i/F$j.DAT" $(( (i * j * 53) % 1500 + 1 )) b; done
    for j in 1 2 3; do
      mkdir "tree/DIR$i/SUB$j"
      for k in $(seq 1 10); do fill "tree/DIR$i/SUB$j/G$k.BIN" $(( (i + j + k) * 41 % 900 + 1 )) c; done
    done
  done
  mkfs.fat -C -a -F 12 -S 512 -s 1 -f 2 -r 224 -R 1 --invariant -i 1A2B3C4D -n FULL full.img 1440 >/dev/null
  mcopy -s -m -i full.img tree/* ::
  rm -rf tree
}

# The folder: 1000 raw 320 KB images (sparse copies of eight small file systems, each with a few
# files and a subdirectory).
make_folder() {
  rm -rf imgs && mkdir imgs
  local v i
  for v in 0 1 2 3 4 5 6 7; do
    mkfs.fat -C -a -F 12 -S 512 -s 2 -f 2 -r 112 -R 1 --invariant -i "0000000$v" -n "DISK$v" "base$v.img" 320 >/dev/null
    for i in $(seq 1 $(( v + 3 ))); do fill "f$i" $(( i * 700 + v )) d; mcopy -m -i "base$v.img" "f$i" "::FILE$i.TXT"; rm "f$i"; done
    mmd -i "base$v.img" ::SUB
    fill f 1500 e; mcopy -m -i "base$v.img" f ::SUB/INNER.TXT; rm f
  done
  for i in $(seq -w 0 999); do cp --sparse=always "base$(( 10#$i % 8 )).img" "imgs/D$i.img"; done
  rm -f base?.img
}

echo "Making the images in $work ..."
make_full
make_folder
entries=$("$qx" full.img /s | tr -d '\r' | grep -c ' [R_] [H_] [S_] [A_] $' || true)
maps=$("$qx" 'imgs/*' | grep -c 'TRACK MAP' || true)
echo "full.img: $entries entries listed by qxmcp /s; imgs/: $(ls imgs | wc -l) images, $maps listed by qxmcp 'imgs/*'"

# --- measuring ----------------------------------------------------------------------------------
runs=${QXMCP_BENCH_RUNS:-20}
rows=()
declare -A mean_of

# mean_ms NAME RUNS COMMAND...: the mean wall time in milliseconds of the command (run by bash),
# with its standard deviation.
mean_ms() {
  local runs=$1; shift
  if have hyperfine; then
    # A plain command runs without a shell (-N), so that the shell's start is not counted;
    # loops and wildcards need bash.
    local shell=()
    case "$*" in *'*'*|for\ *) ;; *) shell=(-N) ;; esac
    hyperfine "${shell[@]}" --style none --warmup 2 --runs "$runs" --export-csv "$work/h.csv" "$*" >/dev/null 2>&1
    awk -F, 'NR==2 { printf "%.2f ± %.2f", $2 * 1000, $3 * 1000 }' "$work/h.csv"
  else
    local i t0 t1 sum=0 sq=0 d
    bash -c "$*" >/dev/null 2>&1 || true
    for i in $(seq 1 "$runs"); do
      t0=$(date +%s%N); bash -c "$*" >/dev/null 2>&1 || true; t1=$(date +%s%N)
      d=$(( (t1 - t0) / 1000 )); sum=$(( sum + d )); sq=$(( sq + d * d ))
    done
    awk -v s="$sum" -v q="$sq" -v n="$runs" 'BEGIN { m = s / n; v = q / n - m * m; if (v < 0) v = 0;
      printf "%.2f ± %.2f", m / 1000, sqrt(v) / 1000 }'
  fi
}

# max_rss COMMAND...: the peak resident set size in KiB, or n/a. A plain command is run by
# GNU time itself, so that no shell counts; a loop is run by bash, and its figure is that of the
# largest process of the loop (bash included).
max_rss() {
  if [ -z "$gnu_time" ]; then echo "n/a"; return; fi
  local cmd="$*"
  case $cmd in
    for\ *) "$gnu_time" -v bash -c "$cmd >/dev/null 2>&1" 2>&1 >/dev/null ;;
    *) eval "\"\$gnu_time\" -v $cmd" 2>&1 >/dev/null ;;
  esac | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

measure() {   # measure LABEL RUNS COMMAND...
  local label=$1 runs=$2; shift 2
  printf '  %-52s' "$label" >&2
  local t m
  t=$(mean_ms "$runs" "$@"); m=$(max_rss "$@")
  mean_of[$label]=${t%% *}
  printf '%s ms\n' "$t" >&2
  rows+=("$(printf '%-52s %20s %10s' "$label" "$t" "$m")")
}

folder_runs=$(( runs < 10 ? runs : 10 ))
echo "Measuring ($(have hyperfine && echo hyperfine || echo 'date +%s%N loop'), $runs runs; folder $folder_runs) ..."
measure "qxmcp full.img (root)"                     "$runs" "'$qx' full.img"
measure "qxmcp full.img /s (every directory)"       "$runs" "'$qx' full.img /s"
measure "mdir -i full.img :: (root)"                "$runs" "mdir -i full.img ::"
measure "mdir -/ -i full.img :: (every directory)"  "$runs" "mdir -/ -i full.img ::"
if have 7zz; then
  measure "7zz l full.img (every entry)"            "$runs" "7zz l full.img"
fi
measure "cat full.img (floor)"                      "$runs" "cat full.img"
measure "qxmcp 'imgs/*' (1000 images, one run)"     "$folder_runs" "'$qx' 'imgs/*'"
measure "qxmcp 'imgs/*' /s (1000 images, one run)"  "$folder_runs" "'$qx' 'imgs/*' /s"
if have 7zz; then
  measure "7zz l -an -ai!imgs/*.img (one run)"      "$folder_runs" "7zz l -an '-ai!imgs/*.img'"
fi
measure "mdir per image (1000 runs)"                "$folder_runs" "for f in imgs/*.img; do mdir -i \"\$f\" ::; done"
measure "qxmcp per image (1000 runs)"               "$folder_runs" "for f in imgs/*.img; do '$qx' \"\$f\"; done"
measure "head -c 16384 per image (floor, 1000 runs)" "$folder_runs" "for f in imgs/*.img; do head -c 16384 \"\$f\"; done"
measure "head -q -c 16384 imgs/*.img (floor, one run)" "$folder_runs" "head -q -c 16384 imgs/*.img"

if have hyperfine; then
  echo "Measuring qxmcp in the C locale and in C.UTF-8 ..."
  locale_compare "root listing" "$runs" "" "'$qx' full.img"
  locale_compare "/s (every directory)" "$runs" "" "'$qx' full.img /s"
  locale_compare "1000 images, one run" "$runs" "" "'$qx' 'imgs/*'"
  locale_compare "1000 images /s, one run" "$runs" "" "'$qx' 'imgs/*' /s"
fi

echo
printf '%-52s %20s %10s\n' "command" "mean ms" "max RSS KiB"
printf '%-52s %20s %10s\n' "-------" "-------" "-----------"
printf '%s\n' "${rows[@]}"
locale_table
if [ ${#utf8_time[@]} -gt 0 ]; then
  # goal_ratio WHAT MEASURED OTHER LIMIT
  goal_ratio() {
    awk -v w="$1" -v a="$2" -v b="$3" -v l="$4" 'BEGIN { if (b > 0) printf "goal: %s at most %s: %.2f -> %s\n", w, l, a / b, (a <= l * b ? "met" : "MISSED") }'
  }
  goal_ratio "root listing in C.UTF-8 / mdir's" "${utf8_time[root listing]}" "${mean_of[mdir -i full.img :: (root)]}" 0.6
  goal_ratio "1000 images in C.UTF-8 / head -c of their boot areas" "${utf8_time[1000 images, one run]}" \
    "${mean_of[head -q -c 16384 imgs/*.img (floor, one run)]}" 2
  if [ -n "${mean_of[7zz l -an -ai!imgs/*.img (one run)]:-}" ]; then
    goal_ratio "1000 images in C.UTF-8 / 7zz l's" "${utf8_time[1000 images, one run]}" "${mean_of[7zz l -an -ai!imgs/*.img (one run)]}" 0.5
  fi
fi
