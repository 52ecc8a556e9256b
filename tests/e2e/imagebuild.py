"""Builds the floppy images that the end-to-end tests run the program on.

Real FAT tools make the file systems: mkfs.fat lays out each of the seven geometries
(checked against the fixed layout the program expects: one reserved sector, two FAT copies,
a fixed root directory) and mtools adds directories, files, attributes, labels and deleted
entries.  This module then does what those tools cannot: it wraps a raw image in the 162-byte
track header (leaving tracks out), builds the padded 640 KB layout, puts a 4096-byte leading
header in front, and pokes damage into FATs and directory entries.

Everything is deterministic: fixed serial numbers and labels, fixed file times (set on the
source files and kept by `mcopy -m`, or handed to `mmd` through SOURCE_DATE_EPOCH), TZ=UTC,
and a fixed mtools environment.  Raw images are handled as bytes; the file-based steps write
to a path given by the caller, normally inside a temporary directory.
"""

import atexit
import calendar
import os
import shutil
import subprocess
import tempfile
from typing import NamedTuple, Sequence


class Geometry(NamedTuple):
    media: int
    name: str
    tracks: int
    sector_size: int
    cluster_size: int
    sectors_per_track: int
    fat_sectors: int
    root_sectors: int
    raw_size: int
    heads: int

    @property
    def sectors_per_cluster(self):
        return self.cluster_size // self.sector_size

    @property
    def track_bytes(self):
        return self.sectors_per_track * self.sector_size

    @property
    def root_entries(self):
        return self.root_sectors * self.sector_size // 32

    @property
    def total_sectors(self):
        return self.raw_size // self.sector_size

    @property
    def fat_offset(self):
        return self.sector_size

    @property
    def root_offset(self):
        return (1 + 2 * self.fat_sectors) * self.sector_size

    @property
    def data_offset(self):
        return self.root_offset + self.root_sectors * self.sector_size

    @property
    def last_cluster(self):
        data_sectors = self.total_sectors - 1 - 2 * self.fat_sectors - self.root_sectors
        return data_sectors // self.sectors_per_cluster + 1

    def cluster_offset(self, cluster):
        return self.data_offset + (cluster - 2) * self.cluster_size


GEOMETRIES = {
    1: Geometry(1, '2HD8', 154, 1024, 1024, 8, 2, 6, 1261568, 2),
    2: Geometry(2, '2HD15', 160, 512, 512, 15, 7, 14, 1228800, 2),
    3: Geometry(3, '2HD144', 160, 512, 512, 18, 9, 14, 1474560, 2),
    4: Geometry(4, '2DD640', 160, 512, 1024, 8, 2, 7, 655360, 2),
    5: Geometry(5, '2DD720', 160, 512, 1024, 9, 3, 7, 737280, 2),
    6: Geometry(6, '2D320', 80, 512, 1024, 8, 1, 7, 327680, 2),
    7: Geometry(7, '2D360', 80, 512, 1024, 9, 2, 7, 368640, 2),
}

HEADER_SIZE = 162
TRACK_FLAGS = 161
LEADING_HEADER_SIZE = 4096
DEFAULT_SERIAL = 0x1A2B3C4D
# 1995-03-05 14:07:08, an even second (FAT keeps seconds halved).
DEFAULT_TIME = (1995, 3, 5, 14, 7, 8)

ATTR_READONLY = 0x01
ATTR_HIDDEN = 0x02
ATTR_SYSTEM = 0x04
ATTR_VOLUME = 0x08
ATTR_DIRECTORY = 0x10
ATTR_ARCHIVE = 0x20


class File(NamedTuple):
    """A file to copy into the image; name is a path inside it such as 'SUB/B.TXT'."""
    name: str
    data: bytes = b''
    mtime: tuple = DEFAULT_TIME
    attrs: str = ''          # mattrib flags, such as '+h +s' or '+r -a'


class Dir(NamedTuple):
    name: str
    mtime: tuple = DEFAULT_TIME
    attrs: str = ''


class Deleted(NamedTuple):
    """Deletes a file (mdel) or an empty directory (mrd) made by an earlier entry."""
    name: str
    directory: bool = False


class Label(NamedTuple):
    label: str


# ---------------------------------------------------------------------------------------
# Real tools

def _epoch(stamp):
    return calendar.timegm(tuple(stamp) + (0, 0, 0))


_MTOOLS_HOME = None


