# Sourced by the benchmarks: the packages they need, the Release build of the program and the
# scratch directory with a fixed mtools set-up. Each benchmark sets `repo` before sourcing it.

# bench_packages NAME TOOL:PACKAGE...: installs the packages of missing tools through apt-get
# when run as root (a benchmark still runs without the optional ones), and GNU time. Sets
# gnu_time when GNU time can report the peak memory.
bench_packages() {
  local name=$1 pair
  shift
  local need=()
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
  done
  [ -x /usr/bin/time ] || need+=(time)
  if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
    echo "Installing ${need[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y "${need[@]}" >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y "${need[@]}" >/dev/null; } || true
  fi
  gnu_time=""
  if [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi
  : "$name"
}

# bench_require NAME TOOL...: ends the benchmark when a tool it cannot do without is missing.
bench_require() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is needed" >&2; exit 1; }
  done
}

# bench_build DIR: builds the program (Release, static) in DIR and sets qx to it.
bench_build() {
  echo "Building qxmcp (Release) in $1 ..."
  cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$1" --target qxmcp -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  qx="$1/qxmcp"
}

# bench_workdir NAME: enters QXMCP_BENCH_DIR, or a temporary directory removed at the end, with
# an empty mtools configuration of its own. Sets work.
bench_workdir() {
  if [ -n "${QXMCP_BENCH_DIR:-}" ]; then
    work=$QXMCP_BENCH_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qxmcp-$1-XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  cd "$work"
  export MTOOLSRC=$work/mtoolsrc HOME=$work
  : >"$MTOOLSRC"
}

# content FILE SIZE: SIZE bytes of lines naming the file and the offset, so that every 512-byte
# piece of every file differs from every other one. awk cuts the last line itself: a reader
# that stopped early would end it with SIGPIPE, which pipefail turns into a failed run.
content() {
  awk -v n="$(basename "$1")" -v s="$2" 'BEGIN {
    o = 0; while (o < s) { l = sprintf("%s %08d\n", n, o); if (o + length(l) > s) l = substr(l, 1, s - o)
      printf "%s", l; o += length(l) } }' >"$1"
}

# fill FILE SIZE CHAR: SIZE bytes of CHAR.
fill() { head -c "$2" /dev/zero | tr '\0' "$3" >"$1"; }

# locale_compare LABEL RUNS PREPARE COMMAND: the command timed by hyperfine in the C locale and
# in C.UTF-8 (the same binary and files; PREPARE, when not empty, before every run, untimed), in
# five rounds that alternate the two, so that both see the same load on a shared machine; the
# medians and the fastest runs of all rounds, and the peak memory of one run in C.UTF-8 (GNU
# time). Prints the row and keeps it for locale_table. A command that starts with "for " runs in
# a shell, every other without one; exit statuses are not checked (a recovery ends with 9 when a
# file cannot be recovered).
locale_rows=()
declare -A utf8_time
locale_compare() {
  local label=$1 runs=$2 prepare=$3 cmd=$4 loc round
  local shell=(-N) prep=() per=$(( $2 / 5 > 2 ? $2 / 5 : 2 ))
  case "$cmd" in for\ *) shell=() ;; esac
  [ -n "$prepare" ] && prep=(--prepare "$prepare")
  printf '  %-44s' "$label" >&2
  : >"$work/locale.times"
  for round in 1 2 3 4 5; do
    for loc in C C.UTF-8; do
      LC_ALL=$loc hyperfine "${shell[@]}" -i --style none --warmup 2 --runs "$per" "${prep[@]}" \
        --export-json "$work/locale.json" "$cmd" >/dev/null 2>&1
      python3 -c "
import json
for t in json.load(open('$work/locale.json'))['results'][0]['times']: print('$loc', t * 1000)" >>"$work/locale.times"
    done
  done
  local figures
  figures=$(python3 - "$work/locale.times" <<'PY'
import statistics, sys
times = {'C': [], 'C.UTF-8': []}
for line in open(sys.argv[1]):
    loc, t = line.split()
    times[loc].append(float(t))
c, u = times['C'], times['C.UTF-8']
print('%.2f %.2f %.2f %.2f %.2f' % (statistics.median(c), statistics.median(u),
                                    statistics.median(u) / statistics.median(c), min(c), min(u)))
PY
)
  local c u ratio cmin umin
  read -r c u ratio cmin umin <<<"$figures"
  local rss="n/a"
  if [ -x /usr/bin/time ] && [ "${shell[*]}" = -N ]; then
    [ -n "$prepare" ] && sh -c "$prepare"
    rss=$(eval "LC_ALL=C.UTF-8 /usr/bin/time -f %M -o \"\$work/locale.rss\" $cmd" >/dev/null 2>&1; tail -1 "$work/locale.rss")
  fi
  printf 'C %s ms, C.UTF-8 %s ms: %s\n' "$c" "$u" "$ratio" >&2
  locale_rows+=("$label|$c|$u|$ratio|$cmin|$umin|$rss")
  utf8_time[$label]=$u
}

