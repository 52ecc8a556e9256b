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
