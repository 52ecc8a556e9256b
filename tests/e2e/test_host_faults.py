"""Faults of the host, made by the tests' interposer (fault_support): reads and seeks of the
image, writes and creates of output files, making and entering directories, and the calls
whose results the program does not test (close, file and directory stamps, modes, extended
attributes).  Each case is one row: the fault, the exact console bytes, the status, and the
destination left behind, so that a file shown as written holds all its bytes, one that failed
holds what landed, and the run goes on exactly where it should.

The image IMG.IMG holds FIRST.TXT, BIG.BIN (70000 bytes: read in two runs, written in two
chunks of 64512 and 5488 bytes), SUB\\IN.TXT and the read-only LAST.TXT, in that order.  Its
reads are, in order: 0 the boot sector, 1 the FAT, 2 the root directory, 3 FIRST.TXT, 4 and 5
BIG.BIN, 6 the directory SUB, 7 IN.TXT, 8 LAST.TXT; it is never sought (its size comes from
the status its opening takes).  BAD.IMG is the same
image under a name that sorts first, for faults after which the run goes on with the next one.
"""

import errno
import os
import shutil
import tempfile
import unittest

import extract_support as X
import imagebuild as ib
from fault_support import run_with_fault, why_not_usable
from overwrite_support import dotted, heading, prologue, written
from qxrun import Case, message

MEDIA = 3
CRLF = b'\r\n'


def data(n, seed):
    return bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(n))


CONTENTS = {
    'FIRST.TXT': data(1000, 1),
    'BIG.BIN': data(70000, 2),
    'SUB/IN.TXT': data(300, 3),
    'LAST.TXT': data(500, 4),
}

FIRST = written('FIRST', 'TXT', 1000)
BIG = written('BIG', 'BIN', 70000)
SUB = heading('SUB\\') + written('IN', 'TXT', 300) + heading()
LAST = written('LAST', 'TXT', 500)


def walk(first=FIRST, big=BIG, sub=SUB, last=LAST):
    return heading() + first + big + sub + last


def start(name='IMG.IMG'):
    return prologue(name, MEDIA)


def destination(names=tuple(CONTENTS), changed=None):
    """The destination as X.snapshot shows it: the files named, with the contents given in
    changed ({'BIG.BIN': b''}) in place of the image's."""
    changed = changed or {}
    out = {}
    for name in names:
        body = changed.get(name, CONTENTS[name])
        out[name.encode()] = ('file', body)
        if '/' in name:
            out[name.split('/')[0].encode()] = ('dir',)
    return out


CLEAN = start() + walk()
ALL = destination()
ONE_CHUNK = 64512

