#!/usr/bin/env bash
# Catalogue benchmark: `qxmcp --catalog` over 1000 720 KB images full of files, beside
# `fiwalk -X` over the same images (file hashes only, MD5 and SHA-1) and `md5sum` plus `sha1sum`
# of the image files (the floor: the catalogue hashes every byte as the image and again inside
# a file), in interleaved rounds, in the C locale and in C.UTF-8; the peak memory of a run over
# 10 and over 1000 images (it must not grow with the images); and four processes side by side
# (xargs -P 4, each writing a file of its own) against one.
#
# Usage: bench/catalog.sh          (from anywhere; builds the program in Release)
#   QXMCP_BENCH_BUILD=dir   where to build (default /tmp/build-bench-catalog)
#   QXMCP_BENCH_DIR=dir     where to make the images (default: a temporary directory, removed after)
#   QXMCP_BENCH_IMAGES=n    images (default 1000)
#   QXMCP_BENCH_ROUNDS=n    rounds of every command (default 3)
#
# Needs python3, mkfs.fat, mtools, fiwalk (sleuthkit), GNU time.

set -euo pipefail
export LC_ALL=C TZ=UTC MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=800000000

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QXMCP_BENCH_BUILD:-/tmp/build-bench-catalog}
images=${QXMCP_BENCH_IMAGES:-1000}
rounds=${QXMCP_BENCH_ROUNDS:-3}
. "$repo/bench/common.sh"
bench_packages catalog.sh fiwalk:sleuthkit
bench_require catalog.sh python3 mkfs.fat mcopy fiwalk md5sum sha1sum xargs cmake
bench_build "$build"
bench_workdir catalog

# Ten different disks, each nearly full: 40 files of 1 to 30 KB in the root and in two
# directories, the rest of the space in one file; the collection holds copies of them.
echo "Making $images images ..."
mkdir -p imgs
for n in $(seq 1 10); do
  rm -rf tree && mkdir -p tree/GAMES tree/DOCS
  for i in $(seq 1 40); do
    case $((i % 3)) in 0) dir=tree ;; 1) dir=tree/GAMES ;; *) dir=tree/DOCS ;; esac
    content "$dir/F$n$i.DAT" $(( (i * n * 7919) % 30000 + 1000 ))
  done
  find tree -exec touch -d @800000000 {} +
  mkfs.fat -C -F 12 -i "$(printf '1234%04x' "$n")" "base$n.img" 720 >/dev/null
  mcopy -s -m -i "base$n.img" tree/* ::
  free=$(mdir -i "base$n.img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  content tree/REST.BIN $(( free - 4096 ))
  mcopy -m -i "base$n.img" tree/REST.BIN ::
done
for k in $(seq 0 $((images - 1))); do cp "base$((k % 10 + 1)).img" "imgs/d$(printf %04d "$k").img"; done
mkdir -p ten && cp imgs/d000?.img ten/

python3 - "$qx" "$images" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
qx, images, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
files = sorted(os.path.join('imgs', f) for f in os.listdir('imgs'))
scratch = tempfile.mkdtemp(prefix='fiwalk-', dir='.')

def catalogue():
    subprocess.run([qx, '--catalog', 'imgs'], stdout=subprocess.DEVNULL, check=False)

def fiwalk():
    for f in files:
        report = os.path.join(scratch, 'r.xml')
        subprocess.run(['fiwalk', '-X', report, f], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.remove(report)

def sums():
    subprocess.run(['md5sum'] + files, stdout=subprocess.DEVNULL, check=True)
    subprocess.run(['sha1sum'] + files, stdout=subprocess.DEVNULL, check=True)

def parallel():
    # As the README shows it: four processes, a quarter of the images and a file each.
    per = str((len(files) + 3) // 4)
    subprocess.run(['xargs', '-0', '-P', '4', '-n', per, 'sh', '-c', 'exec "$0" --catalog "$@" > "part.$$.jsonl"', qx],
                   input=b'\0'.join(f.encode() for f in files), cwd='.', check=True)
    for part in [f for f in os.listdir('.') if f.startswith('part.')]:
        os.remove(part)

jobs = [('qxmcp --catalog', catalogue), ('fiwalk -X', fiwalk), ('md5sum + sha1sum', sums),
        ('qxmcp --catalog, xargs -P 4', parallel)]
times = {(loc, name): [] for loc in ('C', 'C.UTF-8') for name, _ in jobs}
for r in range(rounds):
    for loc in ('C', 'C.UTF-8'):
        os.environ['LC_ALL'] = loc
        for name, job in jobs:
            start = time.perf_counter()
            job()
            times[(loc, name)].append(time.perf_counter() - start)
os.environ['LC_ALL'] = 'C'
shutil.rmtree(scratch, True)

def rss(args):
    done = subprocess.run(['/usr/bin/time', '-f', '%M'] + args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=False)
    return int(done.stderr.split()[-1])

print()
print('%d images of 720 KB, medians of %d rounds (seconds):' % (images, rounds))
print('%-30s %10s %10s' % ('job', 'C', 'C.UTF-8'))
for name, _ in jobs:
    print('%-30s %10.3f %10.3f' % (name, statistics.median(times[('C', name)]), statistics.median(times[('C.UTF-8', name)])))
for loc in ('C', 'C.UTF-8'):
    med = {name: statistics.median(times[(loc, name)]) for name, _ in jobs}
    q = med['qxmcp --catalog']
    print('goal (%s): catalogue at most 0.5 x fiwalk -X: %.3f -> %s' % (loc, q / med['fiwalk -X'], 'met' if q <= 0.5 * med['fiwalk -X'] else 'MISSED'))
    print('goal (%s): catalogue at most 2.5 x md5sum + sha1sum: %.3f -> %s' % (loc, q / med['md5sum + sha1sum'], 'met' if q <= 2.5 * med['md5sum + sha1sum'] else 'MISSED'))
    print('(%s) four processes: %.2f times as fast as one' % (loc, q / med['qxmcp --catalog, xargs -P 4']))
ten, many = rss([qx, '--catalog', 'ten']), rss([qx, '--catalog', 'imgs'])
print('peak memory: 10 images %d KiB, %d images %d KiB -> %s' % (ten, images, many, 'met' if many <= ten * 1.05 + 256 else 'MISSED'))
PY
