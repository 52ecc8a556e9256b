"""What the extraction tests share: a reader of raw FAT12 images that works out what an
extraction of a sound image prints and leaves behind, snapshots of directory trees, mcopy as
the second opinion on file contents, and small helpers for stamps and extended attributes.

The reader follows the image's own bytes: directory entries up to the first end mark, the
chains of the first FAT copy, the file data as the copy writes it (every cluster of the chain in
full but the last, which gives what the size leaves for it).  The console text is built from the
fixed formats of an extraction: an empty line and a heading per directory, one line per written
file made of the dotted name and one progress dot per 21504 bytes of each write, and after each
subdirectory an empty line and the heading of its parent once more.
"""

import calendar
import errno
import os
import subprocess
import tempfile

import expect
import imagebuild as ib
from qxrun import dos

CRLF = b'\r\n'
WRITE_CHUNK = 64512
DOT_BYTES = 21504
# 640 KiB of emulated memory, less 1024 bytes kept free, in whole units of 1024.
WORK_BUFFER = 655360 - 1024
MEDIA_PADDED = 0x0C


# ---------------------------------------------------------------------------------------
# Reading a raw image

def word(data, at):
    return data[at] | data[at + 1] << 8


def entry_size(entry):
    return int.from_bytes(entry[28:32], 'little')


def padded_parts(entry):
    """The name field (first byte mapped: 0xE5 shows '?', 0x05 gives 0xE5) and the extension
    field, each ending early at a NUL byte."""
    name = entry[0:8].split(b'\0', 1)[0]
    if name[:1] == b'\xE5':
        name = b'?' + name[1:]
    elif name[:1] == b'\x05':
        name = b'\xE5' + name[1:]
    ext = entry[8:11].split(b'\0', 1)[0]
    return name, ext


def full_name(entry):
    name, ext = padded_parts(entry)
    out = name.rstrip(b' ')
    if ext != b'   ':
        out = (out + b'.' + ext).rstrip(b' ')
    return out


def dotted_name(entry, directory=False):
    """The name as the extraction prints it: both fields padded, a dot between, a blank."""
    name, ext = padded_parts(entry)
    return name + b'.' + ext + b' ' + (b'<DIR> ' if directory else b'')


def heading(path=b''):
    """An empty line and the heading of the directory with that path (bytes, '' for root)."""
    return CRLF + dos('ディレクトリは \\') + path + CRLF + CRLF


