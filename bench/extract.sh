#!/usr/bin/env bash
# Extraction benchmark: how long qxmcp takes to extract every file of a full 1.44 MB image (246
# files, 204 in the root and 42 in subdirectories, the disk full but for 12 KiB) into a fresh
# directory, side by side with mcopy (mtools) and 7zz on the same image, and with tar -x of a tar
# archive of the same files as the floor (the cost of creating the same files with the same
# contents and stamps). The same bytes spread over directories of 20 files are timed as well
# (qxmcp and tar), since the cost per file depends on how many files share a directory. Also the
# peak memory of each command, a check that qxmcp's tree is byte-identical to mcopy's (and to the
# files put in), and the system calls of one qxmcp extraction per file extracted.
#
# Usage: bench/extract.sh            (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir  where to build (default /tmp/build-bench)
#   QXMCP_BENCH_DIR=dir    where to make the image and trees (default: a temporary directory,
#                          removed after)
#   QXMCP_BENCH_RUNS=n     timed runs per command (default 30)
#
# Needs hyperfine, mkfs.fat and mtools; 7zz (Debian package 7zip), strace and GNU time (package
# time) are optional. When run as root, missing packages are installed through apt-get.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench}

. "$repo/bench/common.sh"
bench_packages extract.sh hyperfine:hyperfine mkfs.fat:dosfstools mcopy:mtools 7zz:7zip strace:strace \
  cmake:cmake g++:g++ make:make
bench_require extract.sh hyperfine mkfs.fat mcopy mdir cmake tar
bench_build "$build"

# --- the image ----------------------------------------------------------------------------------
bench_workdir extract