def _tool_env(stamp=DEFAULT_TIME, vfat=False):
    """A fixed environment for mkfs.fat and mtools: no user configuration, UTC, fixed clock."""
    global _MTOOLS_HOME
    if _MTOOLS_HOME is None:
        _MTOOLS_HOME = tempfile.mkdtemp(prefix='qxmcp-mtools-')
        atexit.register(shutil.rmtree, _MTOOLS_HOME, True)
        open(os.path.join(_MTOOLS_HOME, 'mtoolsrc'), 'w').close()
    env = {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin') + ':/usr/sbin:/sbin',
        'HOME': _MTOOLS_HOME,
        'MTOOLSRC': os.path.join(_MTOOLS_HOME, 'mtoolsrc'),
        'MTOOLS_SKIP_CHECK': '1',
        'LC_ALL': 'C',
        'TZ': 'UTC',
        'SOURCE_DATE_EPOCH': str(_epoch(stamp)),
    }
    if not vfat:
        env['MTOOLS_NO_VFAT'] = '1'
    return env


def _tool(args, stamp=DEFAULT_TIME, vfat=False):
    done = subprocess.run(args, env=_tool_env(stamp, vfat), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError('%s failed (%d): %s' % (' '.join(args), done.returncode,
                                                   done.stderr.decode(errors='replace')))
    return done.stdout


def _target(name):
    return '::' + name.replace('\\', '/')


def mkfs(path, media, label=None, serial=DEFAULT_SERIAL):
    """Makes an empty raw image of the media type's layout at path, and checks the layout."""
    g = GEOMETRIES[media]
    if os.path.exists(path):
        os.remove(path)
    args = ['mkfs.fat', '-C', '-a', '-F', '12', '-S', str(g.sector_size),
            '-s', str(g.sectors_per_cluster), '-f', '2', '-r', str(g.root_entries), '-R', '1',
            '-g', '%d/%d' % (g.heads, g.sectors_per_track),
            '--invariant', '-i', '%08X' % serial]
    if label is not None:
        args += ['-n', label]
    args += [path, str(g.raw_size // 1024)]
    _tool(args)
    check_layout(open(path, 'rb').read(), media)


def check_layout(raw, media):
    """Raises when the boot sector's parameters differ from the media type's fixed layout."""
    g = GEOMETRIES[media]
    def word(offset):
        return raw[offset] | raw[offset + 1] << 8
    found = {
        'size': len(raw), 'sector size': word(11), 'sectors per cluster': raw[13],
        'reserved': word(14), 'FATs': raw[16], 'root entries': word(17),
        'sectors': word(19), 'FAT sectors': word(22), 'sectors per track': word(24),
    }
    wanted = {
        'size': g.raw_size, 'sector size': g.sector_size,
        'sectors per cluster': g.sectors_per_cluster, 'reserved': 1, 'FATs': 2,
        'root entries': g.root_entries, 'sectors': g.total_sectors,
        'FAT sectors': g.fat_sectors, 'sectors per track': g.sectors_per_track,
    }
    if found != wanted:
        raise RuntimeError('mkfs.fat made another layout for media %d: %r, wanted %r'
                           % (media, found, wanted))


def add_dir(path, name, mtime=DEFAULT_TIME):
    _tool(['mmd', '-i', path, _target(name)], stamp=mtime)


def add_file(path, name, data=b'', mtime=DEFAULT_TIME, vfat=False):
    with tempfile.TemporaryDirectory(prefix='qxmcp-src-') as scratch:
        source = os.path.join(scratch, 'source')
        with open(source, 'wb') as f:
            f.write(data)
        os.utime(source, (_epoch(mtime), _epoch(mtime)))
        _tool(['mcopy', '-m', '-o', '-i', path, source, _target(name)], stamp=mtime, vfat=vfat)


def set_attrs(path, name, attrs):
    _tool(['mattrib', '-i', path] + attrs.split() + [_target(name)])


def delete(path, name, directory=False):
    _tool(['mrd' if directory else 'mdel', '-i', path, _target(name)])


def set_label(path, label):
    _tool(['mlabel', '-i', path, '::' + label])


def build_raw(path, media, label=None, serial=DEFAULT_SERIAL, entries=(), dos_entries=True):
    """Makes a raw image at path with the entries (File, Dir, Deleted, Label) added in order.

    With dos_entries the ten reserved bytes of every directory entry (offsets 12 to 21, where
    mtools keeps creation and access stamps and case flags) are cleared, as DOS leaves them.
    Returns the image bytes."""
    mkfs(path, media, label, serial)
    for entry in entries:
        if isinstance(entry, Dir):
            add_dir(path, entry.name, entry.mtime)
            if entry.attrs:
                set_attrs(path, entry.name, entry.attrs)
        elif isinstance(entry, File):
            add_file(path, entry.name, entry.data, entry.mtime)
            if entry.attrs:
                set_attrs(path, entry.name, entry.attrs)
        elif isinstance(entry, Deleted):
            delete(path, entry.name, entry.directory)
        elif isinstance(entry, Label):
            set_label(path, entry.label)
        else:
            raise TypeError(entry)
    raw = bytearray(open(path, 'rb').read())
    if dos_entries:
        for offset, _ in walk_entries(raw, media):
            raw[offset + 12:offset + 22] = bytes(10)
        write(path, raw)
    return bytes(raw)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    return path


# ---------------------------------------------------------------------------------------
# Image forms

def track_flags(media, absent=()):
    """The 161 flags of a complete image, with the tracks in absent marked 0."""
    g = GEOMETRIES[media]
    return [0 if t in absent or t >= g.tracks else 1 for t in range(TRACK_FLAGS)]


def headered(raw, media, absent=(), flags=None, header_media=None, store_all=False):
    """A QXM/QXN image: the header (media type, 161 track flags), then the stored tracks.

    Tracks are stored when their flag is 1 (or all of them with store_all); flags overrides
    the flags computed from absent, header_media the type byte written."""
    g = GEOMETRIES[media]
    if flags is None:
        flags = track_flags(media, absent)
    if len(flags) != TRACK_FLAGS:
        raise ValueError('161 track flags wanted')
    out = bytearray([media if header_media is None else header_media])
    out += bytes(flags)
    for t in range(g.tracks):
        if store_all or flags[t] == 1:
            out += raw[t * g.track_bytes:(t + 1) * g.track_bytes]
    return bytes(out)


def padded_640(raw640, header_media=5, absent=(), flags=None):
    """A 640 KB file system stored in 9-slot tracks behind the header (type 4 or 5):
    logical sector L in slot L + L // 8, the ninth slot of each track 512 bytes of 0xE5."""
    g = GEOMETRIES[4]
    if len(raw640) != g.raw_size:
        raise ValueError('a raw 640 KB image wanted')
    if flags is None:
        flags = track_flags(4, absent)
    out = bytearray([header_media]) + bytes(flags)
    for t in range(g.tracks):
        if flags[t] != 1:
            continue
        out += raw640[t * 4096:(t + 1) * 4096]
        out += b'\xE5' * 512
    return bytes(out)


def leading_header(raw, fill=0x5A):
    """A raw image behind a 4096-byte leading header whose content does not matter."""
    return bytes([fill]) * LEADING_HEADER_SIZE + bytes(raw)


def header_only(media, flags=None):
    """Just the 162-byte header: what a refused header needs."""
    if flags is None:
        flags = [1] * TRACK_FLAGS
    return bytes([media]) + bytes(flags)


# ---------------------------------------------------------------------------------------
# Reading and damaging a raw image

def fat_get(raw, media, cluster, copy=0):
    g = GEOMETRIES[media]
    base = g.fat_offset + copy * g.fat_sectors * g.sector_size
    at = base + cluster * 3 // 2
    word = raw[at] | raw[at + 1] << 8
    return (word >> 4) if cluster & 1 else (word & 0xFFF)


def fat_set(raw, media, cluster, value, copies=(0, 1)):
    """Sets a 12-bit FAT entry in place (raw is a bytearray), in each FAT copy named."""
    g = GEOMETRIES[media]
    for copy in copies:
        base = g.fat_offset + copy * g.fat_sectors * g.sector_size
        at = base + cluster * 3 // 2
        word = raw[at] | raw[at + 1] << 8
        if cluster & 1:
            word = (word & 0x000F) | (value & 0xFFF) << 4
        else:
            word = (word & 0xF000) | (value & 0xFFF)
        raw[at] = word & 0xFF
        raw[at + 1] = word >> 8


def chain(raw, media, start):
    """The clusters of a sound chain from start."""
    g = GEOMETRIES[media]
    out = []
    c = start
    while 2 <= c <= g.last_cluster and c not in out:
        out.append(c)
        c = fat_get(raw, media, c)
    return out


def first_cluster(data, offset=0):
    """The first cluster of the directory entry at offset in data (the entry's own 32 bytes,
    or a whole image with the entry's offset)."""
    return data[offset + 26] | data[offset + 27] << 8


def set_first_cluster(raw, offset, cluster):
    """Writes the first cluster of the directory entry at offset (raw is a bytearray)."""
    raw[offset + 26:offset + 28] = cluster.to_bytes(2, 'little')


def entries(buffer):
    """The whole 32-byte entries of a directory's bytes, up to the first end mark."""
    for at in range(0, len(buffer) - 31, 32):
        entry = buffer[at:at + 32]
        if entry[0] == 0:
            return
        yield entry


def directory_offsets(raw, media, cluster=0):
    """The file offsets of a directory's entries up to its end mark: the root's (cluster 0),
    or those of every cluster of the sound chain that begins at cluster."""
    g = GEOMETRIES[media]
    if cluster == 0:
        offsets = [g.root_offset + 32 * i for i in range(g.root_entries)]
    else:
        offsets = [g.cluster_offset(c) + 32 * i for c in chain(raw, media, cluster)
                   for i in range(g.cluster_size // 32)]
    for offset in offsets:
        if raw[offset] == 0:
            return
        yield offset


def entry_name(entry):
    """The 8.3 name of a 32-byte entry as text (deleted entries with '?' first)."""
    name = entry[0:8].rstrip(b' ')
    ext = entry[8:11].rstrip(b' ')
    if name[:1] == b'\xE5':
        name = b'?' + name[1:]
    elif name[:1] == b'\x05':
        name = b'\xE5' + name[1:]
    text = name.decode('cp932', errors='replace')
    return text + ('.' + ext.decode('cp932', errors='replace') if ext else '')


def walk_entries(raw, media, cluster=0, prefix='', deleted=False, _above=frozenset()):
    """Yields (offset, path) of every entry before an end mark, depth first, subdirectories
    included, long-name slots too; deleted entries appear with '?' as first character and
    are entered only with deleted (a deleted subdirectory whose first cluster is free reads
    as that one cluster). A first cluster below 2 names no directory, and a subdirectory met
    again on its own path is not entered twice, so that the walk of a damaged tree ends."""
    for offset in directory_offsets(raw, media, cluster):
        entry = raw[offset:offset + 32]
        name = entry_name(entry)
        yield offset, prefix + name
        is_dir = entry[11] & ATTR_DIRECTORY and entry[11] != 0x0F
        start = first_cluster(entry)
        if (is_dir and entry[0] != 0x2E and (deleted or entry[0] != 0xE5)
                and start >= 2 and start not in _above):
            yield from walk_entries(raw, media, start, prefix + name + '/', deleted,
                                    _above | {start})


def entry_offset(raw, media, path):
    """The file offset of the entry with the path ('SUB/B.TXT', '?ELETED.TXT')."""
    for offset, found in walk_entries(raw, media):
        if found.upper() == path.upper():
            return offset
    raise KeyError(path)


def first_cluster_of(raw, media, path):
    """The first cluster of the entry with the path."""
    return first_cluster(raw, entry_offset(raw, media, path))


def patch(raw, offset, data):
    raw[offset:offset + len(data)] = data


def dos_date(year, month, day):
    return (year - 1980) << 9 | month << 5 | day


def dos_time(hour, minute, second):
    return hour << 11 | minute << 5 | second // 2


def make_entry(name, ext=b'', attr=ATTR_ARCHIVE, stamp=DEFAULT_TIME, cluster=0, size=0,
               reserved=bytes(10), date=None, time=None):
    """A 32-byte directory entry; name and ext are bytes, padded with blanks."""
    if isinstance(name, str):
        name = name.encode('cp932')
    if isinstance(ext, str):
        ext = ext.encode('cp932')
    if date is None:
        date = dos_date(*stamp[:3])
    if time is None:
        time = dos_time(*stamp[3:])
    out = name.ljust(8, b' ')[:8] + ext.ljust(3, b' ')[:3] + bytes([attr]) + reserved
    out += time.to_bytes(2, 'little') + date.to_bytes(2, 'little')
    out += cluster.to_bytes(2, 'little') + size.to_bytes(4, 'little')
    assert len(out) == 32
    return out


def put_root_entry(raw, media, index, entry):
    g = GEOMETRIES[media]
    patch(raw, g.root_offset + 32 * index, entry)


def nest_directories(raw, media, root_index, names):
    """Lays directories one inside the other from the root's entry `root_index` on: names[i]
    in cluster 2 + i, each cluster holding ".", ".." and the next directory (entries 0 to 2).
    Returns the offsets of the clusters; entry 2 of the deepest and entry 3 of every one are
    left to the caller."""
    g = GEOMETRIES[media]

    def directory(name, cluster):
        return make_entry(name, attr=ATTR_DIRECTORY, cluster=cluster)

    put_root_entry(raw, media, root_index, directory(names[0], 2))
    offsets = []
    for level in range(len(names)):
        cluster = 2 + level
        off = g.cluster_offset(cluster)
        raw[off:off + g.cluster_size] = bytes(g.cluster_size)
        raw[off:off + 32] = directory(b'.', cluster)
        raw[off + 32:off + 64] = directory(b'..', 0 if level == 0 else cluster - 1)
        if level + 1 < len(names):
            raw[off + 64:off + 96] = directory(names[level + 1], cluster + 1)
        fat_set(raw, media, cluster, 0xFFF)
        offsets.append(off)
    return offsets


def missing_tools():
    """The names of the tools this module needs that are not installed."""
    return [tool for tool in ('mkfs.fat', 'mcopy', 'mmd', 'mattrib', 'mdel', 'mlabel')
            if shutil.which(tool, path=_tool_env()['PATH']) is None]