# (case, fault, arguments, console, status, destination, faulted calls or None for any)
SINGLE = ['IMG.IMG', 'out/']
BOTH = ['*.IMG', 'out/', '/q']
CASES = [
    # Reads and seeks of the image.
    ('the boot area cannot be read: that image is refused, the next one is extracted',
     dict(call='read', name='BAD.IMG', errno=errno.EIO), BOTH,
     message(2, 'BAD.IMG') + CLEAN, 2, ALL, 1),
    ('the second read of a file fails: message (6) ends the run, the unfinished file is removed',
     dict(call='read', name='IMG.IMG', skip=4, errno=errno.EIO), SINGLE,
     start() + heading() + FIRST + dotted('BIG', 'BIN') + message(6), 6,
     destination(('FIRST.TXT',)), 1),
    ('a subdirectory cannot be read: message (6) before it is made',
     dict(call='read', name='IMG.IMG', skip=5, errno=errno.EIO), SINGLE,
     start() + heading() + FIRST + BIG + message(6), 6,
     destination(('FIRST.TXT', 'BIG.BIN')), 1),
    ('reads interrupted three times (EINTR) go through',
     dict(call='read', name='IMG.IMG', skip=3, errno=errno.EINTR, count=3), SINGLE,
     CLEAN, 0, ALL, 3),
    # The size probe is answered from the status that the opening takes, the first bytes (the
    # form's signature) are one read and the boot area (boot sector, FAT, root directory)
    # another, and clusters are read at their positions: no
    # seek is made, so a seek that would fail changes nothing.
    ('every seek would fail, the size probe\'s included: none is made',
     dict(call='lseek', name='IMG.IMG', errno=errno.EIO, count=0), SINGLE,
     CLEAN, 0, ALL, 0),
    # Writes of an output file: a failure is message (8) and the run goes on.
    ('nothing can be written (ENOSPC): message (8), the empty file stays, the run goes on',
     dict(call='write', name='BIG.BIN', errno=errno.ENOSPC), SINGLE,
     start() + walk(big=dotted('BIG', 'BIN') + message(8) + CRLF), 8,
     destination(changed={'BIG.BIN': b''}), 1),
    ('the second chunk fails (EIO): the first chunk stays, with its dots',
     dict(call='write', name='BIG.BIN', skip=1, errno=errno.EIO), SINGLE,
     start() + walk(big=dotted('BIG', 'BIN') + b'...' + message(8) + CRLF), 8,
     destination(changed={'BIG.BIN': CONTENTS['BIG.BIN'][:ONE_CHUNK]}), 1),
    ('writes interrupted three times (EINTR) are completed',
     dict(call='write', name='BIG.BIN', errno=errno.EINTR, count=3), SINGLE, CLEAN, 0, ALL, 3),
    ('every write moves 1000 bytes at most: each chunk is completed',
     dict(call='write', name='BIG.BIN', action='short', bytes=1000, count=0), SINGLE,
     CLEAN, 0, ALL, -(-ONE_CHUNK // 1000) + -(-(70000 - ONE_CHUNK) // 1000)),
    # Creating output files: one retry after closing the held files, then message (7).
    ('FIRST.TXT cannot be created (EACCES): tried twice, message (7), the run goes on',
     dict(call='create', name='FIRST.TXT', errno=errno.EACCES, count=0), SINGLE,
     start() + walk(first=dotted('FIRST', 'TXT') + message(7)), 7,
     destination(('BIG.BIN', 'SUB/IN.TXT', 'LAST.TXT')), 2),
    ('too many open files once (EMFILE): the retry after closing the held files succeeds',
     dict(call='create', name='BIG.BIN', errno=errno.EMFILE), SINGLE, CLEAN, 0, ALL, 1),
    # Making and entering directories: only entering is tested, with message (3).
    ('SUB cannot be made (ENOSPC): entering it fails, message (3) ends the run',
     dict(call='mkdir', name='SUB', errno=errno.ENOSPC), SINGLE,
     start() + heading() + FIRST + BIG + message(3), 3,
     destination(('FIRST.TXT', 'BIG.BIN')), 1),
    ('SUB cannot be entered (EACCES): message (3) ends the run',
     dict(call='open', name='SUB', errno=errno.EACCES), SINGLE,
     start() + heading() + FIRST + BIG + message(3), 3,
     {**destination(('FIRST.TXT', 'BIG.BIN')), b'SUB': ('dir',)}, 1),
    ('the destination cannot be made (EACCES): message (3), nothing is written',
     dict(call='mkdir', name='out', errno=errno.EACCES), SINGLE,
     start() + message(3), 3, None, 1),
    # Results the program does not test: the run is the same as without the fault.
    ('every close fails (EIO)', dict(call='close', errno=errno.EIO, count=0), SINGLE,
     CLEAN, 0, ALL, None),
    ('no file gets its stamp (EIO)', dict(call='futimens', errno=errno.EIO, count=0), SINGLE,
     CLEAN, 0, ALL, 4),
    ('the read-only mode cannot be set (EPERM)',
     dict(call='fchmod', errno=errno.EPERM, count=0), SINGLE, CLEAN, 0, ALL, 1),
    ('no extended attribute can be set (ENOTSUP)',
     dict(call='fsetxattr', errno=errno.ENOTSUP, count=0), SINGLE, CLEAN, 0, ALL, 1),
    ('/t: no directory stamp can be set (EIO)',
     dict(call='utimensat', errno=errno.EIO, count=0), SINGLE + ['/t'], CLEAN, 0, ALL, 2),
]


class HostFaults(Case):
    @classmethod
    def setUpClass(cls):
        reason = why_not_usable()
        if reason:
            raise unittest.SkipTest(reason)
        with tempfile.TemporaryDirectory(prefix='qxmcp-faults-') as scratch:
            entries = [ib.File('FIRST.TXT', CONTENTS['FIRST.TXT']),
                       ib.File('BIG.BIN', CONTENTS['BIG.BIN']),
                       ib.Dir('SUB'),
                       ib.File('SUB/IN.TXT', CONTENTS['SUB/IN.TXT']),
                       ib.File('LAST.TXT', CONTENTS['LAST.TXT'], attrs='+r')]
            cls.image = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=entries)

    def setUp(self):
        super().setUp()
        self.put('IMG.IMG', self.image)
        self.put('BAD.IMG', self.image)

    def check(self, fault, args, expected_out, expected_status, expected_tree, expected_met):
        out, status, met = run_with_fault(self, args, fault)
        self.assertEqual(out, expected_out)
        self.assertEqual(status, expected_status)
        if expected_met is None:
            self.assertTrue(met, 'the fault was never met')
        else:
            self.assertEqual(len(met), expected_met, met)
        if expected_tree is None:
            self.assertFalse(os.path.lexists(self.path('out')))
        else:
            self.assertEqual(X.snapshot(self.path('out')), expected_tree)

    def test_faults(self):
        for name, fault, args, out, status, tree, met in CASES:
            with self.subTest(name):
                shutil.rmtree(self.path('out'), ignore_errors=True)  # the last case's
                self.check(fault, args, out, status, tree, met)

    # The host's read may return fewer bytes than asked before the end of the file (a signal,
    # a network or FUSE file system); DOS's read of a file comes up short only at its end, so
    # the host layer reads on until it has them all.
    def test_a_short_read_before_the_end_is_completed(self):
        for name, skip in [('the boot area', 0), ('a run of file data', 2)]:
            with self.subTest(name):
                shutil.rmtree(self.path('out'), ignore_errors=True)  # the last case's
                self.check(dict(call='read', name='IMG.IMG', skip=skip, action='short',
                                bytes=1000), SINGLE, CLEAN, 0, ALL, 1)


if __name__ == '__main__':
    unittest.main()