# The full image: 2HD 1.44 MB (2847 clusters of 512 bytes). The root holds 204 files, three of
# them of 64512 bytes (one write) or more, and 6 directories; each directory holds 6 files and a
# subdirectory of 1 file; the last file fills the disk but for 12 KiB (what the spread image
# below needs for its larger directories). Stamps are fixed (2 s steps, as FAT keeps them), so
# that the trees compare with times.
make_full() {
  rm -rf tree full.img && mkdir tree
  local i j
  for i in $(seq -w 1 200); do content "tree/R$i.TXT" $(( (10#$i * 7919) % 5000 + 1 )); done
  content tree/BIG1.BIN 150000
  content tree/BIG2.BIN 70001
  content tree/BIG3.BIN 64512
  for i in 1 2 3 4 5 6; do
    mkdir "tree/DIR$i" "tree/DIR$i/SUB"
    for j in 1 2 3 4 5 6; do content "tree/DIR$i/F$j.DAT" $(( (i * j * 1543) % 9000 + 1 )); done
    content "tree/DIR$i/SUB/G.BIN" $(( i * 3001 ))
  done
  find tree -exec touch -d @800000000 {} +
  mkfs.fat -C -a -F 12 -S 512 -s 1 -f 2 -r 224 -R 1 --invariant -i 1A2B3C4D -n FULL full.img 1440 >/dev/null
  mcopy -s -m -i full.img tree/* ::
  local free
  free=$(mdir -i full.img :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  content tree/FILL.BIN $(( free - 12288 ))
  touch -d @800000000 tree/FILL.BIN tree
  mcopy -m -i full.img tree/FILL.BIN ::
  tar -cf tree.tar -C tree .
}

# The same bytes spread over small directories: the 246 files as F001.DAT and on, 20 to a
# directory (D00 to D12), to show how the time depends on the number of files in one directory.
make_spread() {
  rm -rf spread spread.img && mkdir spread
  local n=0 f
  while IFS= read -r f; do
    mkdir -p "spread/D$(printf %02d $(( n / 20 )))"
    cp -p "$f" "spread/D$(printf %02d $(( n / 20 )))/F$(printf %03d "$n").DAT"
    n=$(( n + 1 ))
  done < <(find tree -type f | sort)
  touch -d @800000000 spread/D*
  mkfs.fat -C -a -F 12 -S 512 -s 1 -f 2 -r 224 -R 1 --invariant -i 1A2B3C4E -n SPREAD spread.img 1440 >/dev/null
  mcopy -s -m -i spread.img spread/* ::
  tar -cf spread.tar -C spread .
}

echo "Making the image in $work ..."
make_full
make_spread
files=$(find tree -type f | wc -l)
subfiles=$(find tree -mindepth 2 -type f | wc -l)
bytes=$(find tree -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
free=$(mdir -i full.img :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
echo "full.img: $files files ($subfiles in subdirectories), $bytes bytes, $free bytes free"
echo "spread.img: $(find spread -type f | wc -l) files in $(find spread -mindepth 1 -type d | wc -l) directories"

# --- correctness before timing ------------------------------------------------------------------
rm -rf q m z && mkdir q m z
"$qx" full.img q/ /q >/dev/null
mcopy -s -n -m -i full.img ::/ m
diff -r q m >/dev/null || { echo "extract.sh: qxmcp's tree differs from mcopy's" >&2; diff -r q m | head >&2; exit 1; }
diff -r q tree >/dev/null || { echo "extract.sh: qxmcp's tree differs from the files put in" >&2; exit 1; }
rm -rf q2 && mkdir q2 && "$qx" spread.img q2/ /q >/dev/null
diff -r q2 spread >/dev/null || { echo "extract.sh: qxmcp's spread tree differs from the files put in" >&2; exit 1; }
stamps_q=$(cd q && find . -type f -printf '%p %TY-%Tm-%Td %TT\n' | sort | md5sum)
stamps_m=$(cd m && find . -type f -printf '%p %TY-%Tm-%Td %TT\n' | sort | md5sum)
same_stamps=$([ "$stamps_q" = "$stamps_m" ] && echo yes || echo no)
echo "qxmcp's tree = mcopy's tree = the files put in (diff -r); same file times as mcopy's: $same_stamps"
if command -v 7zz >/dev/null; then
  7zz x -y -oz full.img >/dev/null
  if diff -r q z >/dev/null; then echo "7zz's tree is the same"; else echo "7zz's tree differs"; fi
fi

# --- measuring ----------------------------------------------------------------------------------
runs=${QXMCP_BENCH_RUNS:-30}
nproc_n=$(nproc 2>/dev/null || echo "?")
fresh="sh -c 'rm -rf out && mkdir out'"
rows=()
declare -A mean_of

# measure KEY LABEL COMMAND: hyperfine without a shell (-N), a fresh empty out/ before every run
# (not timed), then the peak resident set size of one run (GNU time, KiB).
measure() {
  local key=$1 label=$2 cmd=$3
  printf '  %-44s' "$label" >&2
  hyperfine -N --style none --warmup 3 --runs "$runs" --prepare "$fresh" \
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
measure qx   "qxmcp full.img out/ /q"              "'$qx' full.img out/ /q"
measure mc   "mcopy -s -n -m -i full.img ::/ out"  "mcopy -s -n -m -i full.img ::/ out"
if command -v 7zz >/dev/null; then
  measure z7 "7zz x -oout full.img"                "7zz x -y -oout full.img"
fi
measure tar  "tar -xf tree.tar -C out (floor)"     "tar --no-same-owner -xf tree.tar -C out"
measure qxs  "qxmcp spread.img out/ /q (20 a dir)"  "'$qx' spread.img out/ /q"
measure tars "tar -xf spread.tar -C out (20 a dir)" "tar --no-same-owner -xf spread.tar -C out"

echo "Measuring qxmcp in the C locale and in C.UTF-8 ..."
locale_compare "extraction of the full image" "$runs" "$fresh" "'$qx' full.img out/ /q"
locale_compare "extraction, 20 files a directory" "$runs" "$fresh" "'$qx' spread.img out/ /q"

echo
printf '%-44s %18s %10s %12s\n' "command" "mean ms" "× floor" "max RSS KiB"
printf '%-44s %18s %10s %12s\n' "-------" "-------" "-------" "-----------"
for row in "${rows[@]}"; do
  IFS='|' read -r key label t rss <<<"$row"
  floor=${mean_of[tar]}
  case $key in qxs|tars) floor=${mean_of[tars]} ;; esac
  ratio=$(awk -v a="${mean_of[$key]}" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  printf '%-44s %18s %10s %12s\n' "$label" "$t" "$ratio" "$rss"
done
echo
awk -v q="${mean_of[qx]}" -v f="${mean_of[tar]}" -v m="${mean_of[mc]}" 'BEGIN {
  printf "goal: at most 1.1 × the floor: %.2f × -> %s\n", q / f, (q <= 1.1 * f ? "met" : "MISSED")
  printf "goal: faster than mcopy: %.2f × mcopy -> %s\n", q / m, (q < m ? "met" : "MISSED") }'
locale_table
awk -v q="${utf8_time[extraction of the full image]}" -v f="${mean_of[tar]}" -v m="${mean_of[mc]}" 'BEGIN {
  printf "goal: in C.UTF-8 at most 0.8 × mcopy: %.2f × -> %s\n", q / m, (q <= 0.8 * m ? "met" : "MISSED")
  printf "goal: in C.UTF-8 at most 1.0 × tar -x: %.2f × -> %s\n", q / f, (q <= f ? "met" : "MISSED") }'

# --- system calls per file ----------------------------------------------------------------------
# In both locales, and with TZ unset as on most systems (the zone then comes from /etc/localtime).
for loc in C C.UTF-8; do
if command -v strace >/dev/null; then
  rm -rf out && mkdir out
  LC_ALL=$loc env -u TZ strace -f -qq -o "$work/trace" "$qx" full.img out/ /q >/dev/null
  echo
  echo "LC_ALL=$loc, TZ unset:"
  writes=$(find tree -type f -printf '%s\n' | awk '{ w += int(($1 + 64511) / 64512) } END { print w }')
  echo
  echo "System calls of one qxmcp extraction ($files files; writes of 64512 bytes would take $writes):"
  printf '%-16s %8s %10s\n' "call" "count" "per file"
  printf '%-16s %8s %10s\n' "----" "-----" "--------"
  sed -E 's/^[0-9]+ +//; s/\(.*//' "$work/trace" | grep -E '^[a-z_0-9]+$' | sort | uniq -c | sort -rn |
    awk -v n="$files" '{ printf "%-16s %8d %10.2f\n", $2, $1, $1 / n; t += $1 }
      END { printf "%-16s %8d %10.2f\n", "total", t, t / n }'
  creates=$(grep -c 'O_CREAT' "$work/trace" || true)
  outwrites=$(grep -cE '^[0-9]+ +write\((1|2),' "$work/trace" || true)
  utimes=$(grep -cE '^[0-9]+ +(utimensat|futimens)\(' "$work/trace" || true)
  echo "openat with O_CREAT: $creates; writes: $(( $(grep -cE '^[0-9]+ +write\(' "$work/trace") - outwrites )) to the files" \
    "($writes expected), $outwrites to standard output; time set: $utimes"
  echo "expected per file: 1 create, $(awk -v w="$writes" -v n="$files" 'BEGIN { printf "%.2f", w / n }') writes, 1 time set, 1 close:" \
    "$(awk -v w="$writes" -v n="$files" 'BEGIN { printf "%.2f", 3 + w / n }') calls"
  all=$(grep -cE '^[0-9]+ +[a-z_0-9]+\(' "$work/trace")
  filewrites=$(( $(grep -cE '^[0-9]+ +write\(' "$work/trace") - outwrites ))
  echo "per file beyond the writes to the files: $(awk -v a="$all" -v w="$filewrites" -v n="$files" 'BEGIN { printf "%.2f", (a - w) / n }')" \
    "(goal: at most 6, the run's start and the directories included)"
fi
done
