"""What an extraction that recovers deleted entries is expected to print and leave, for the
undelete tests: the walk's console lines (headings, dotted names, progress dots), the
first-character prompt and its echoes, the files found in a destination, images with hand-made
deleted entries, and The Sleuth Kit's reading of a deleted file as a second opinion on its bytes.

Every expected byte comes from the fixed formats and the images' own contents; nothing here asks
the program under test.
"""

import os
import re
import subprocess

import expect
import imagebuild as ib
from qxrun import dos, line

LARGEST_IO = 64512
BYTES_PER_DOT = 21504

PROMPT = dos('先頭の 1文字を入力してください. ')
CANCELED = b'Canceled\r\n'
RUBOUT = b'\b \b'
YES_NO_ALL = dos('[Yes/No/All(yes)] ')
KEPT = line('ファイルが存在')
CRLF = b'\r\n'


def sj(text):
    """Shift-JIS bytes of a text; bytes pass unchanged."""
    return text if isinstance(text, bytes) else text.encode('cp932')


def prologue(image_name, media=7, absent=(), label=None, serial=ib.DEFAULT_SERIAL):
    """The track map and the volume lines every loaded image prints first."""
    g = ib.GEOMETRIES[media]
    marks = ''.join('.' if t in absent else 'O' for t in range(g.tracks))
    return expect.track_map(media, marks) + expect.volume(image_name, label, serial)


def heading(path=''):
    """The line end and heading the walk prints for a directory it works in (path ends in a
    backslash for a subdirectory, and is empty for the root)."""
    return CRLF + dos('ディレクトリは \\') + sj(path) + dos('\n\n')


def dotted(name, ext='', directory=False):
    """The padded name, a dot, the padded extension and a blank; '<DIR> ' for a directory."""
    out = sj(name).ljust(8, b' ') + b'.' + sj(ext).ljust(3, b' ') + b' '
    return out + (b'<DIR> ' if directory else b'')


def dots(size):
    """The progress dots of a file of size bytes in consecutive clusters that fits into the work
    buffer: written in chunks of 64512 bytes, one dot per started 21504 bytes of each."""
    count = 0
    while size > 0:
        chunk = min(size, LARGEST_IO)
        count += -(-chunk // BYTES_PER_DOT)
        size -= chunk
    return b'.' * count


def written(name, ext, size):
    """The console line of a file that is written under a name not yet in the destination."""
    return dotted(name, ext) + dots(size) + CRLF


def asked(name, ext='', directory=False):
    """The dotted name of a deleted entry ('?' first) and the first-character prompt."""
    return dotted(name, ext, directory) + PROMPT


def tree(top):
    """Every file below top as {relative path bytes: contents}, directories as {path: None}."""
    found = {}
    top = os.fsencode(top)
    if not os.path.isdir(top):
        return found
    for here, dirs, files in os.walk(top):
        rel = os.path.relpath(here, top)
        prefix = b'' if rel == b'.' else rel + b'/'
        for d in dirs:
            found[prefix + d] = None
        for f in files:
            with open(os.path.join(here, f), 'rb') as fh:
                found[prefix + f] = fh.read()
    return found


def data(size, seed):
    """size bytes that differ from file to file and from cluster to cluster."""
    block = bytes((seed * 37 + i * 11 + (i >> 9)) & 0xFF for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


def cluster_bytes(raw, media, first, size):
    """size bytes from the consecutive clusters that begin at first: what recovery yields."""
    offset = ib.GEOMETRIES[media].cluster_offset(first)
    return bytes(raw[offset:offset + size])


def put_entry(raw, media, entry):
    """Puts an entry into the first unused root slot (first byte 0), so that the scan sees it."""
    g = ib.GEOMETRIES[media]
    for index in range(g.root_entries):
        if raw[g.root_offset + 32 * index] == 0:
            ib.put_root_entry(raw, media, index, entry)
            return index
    raise ValueError('root directory full')


def deleted_entry(name, ext, cluster, size, attr=ib.ATTR_ARCHIVE):
    """A deleted entry: 0xE5 in place of the first byte of name."""
    return b'\xE5' + ib.make_entry(sj(name), ext, attr=attr, cluster=cluster, size=size)[1:]


def sleuthkit_deleted(image):
    """{name as fls prints it: inode} of every deleted file that fls finds."""
    out = subprocess.run(['fls', '-r', '-d', '-p', image], stdout=subprocess.PIPE, check=True,
                         env={'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C',
                              'TZ': 'UTC'}).stdout
    found = {}
    for entry in out.splitlines():
        m = re.match(rb'^\S+ \* (\d+)(?:\(realloc\))?:\t(.*)$', entry)
        if m:
            found[m.group(2).decode('utf-8', 'replace')] = int(m.group(1))
    return found


def sleuthkit_bytes(image, inode):
    return subprocess.run(['icat', image, str(inode)], stdout=subprocess.PIPE, check=True).stdout