# locale_table: the rows of locale_compare side by side, and the goal of 1.05 for each.
locale_table() {
  [ ${#locale_rows[@]} -gt 0 ] || return 0
  echo
  echo "The same jobs in the C locale and in C.UTF-8 (medians; fastest runs; peak memory in C.UTF-8):"
  printf '%-44s %10s %10s %7s %10s %10s %9s\n' "job" "C ms" "UTF-8 ms" "ratio" "C min" "UTF-8 min" "RSS KiB"
  printf '%-44s %10s %10s %7s %10s %10s %9s\n' "---" "----" "--------" "-----" "-----" "---------" "-------"
  local row label c u ratio cmin umin rss
  for row in "${locale_rows[@]}"; do
    IFS='|' read -r label c u ratio cmin umin rss <<<"$row"
    printf '%-44s %10s %10s %7s %10s %10s %9s\n' "$label" "$c" "$u" "$ratio" "$cmin" "$umin" "$rss"
  done
  for row in "${locale_rows[@]}"; do
    IFS='|' read -r label c u ratio cmin umin rss <<<"$row"
    awk -v r="$ratio" -v l="$label" 'BEGIN { printf "goal: %s in C.UTF-8 within 1.05 x C: %s -> %s\n", l, r, (r <= 1.05 ? "met" : "MISSED") }'
  done
}

# interleaved_times FILE RUNS JOB [HYPERFINE OPTIONS] -- LABEL COMMAND [LABEL COMMAND ...]: the
# JOB (root, /s or extract) run by each COMMAND in turn, in $rounds rounds of RUNS / $rounds runs
# each (hyperfine without a shell), so that all see the same load on the machine; FILE gets one
# line "LABEL SECONDS" a run. Uses $work for hyperfine's report.
interleaved_times() {
  local file=$1 n=$2 job=$3; shift 3
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local commands=("$@") per=$(( n / rounds )) r i label cmd
  : >"$file"
  for r in $(seq 1 "$rounds"); do
    for ((i = 0; i < ${#commands[@]}; i += 2)); do
      label=${commands[i]} cmd=${commands[i + 1]}
      case $job in root) ;; /s) cmd="$cmd /s" ;; extract) cmd="$cmd out/ /q" ;; esac
      hyperfine -N --style none --warmup 5 --runs "$per" "${options[@]}" --export-json "$work/h.json" "$cmd" >/dev/null 2>&1
      python3 -c "
import json
for t in json.load(open('$work/h.json'))['results'][0]['times']: print('$label', t)" >>"$file"
    done
  done
}

# full_disk NAME KB SECTOR_SIZE: NAME.img, a full disk of 150 files and 20 directories of 30 files in the
# root, the rest of the space in one file, every sector of it different (so that IMD stores
# the data, not a byte per sector), laid out as DOS lays out the media.
full_disk() {
  local name=$1 kb=$2 sector=$3 i j
  rm -rf tree "$name.img" && mkdir tree
  for i in $(seq 1 150); do content "tree/R$i.TXT" $(( (i * 37) % 3000 + 1 )); done
  for i in $(seq 1 20); do
    mkdir "tree/DIR$i"
    for j in $(seq 1 30); do content "tree/DIR$i/F$j.DAT" $(( (i * j * 53) % 1500 + 1 )); done
  done
  find tree -exec touch -d @800000000 {} +
  local root=$(( sector == 1024 ? 192 : 224 ))
  mkfs.fat -C -a -F 12 -S "$sector" -s 1 -f 2 -r "$root" -R 1 --invariant -i 1A2B3C4D -n "$name" "$name.img" "$kb" >/dev/null
  mcopy -s -m -i "$name.img" tree/* ::
  local free
  free=$(mdir -i "$name.img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  content tree/FILL.BIN $(( free - 16384 ))
  touch -d @800000000 tree/FILL.BIN
  mcopy -m -i "$name.img" tree/FILL.BIN ::
}
