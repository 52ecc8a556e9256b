"""What an extraction run is expected to print and leave behind, for the overwrite and limit
tests: the console lines of the walk (headings, dotted names, progress dots), the overwrite
question and the per-file question, a model of how the data copy batches a file's clusters
into writes, files already standing in the destination (with their stamps and attributes),
and runners for a destination on a small tmpfs or under a file size limit.

Nothing here asks the program under test; every expected byte comes from the fixed formats
and from the images' own contents.
"""

import calendar
import os
import resource
import select
import shutil
import signal
import subprocess

import expect
import imagebuild as ib
import qxrun
from qxrun import dos, line

# The emulated machine's memory unless QXMCP_DOS_MEMORY says otherwise, and the work buffer
# it gives: all but 1024 bytes, in whole units of 1024.
DEFAULT_MEMORY = 655360
LARGEST_IO = 64512
BYTES_PER_DOT = 21504

KEPT = line('ファイルが存在')
NEWEST = line('最新のファイルが存在')
OVERWRITE_PROMPT = dos('書き換えてもいいですか [Yes/No/Update/Rename/All(update)] ')
YES_NO_ALL = dos('[Yes/No/All(yes)] ')
ARROW = dos('     →      ')


def work_buffer(memory=DEFAULT_MEMORY):
    return (memory - 1024) // 1024 * 1024


def prologue(image_name, media=3, label=None, serial=ib.DEFAULT_SERIAL):
    """The track map and the volume lines that every loaded image prints first."""
    g = ib.GEOMETRIES[media]
    return expect.track_map(media, expect.all_stored(g.tracks)) + expect.volume(
        image_name, label, serial)


def heading(path=''):
    """The line end and heading the extraction walk prints for a directory it works in."""
    return b'\r\n' + dos('ディレクトリは \\%s\n\n' % path)


def dotted(name, ext='', directory=False):
    return dos('%-8s.%-3s ' % (name, ext)) + (dos('<DIR> ') if directory else b'')


def copy_writes(chain, size, cluster_size, buffer_size=None):
    """The byte counts the data copy hands to its writer for a file of size bytes lying in
    the clusters of chain: runs of consecutive clusters, at most 64512 bytes each, gathered
    until the next cluster would not fit into the work buffer; the last cluster counts only
    the bytes the size leaves for it."""
    if buffer_size is None:
        buffer_size = work_buffer()
    if size == 0:
        return []
    writes, fill, i = [], 0, 0
    while True:
        k, run = chain[i], cluster_size
        while (run < LARGEST_IO and fill + run < buffer_size and i + 1 < len(chain)
               and chain[i + 1] == k + 1):
            i, k, run = i + 1, k + 1, run + cluster_size
        ends = i + 1 == len(chain)
        fill += run - cluster_size + (size - 1) % cluster_size + 1 if ends else run
        if fill + cluster_size > buffer_size:
            writes.append(fill)
            fill = 0
        if ends:
            break
        i += 1
    if fill:
        writes.append(fill)
    return writes