def dots(size, work_buffer=WORK_BUFFER):
    """The progress dots of a file of that many bytes: the data leaves the work buffer in
    pieces of its size, and each piece is written in chunks of 64512 bytes."""
    out = 0
    left = size
    while left > 0:
        piece = min(left, work_buffer)
        left -= piece
        while piece > 0:
            chunk = min(piece, WRITE_CHUNK)
            out += -(-chunk // DOT_BYTES)
            piece -= chunk
    return b'.' * out


class Volume:
    """A raw image of one media type, read through its first FAT copy."""

    def __init__(self, raw, media):
        self.raw = bytes(raw)
        self.media = media
        self.g = ib.GEOMETRIES[media]

    def fat(self, cluster):
        return ib.fat_get(self.raw, self.media, cluster)

    def cluster(self, n):
        at = self.g.cluster_offset(n)
        return self.raw[at:at + self.g.cluster_size]

    def chain(self, start):
        """The clusters of a sound chain: up to a link of 0 or an end mark."""
        out = [start]
        while True:
            link = self.fat(out[-1])
            if link == 0 or link >= 0xFF0:
                return out
            if not 2 <= link <= self.g.last_cluster or link in out:
                raise ValueError('not a sound chain from %d' % start)
            out.append(link)

    def root(self):
        at = self.g.root_offset
        return self.raw[at:at + 32 * self.g.root_entries]

    def directory(self, start):
        return b''.join(self.cluster(c) for c in self.chain(start))

    def file_data(self, entry):
        size = entry_size(entry)
        if size == 0:
            return b''
        clusters = self.chain(ib.first_cluster(entry))
        data = b''.join(self.cluster(c) for c in clusters)
        keep = (size - 1) % self.g.cluster_size + 1
        return data[:len(data) - self.g.cluster_size + keep]

    def used_clusters(self):
        return {c for c in range(2, self.g.last_cluster + 1) if self.fat(c) != 0}

    def entry(self, path):
        at = ib.entry_offset(self.raw, self.media, path)
        return self.raw[at:at + 32]


class Extraction:
    """What an extraction of a sound image prints (after the volume lines) and leaves: files
    (relative host path -> bytes) and directories (relative host paths)."""

    def __init__(self, volume, select=None, subdirectories=True):
        self.volume = volume
        self.select = select
        self.subdirectories = subdirectories
        self.out = bytearray()
        self.files = {}
        self.dirs = set()
        self._walk(volume.root(), b'', b'')

    def _walk(self, buffer, path, where):
        self.out += heading(path)
        for entry in ib.entries(buffer):
            if entry[0] in (0xE5, 0x2E):
                continue
            attr = entry[11]
            name = full_name(entry)
            if attr & (ib.ATTR_VOLUME | ib.ATTR_DIRECTORY):
                if attr & ib.ATTR_VOLUME or not attr & ib.ATTR_DIRECTORY:
                    continue
                inner = where + name + b'/' if self.subdirectories else where
                if self.subdirectories:
                    self.dirs.add(inner.rstrip(b'/'))
                self._walk(self.volume.directory(ib.first_cluster(entry)), path + name + b'\\',
                           inner)
                self.out += heading(path)
                continue
            if self.select is not None and not self.select(name):
                continue
            data = self.volume.file_data(entry)
            self.out += dotted_name(entry) + dots(len(data)) + CRLF
            self.files[where + name] = data

    def tree(self):
        """The destination as snapshot() shows it."""
        out = {d: ('dir',) for d in self.dirs}
        out.update({f: ('file', data) for f, data in self.files.items()})
        return out


def console(image_name, media_shown, marks, label, serial, walk_output):
    """All that an extraction run prints: track map, volume lines, then the walk."""
    return (expect.track_map(media_shown, marks) + expect.volume(image_name, label, serial)
            + bytes(walk_output))


def marks_for(tracks, absent=()):
    return ''.join('.' if t in absent else 'O' for t in range(tracks))


def free_tracks(volume):
    """Tracks of the data area that hold no sector of a used cluster, in the file system's
    own layout (8 sectors a track for the padded 640 KB form)."""
    g = volume.g
    used = volume.used_clusters()
    spc = g.sectors_per_cluster
    first_data = g.data_offset // g.sector_size
    out = []
    for t in range(g.tracks):
        sectors = range(t * g.sectors_per_track, (t + 1) * g.sectors_per_track)
        if sectors[0] < first_data:
            continue
        clusters = {(s - first_data) // spc + 2 for s in sectors}
        if not clusters & used:
            out.append(t)
    return out


def track_of_cluster(volume, cluster):
    g = volume.g
    sector = g.data_offset // g.sector_size + (cluster - 2) * g.sectors_per_cluster
    return sector // g.sectors_per_track


# ---------------------------------------------------------------------------------------
# Trees on the host

def snapshot(root):
    """Every entry below root: relative path (bytes, '/' between levels) -> ('dir',),
    ('file', contents) or ('link', target).  Links are not followed."""
    root = os.fsencode(root)
    out = {}
    for here, dirs, files in os.walk(root, followlinks=False):
        rel = os.path.relpath(here, root)
        rel = b'' if rel == b'.' else rel + b'/'
        for name in dirs + files:
            full = os.path.join(here, name)
            if os.path.islink(full):
                out[rel + name] = ('link', os.readlink(full))
            elif os.path.isdir(full):
                out[rel + name] = ('dir',)
            else:
                with open(full, 'rb') as f:
                    out[rel + name] = ('file', f.read())
    return out


def mcopy_tree(image_path):
    """What `mcopy -s -n -m` extracts from the raw image, as a snapshot."""
    with tempfile.TemporaryDirectory(prefix='qxmcp-mcopy-') as scratch:
        done = subprocess.run(['mcopy', '-s', '-n', '-m', '-i', image_path, '::/', scratch],
                              env=ib._tool_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise RuntimeError('mcopy failed: %s' % done.stderr.decode(errors='replace'))
        return snapshot(scratch)


# ---------------------------------------------------------------------------------------
# Stamps and attributes

XATTR = 'user.DOSATTRIB'


def epoch(stamp):
    return calendar.timegm(tuple(stamp) + (0, 0, 0))


def dos_attribute(path):
    """The user.DOSATTRIB text of path (bytes), or None when it has none.  Links are not
    followed."""
    try:
        return os.getxattr(path, XATTR, follow_symlinks=False)
    except OSError as e:
        if e.errno in (errno.ENODATA, getattr(errno, 'ENOATTR', errno.ENODATA)):
            return None
        raise


def xattrs_supported(directory):
    probe = os.path.join(directory, '.xattr-probe')
    open(probe, 'wb').close()
    try:
        os.setxattr(probe, XATTR, b'0x20')
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


def write_bits(path):
    return os.lstat(path).st_mode & 0o222


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def rename_entry(raw, offset, name, ext=None):
    """Writes a new name field (and extension field) into the entry at offset."""
    name = name if isinstance(name, bytes) else name.encode('cp932')
    ib.patch(raw, offset, name.ljust(8, b' ')[:8])
    if ext is not None:
        ext = ext if isinstance(ext, bytes) else ext.encode('cp932')
        ib.patch(raw, offset + 8, ext.ljust(3, b' ')[:3])


def set_stamp(raw, offset, date, time):
    """Writes raw FAT date and time words into the entry at offset."""
    ib.patch(raw, offset + 22, time.to_bytes(2, 'little') + date.to_bytes(2, 'little'))