def dots_for(writes):
    """The progress dots of these writes when each is written in full: one per 21504 bytes
    (rounded up) of each chunk of at most 64512 bytes."""
    count = 0
    for n in writes:
        while n > 0:
            chunk = min(n, LARGEST_IO)
            count += -(-chunk // BYTES_PER_DOT)
            n -= chunk
    return b'.' * count


def contiguous(size, cluster_size, first=2):
    return list(range(first, first + max(1, -(-size // cluster_size))))


def written(name, ext, size, cluster_size=512, buffer_size=None, number=None):
    """The line of a file that is written whole into contiguous clusters; number is the
    numbered extension shown as "(.NNN) " when it is written under a new name."""
    out = dotted(name, ext)
    if number is not None:
        out += dos('(.%03u) ' % number)
    writes = copy_writes(contiguous(size, cluster_size), size, cluster_size, buffer_size)
    return out + dots_for(writes) + b'\r\n'


def answered(answer):
    """An answer word printed as a line, or the forced end for Ctrl-C (answer None)."""
    if answer is None:
        return b'\r\n' + qxrun.INTERRUPTED
    return line(answer)


def overwrite_question(name, ext, existing, incoming, answer):
    """The overwrite question: the existing file's line, the image file's line under the
    arrow, the prompt and the answer.  existing and incoming are (size, stamp, attrs)."""
    below = expect.entry(name, ext, *incoming)[len('%-8s %-3s ' % (name, ext)):]
    return (b'\r\n' + expect.entry(name, ext, *existing) + ARROW + below + OVERWRITE_PROMPT
            + answered(answer))


def every_file_question(answer):
    return YES_NO_ALL + answered(answer)


# ---------------------------------------------------------------------------------------
# Files already in the destination

def epoch(stamp):
    return calendar.timegm(tuple(stamp) + (0, 0, 0))


def put_existing(directory, name, data, stamp, attrs=None, readonly=False):
    """A file standing in the destination before the run: its data, its time stamp, its DOS
    attributes in the extended attribute the program reads, and the host's read-only."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, 'wb') as f:
        f.write(data)
    if attrs is not None:
        os.setxattr(path, 'user.DOSATTRIB', b'0x%x' % attrs)
    os.utime(path, (epoch(stamp), epoch(stamp)))
    if readonly:
        os.chmod(path, 0o444)
    return path


def dos_attrs(path):
    """The attribute bits the extended attribute holds (None without it)."""
    try:
        return int(os.getxattr(path, 'user.DOSATTRIB').decode(), 16)
    except OSError:
        return None


def tree(directory):
    """Every file below directory as {relative path: bytes}; directories as None."""
    out = {}
    for root, dirs, files in os.walk(directory):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), directory)] = None
        for f in files:
            full = os.path.join(root, f)
            with open(full, 'rb') as handle:
                out[os.path.relpath(full, directory)] = handle.read()
    return out


# ---------------------------------------------------------------------------------------
# Images the tests' own builder lays out, for placements mtools does not choose

def place_file(raw, media, index, name, ext, data, clusters, stamp=ib.DEFAULT_TIME,
               attr=ib.ATTR_ARCHIVE):
    """Puts a file into root entry index with its data in the clusters given, in that order,
    and their chain in both FAT copies (raw is a bytearray of an empty image)."""
    g = ib.GEOMETRIES[media]
    for n, cluster in enumerate(clusters):
        piece = data[n * g.cluster_size:(n + 1) * g.cluster_size]
        ib.patch(raw, g.cluster_offset(cluster), piece)
        ib.fat_set(raw, media, cluster, clusters[n + 1] if n + 1 < len(clusters) else 0xFFF)
    ib.put_root_entry(raw, media, index, ib.make_entry(
        name, ext, attr, stamp, clusters[0] if clusters else 0, len(data)))


# ---------------------------------------------------------------------------------------
# Runs on a small file system, or under a file size limit

_UNSHARE = shutil.which('unshare')

# Mounts a tmpfs of the size given at the destination inside a private mount namespace, puts
# the seed files into it, runs the program from the test directory, and copies what the
# destination holds afterwards out of the namespace before it goes away.
_TMPFS_SCRIPT = '''
size=$1; point=$2; seed=$3; saved=$4; shift 4
mount -t tmpfs -o size="$size" tmpfs "$point" || exit 99
cp -a "$seed"/. "$point"/ || exit 99
"$@"
status=$?
cp -a "$point"/. "$saved"/ || exit 98
exit $status
'''


def tmpfs_usable(scratch):
    """Whether a tmpfs can be mounted in a private mount namespace on this machine, with
    blocks of 4096 bytes (the page size), which the tests count in."""
    if _UNSHARE is None or os.geteuid() != 0 or resource.getpagesize() != 4096:
        return False
    point = os.path.join(scratch, 'probe')
    os.makedirs(point, exist_ok=True)
    done = subprocess.run([_UNSHARE, '-m', 'sh', '-c', 'mount -t tmpfs -o size=64k tmpfs "$0"',
                           point], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.rmdir(point)
    return done.returncode == 0


def run_on_tmpfs(case, args, size, mount, seed=None, stdin=b'', env=None, stderr=False):
    """Runs the program in case.dir with a tmpfs of size bytes mounted at case.dir/mount,
    holding copies of the files in seed first.  Returns (stdout, status, files left on the
    tmpfs as by tree()), and standard error after them when stderr is set."""
    point = case.path(mount)
    saved = case.path(mount + '.saved')
    seed = seed or case.path(mount + '.seed')
    for d in (point, saved, seed):
        os.makedirs(d, exist_ok=True)
    words = ['-m', 'sh', '-c', _TMPFS_SCRIPT, 'sh', '%dk' % (size // 1024), point, seed,
             saved, qxrun.BINARY] + list(args)
    out, status, err = qxrun.run_full(words, stdin=stdin, cwd=case.dir, env=env,
                                      binary=_UNSHARE)
    if status in (98, 99):
        raise AssertionError('the tmpfs could not be set up or read back (%d)' % status)
    return (out, status, tree(saved), err) if stderr else (out, status, tree(saved))


def run_with_file_limit(case, args, limit, stdin=b'', env=None, timeout=60):
    """Runs the program in case.dir with RLIMIT_FSIZE at limit bytes and SIGXFSZ ignored, so
    that a write past the limit fails as on a full disk.  Returns (stdout, status)."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
    full_env.update(qxrun._SANITIZER_ENV)
    full_env.update(env or {})
    try:
        done = subprocess.run([qxrun.BINARY] + list(args), input=stdin, cwd=case.dir,
                              env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=limit_files, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise AssertionError('the program did not end within %d s: %r' % (timeout, args)) from e
    if any(mark in done.stderr for mark in qxrun._SANITIZER_MARKS):
        raise AssertionError('sanitizer report for %r:\n%s'
                             % (args, done.stderr.decode(errors='replace')))
    return done.stdout, done.returncode


# ---------------------------------------------------------------------------------------
# A run that is answered while it waits

def run_answering(case, args, prompt, meanwhile, keys, cwd=None, first=b''):
    """Runs the program (in cwd, else case.dir) with its standard input on a pipe, first typed
    ahead; once its output ends in prompt, calls meanwhile, then types keys. Returns
    (everything printed, status)."""
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
    env.update(qxrun._SANITIZER_ENV)
    child = subprocess.Popen([qxrun.BINARY] + args, cwd=cwd or case.dir, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if first:
            os.write(child.stdin.fileno(), first)
        shown = b''
        while not shown.endswith(prompt):
            ready, _, _ = select.select([child.stdout], [], [], 60)
            case.assertTrue(ready, 'no question came: %r' % shown[-200:])
            chunk = os.read(child.stdout.fileno(), 65536)
            case.assertTrue(chunk, 'the program ended: %r' % shown[-200:])
            shown += chunk
        meanwhile()
        rest, err = child.communicate(keys, timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    case.assertNotIn(b'Sanitizer', err)
    return shown + rest, child.returncode
