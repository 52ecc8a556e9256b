"""The limits of an extraction: a destination disk that fills up (a small tmpfs, or a file
size limit), the memory the work buffer is cut from, the question before the next image
after an error, and the forms a destination can take (trailing separators, missing levels,
drives that do not exist, mapped drives), with the working directory put back between
images."""

import os
import tempfile
import unittest

import imagebuild as ib
from overwrite_support import (KEPT, NEWEST, copy_writes, dotted, dots_for, heading, place_file, prologue,
                               epoch, put_existing, run_on_tmpfs, run_with_file_limit, tmpfs_usable,
                               tree, work_buffer, written)
from qxrun import Case, continue_question, dos, message

STAMP = ib.DEFAULT_TIME
PAGE = 4096   # the block size of a tmpfs, and so the destination's cluster size there


def data(n, seed=0):
    return bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(n))


def after_failures(writes, room):
    """What a destination with room bytes left makes of these writes, each written in chunks
    of at most 64512 bytes: (the dots, the number of failing chunks, the bytes that landed).
    A chunk that does not fit writes what fits and fails; later chunks of the same write
    are dropped, later writes are tried again."""
    dots, failures, landed = b'', 0, 0
    for n in writes:
        offset = 0
        while offset < n:
            chunk = min(n - offset, 64512)
            fits = min(chunk, room - landed)
            dots += dots_for([fits]) if fits else b''
            landed += fits
            if fits < chunk:
                failures += 1
                break
            offset += chunk
    return dots, failures, landed


class FullDisk(Case):
    """A tmpfs of 64 KiB (16 pages) as destination where one can be mounted, and a file size
    limit anywhere.  FIRST takes one page; BIG needs 18 pages, 15 are left."""

    SIZES = {'FIRST.TXT': 1000, 'BIG.DAT': 70000, 'EMPTY.TXT': 0, 'LAST.TXT': 1000}
    MEDIA = 5     # 2DD 720 KB: clusters of 1024 bytes

    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix='qxmcp-limits-')
        cls.tmpfs = tmpfs_usable(cls._scratch.name)
        cls.contents = {name: data(size, n) for n, (name, size) in enumerate(cls.SIZES.items())}
        cls.image = ib.build_raw(os.path.join(cls._scratch.name, 'i'), cls.MEDIA, entries=[
            ib.File(name, body, STAMP) for name, body in cls.contents.items()])

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def line_of(self, name, writes_room=None, buffer_size=None):
        """A file's line; with writes_room the room left before it, for files whose writes
        may fail: then also the bytes of it that land."""
        base, ext = name.split('.')
        size = self.SIZES[name]
        if writes_room is None:
            return written(base, ext, size, 1024, buffer_size), size
        chain = list(range(2, 2 + max(1, -(-size // 1024))))
        writes = copy_writes(chain, size, 1024, buffer_size)
        dots, failures, landed = after_failures(writes, writes_room)
        return dotted(base, ext) + dots + message(8) * failures + b'\r\n', landed

    def check_write_failures(self, out, status, files, buffer_size, per_file_limit):
        """FIRST fits; BIG fails part-way (message (8) at each failing write, the part that
        landed kept); EMPTY is made; LAST fails on a full disk and fits under a file limit."""
        expected = prologue('IMG.IMG', self.MEDIA) + heading()
        room = 15 * PAGE
        first, _ = self.line_of('FIRST.TXT')
        big, landed = self.line_of('BIG.DAT', room, buffer_size)
        empty, _ = self.line_of('EMPTY.TXT')
        if per_file_limit:
            last, last_landed = self.line_of('LAST.TXT', buffer_size=buffer_size)
        else:
            last, last_landed = self.line_of('LAST.TXT', 0, buffer_size)
        self.assertEqual(out, expected + first + big + empty + last)
        self.assertEqual(status, 8)
        self.assertEqual(landed, room)
        self.assertEqual(files, {'FIRST.TXT': self.contents['FIRST.TXT'],
                                 'BIG.DAT': self.contents['BIG.DAT'][:landed],
                                 'EMPTY.TXT': b'',
                                 'LAST.TXT': self.contents['LAST.TXT'][:last_landed]})

    def test_writes_fail_on_a_full_tmpfs(self):
        if not self.tmpfs:
            self.skipTest('no tmpfs in a private mount namespace here; see the file limit test')
        self.put('IMG.IMG', self.image)
        cases = [
            ('a buffer of 4096 bytes: three failing writes', 5120, 4096),
            ('the whole file in one write: one failing chunk', None, work_buffer()),
        ]
        for n, (name, memory, buffer_size) in enumerate(cases):
            with self.subTest(name):
                env = {'QXMCP_DOS_MEMORY': str(memory)} if memory else None
                mount = 'disk%d' % n
                out, status, files = run_on_tmpfs(self, ['IMG', mount + '/', '/f'], 64 * 1024,
                                                  mount, env=env)
                self.check_write_failures(out, status, files, buffer_size, False)

    def test_a_file_cut_short_is_replaced_by_a_later_update(self):
        """BIG.DAT and LAST.TXT, cut short on the full tmpfs, are kept with the oldest DOS
        stamp, 1980-01-01 00:00:00; the usual run again with /u, with room, replaces them
        and keeps the whole files."""
        if not self.tmpfs:
            self.skipTest('no tmpfs in a private mount namespace here')
        self.put('IMG.IMG', self.image)
        _, status, files = run_on_tmpfs(self, ['IMG', 'disk/', '/f'], 64 * 1024, 'disk')
        self.assertEqual(status, 8)
        kept = self.path('disk.saved')
        stamps = {name: os.stat(os.path.join(kept, name)).st_mtime for name in files}
        self.assertEqual(stamps, {'FIRST.TXT': epoch(STAMP), 'BIG.DAT': epoch((1980, 1, 1, 0, 0, 0)),
                                  'EMPTY.TXT': epoch(STAMP), 'LAST.TXT': epoch((1980, 1, 1, 0, 0, 0))})
        out, status = self.run_qx(['IMG', 'disk.saved/', '/u'])
        self.assertEqual(out, prologue('IMG.IMG', self.MEDIA) + heading() + dotted('FIRST', 'TXT') + NEWEST
                         + self.line_of('BIG.DAT')[0] + dotted('EMPTY', 'TXT') + NEWEST
                         + self.line_of('LAST.TXT')[0])
        self.assertEqual(status, 0)
        self.assertEqual(tree(kept), self.contents)

    def test_writes_fail_past_a_file_size_limit(self):
        self.put('IMG.IMG', self.image)
        out, status = run_with_file_limit(self, ['IMG', 'out/'], 15 * PAGE,
                                          env={'QXMCP_DOS_MEMORY': '5120'})
        self.check_write_failures(out, status, tree(self.path('out')), 4096, True)

    def test_free_space_is_checked_before_writing(self):
        if not self.tmpfs:
            self.skipTest('no tmpfs in a private mount namespace here')
        self.put('IMG.IMG', self.image)
        out, status, files = run_on_tmpfs(self, ['IMG', 'disk/'], 64 * 1024, 'disk')
        expected = (prologue('IMG.IMG', self.MEDIA) + heading() + self.line_of('FIRST.TXT')[0]
                    + dotted('BIG', 'DAT') + message(8) + self.line_of('EMPTY.TXT')[0]
                    + self.line_of('LAST.TXT')[0])
        self.assertEqual(out, expected)
        self.assertEqual(status, 8)
        self.assertEqual(files, {name: self.contents[name]
                                 for name in ('FIRST.TXT', 'EMPTY.TXT', 'LAST.TXT')})

    def test_free_space_of_the_directory_being_written(self):
        # The destination lies on the big disk, its subdirectory SUB on a small tmpfs: the
        # test before writing SUB's file asks where that file goes.
        if not self.tmpfs:
            self.skipTest('no tmpfs in a private mount namespace here')
        raw = ib.build_raw(self.path('i'), self.MEDIA, entries=[
            ib.File('ROOT.TXT', self.contents['FIRST.TXT'], STAMP), ib.Dir('SUB', STAMP),
            ib.File('SUB/BIG.DAT', self.contents['BIG.DAT'], STAMP)])
        self.put('IMG.IMG', raw)
        os.makedirs(self.path('out'))
        out, status, files = run_on_tmpfs(self, ['IMG', 'out/'], 64 * 1024, 'out/SUB')
        expected = (prologue('IMG.IMG', self.MEDIA) + heading() + written('ROOT', 'TXT', 1000, 1024)
                    + heading('SUB\\') + dotted('BIG', 'DAT') + message(8) + heading())
        self.assertEqual(out, expected)
        self.assertEqual(status, 8)
        self.assertEqual(files, {})
        with open(self.path('out', 'ROOT.TXT'), 'rb') as f:
            self.assertEqual(f.read(), self.contents['FIRST.TXT'])

    def test_free_space_test_before_writing(self):
        """A tmpfs of 16 pages: a file of exactly 16 pages passes, one byte more does not; a
        file that is overwritten lends its own pages to the test; a file that is kept needs no
        room; and a free count past 16 bits is counted whole."""
        if not self.tmpfs:
            self.skipTest('no tmpfs in a private mount namespace here')
        small = 16 * PAGE
        full = {'PAD.BIN': 8 * PAGE, 'README.DAT': 8 * PAGE}
        cases = [
            ('exactly the free space', small, 16 * PAGE, {}, '/o', 'write'),
            ('one byte more', small, 16 * PAGE + 1, {}, '/o', 'full'),
            # The test credits the pages of the file overwritten, but its copy is written
            # beside it until it is whole: it does not fit, and the old file stays.
            ('no page free: the 8 pages of the file overwritten pass the test, the copy does not fit',
             small, 8 * PAGE, full, '/o', 'cut, old kept'),
            ('no page free: 8 pages and a byte do not', small, 8 * PAGE + 1, full, '/o', 'full'),
            ('no page free: a file kept asks for no room', small, 16 * PAGE, full, '/n', 'kept'),
            ('no page free: a numbered copy is a new file, with no credit', small, 8 * PAGE,
             full, '/r', 'full, renamed'),
            # An empty file is credited with one cluster though it holds none: the test
            # passes and the write fails after the one free page; the empty file stays.
            ('one page free: an empty file overwritten lends one', small, 2 * PAGE,
             {'PAD.BIN': 15 * PAGE, 'README.DAT': 0}, '/o', 'partial, old kept'),
            # A new file cut short by a full disk keeps what was written.
            ('without the test, two pages free: a new file keeps what was written', small, 3 * PAGE,
             {'PAD.BIN': 14 * PAGE}, '/of', 'new, partial'),
            ('65537 pages free: 3 pages fit', (65536 + 1) * PAGE, 3 * PAGE, {}, '/o', 'write'),
        ]
        for n, (name, tmpfs_size, size, seed, option, result) in enumerate(cases):
            with self.subTest(name):
                body = data(size, 3)
                raw = ib.build_raw(self.path('i%d' % n), 3, entries=[
                    ib.File('README.DAT', body, STAMP)])
                self.put('IMG%d.IMG' % n, raw)
                seed_dir = self.path('d%d.seed' % n)
                for seed_name, seed_size in seed.items():
                    put_existing(seed_dir, seed_name, b'\x01' * seed_size, STAMP)
                out, status, files, err = run_on_tmpfs(self, ['IMG%d' % n, 'd%d/' % n, option],
                                                       tmpfs_size, 'd%d' % n, stderr=True)
                expected_files = {k: b'\x01' * v for k, v in seed.items()}
                tail, expected_status = {
                    'write': (written('README', 'DAT', size), 0),
                    'full': (dotted('README', 'DAT') + message(8), 8),
                    'full, renamed': (dotted('README', 'DAT') + dos('(.000) ') + message(8), 8),
                    'kept': (dotted('README', 'DAT') + KEPT, 0),
                    'partial': (dotted('README', 'DAT') + b'.' + message(8) + b'\r\n', 8),
                    'new, partial': (dotted('README', 'DAT') + b'.' + message(8) + b'\r\n', 8),
                    'partial, old kept': (dotted('README', 'DAT') + b'.' + message(8) + b'\r\n', 8),
                    'cut, old kept': (dotted('README', 'DAT') + message(8) + b'\r\n', 8),
                }[result]
                if result == 'write':
                    expected_files['README.DAT'] = body
                elif result == 'partial':
                    expected_files['README.DAT'] = body[:PAGE]
                elif result == 'new, partial':
                    expected_files['README.DAT'] = body[:2 * PAGE]
                self.assertEqual(out, prologue('IMG%d.IMG' % n) + heading() + tail)
                self.assertEqual(status, expected_status)
                self.assertEqual(files, expected_files)
                # The disk test names the file it was for: a numbered copy by its number.
                tested = {'full': 'README.DAT', 'full, renamed': 'README.000'}.get(result)
                if tested:
                    self.assertEqual(err, b'qxmcp: %s/d%d/%s: No room for the file on the disk\n'
                                     % (os.path.realpath(self.dir).encode(), n, tested.encode()))


class Memory(Case):
    """The work buffer is the largest free block less 1024 bytes, in whole units of 1024; a
    file's clusters are read in runs and written whenever the next cluster would not fit."""

    MEDIA = 3    # clusters of 512 bytes

    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix='qxmcp-memory-')
        path = os.path.join(cls._scratch.name, 'i')
        cls.one, cls.big, cls.frag = data(10240, 1), data(700000, 2), data(9000, 3)
        raw = bytearray(ib.build_raw(path, cls.MEDIA, entries=[
            ib.File('ONE.DAT', cls.one, STAMP), ib.File('BIG.DAT', cls.big, STAMP)]))
        cls.chains = {name: ib.chain(raw, cls.MEDIA, cluster) for name, cluster in (
            ('ONE.DAT', cls.start(raw, 'ONE.DAT')), ('BIG.DAT', cls.start(raw, 'BIG.DAT')))}
        # A file in three pieces, laid out by hand past what mcopy used.
        end = max(cls.chains['BIG.DAT'])
        frag = list(range(end + 10, end + 16)) + list(range(end + 20, end + 24)) \
            + list(range(end + 30, end + 38))
        place_file(raw, cls.MEDIA, 2, 'FRAG', 'DAT', cls.frag, frag)
        cls.chains['FRAG.DAT'] = frag
        cls.image = bytes(raw)

    @staticmethod
    def start(raw, name):
        return ib.first_cluster_of(raw, 3, name)

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def expected(self, buffer_size):
        out = prologue('IMG.IMG') + heading()
        for name, body in (('ONE.DAT', self.one), ('BIG.DAT', self.big), ('FRAG.DAT', self.frag)):
            writes = copy_writes(self.chains[name], len(body), 512, buffer_size)
            out += dotted(*name.split('.')) + dots_for(writes) + b'\r\n'
        return out

    def test_buffer_sizes(self):
        self.put('IMG.IMG', self.image)
        self.assertGreater(len(self.chains['BIG.DAT']), 1300)
        cases = [
            ('2048 bytes: a buffer of 1024', 2048, 1024),
            ('4596 bytes: 3572 rounded down to 3072', 4596, 3072),
            ('5120 bytes: a buffer of 4096', 5120, 4096),
            ('40000 bytes: writes of more than one dot', 40000, 38912),
            ('the default 640 KiB', None, work_buffer()),
        ]
        for n, (name, memory, buffer_size) in enumerate(cases):
            with self.subTest(name):
                env = {'QXMCP_DOS_MEMORY': str(memory)} if memory else None
                self.assertRun(['IMG', 'o%d/' % n], self.expected(buffer_size), 0, env=env)
                self.assertEqual(tree(self.path('o%d' % n)),
                                 {'ONE.DAT': self.one, 'BIG.DAT': self.big, 'FRAG.DAT': self.frag})

    def test_too_little_memory_stops_extraction_only(self):
        self.put('IMG.IMG', self.image)
        self.assertRun(['IMG', 'out/'], prologue('IMG.IMG') + message(10), 10,
                       env={'QXMCP_DOS_MEMORY': '2047'})
        self.assertFalse(os.path.exists(self.path('out')), 'the destination was made')
        listing, status = self.run_qx(['IMG'])
        self.assertEqual(status, 0)
        self.assertRun(['IMG'], listing, 0, env={'QXMCP_DOS_MEMORY': '2047'})
        self.assertRun(['IMG', '/s'], self.run_qx(['IMG', '/s'])[0], 0,
                       env={'QXMCP_DOS_MEMORY': '2047'})


class ContinueQuestion(Case):
    """After an error, the question before the next image of an extraction run."""

    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix='qxmcp-continue-')
        cls.good = ib.build_raw(os.path.join(cls._scratch.name, 'i'), 3, entries=[
            ib.File('README.TXT', b'R' * 1234, STAMP), ib.File('X.TXT', b'x' * 10, STAMP)])

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def extracted(self, image):
        return (prologue(image) + heading() + written('README', 'TXT', 1234)
                + written('X', 'TXT', 10))

    def test_after_a_rejected_image(self):
        self.put('A.QXM', b'tiny')        # too short for a header: message (2)
        self.put('B.QXM', self.good)
        rejected = message(2, 'A.QXM')
        both = {'README.TXT': b'R' * 1234, 'X.TXT': b'x' * 10}
        cases = [
            ('Yes goes on and clears the status', [], b'Y',
             rejected + continue_question(2, 'Yes') + self.extracted('B.QXM'), 0, both),
            ('All goes on', [], b'a',
             rejected + continue_question(2, '+Yes') + self.extracted('B.QXM'), 0, both),
            ('No ends before the image is read', [], b'N',
             rejected + continue_question(2, 'No'), 2, None),
            ('Ctrl-C', [], b'\x03', rejected + continue_question(2, None), 254, None),
            ('end of input', [], b'', rejected + continue_question(2, None), 254, None),
            ('/q: never asked, the status stays', ['/q'], b'YYY',
             rejected + self.extracted('B.QXM'), 2, both),
        ]
        for n, (name, options, keys, expected, status, files) in enumerate(cases):
            with self.subTest(name):
                self.assertRun(['*', 'o%d/' % n] + options, expected, status, stdin=keys)
                if files is None:
                    self.assertFalse(os.path.exists(self.path('o%d' % n)))
                else:
                    self.assertEqual(tree(self.path('o%d' % n)), files)

    def test_after_a_file_that_cannot_be_written(self):
        self.put('A.IMG', self.good)
        self.put('B.IMG', self.good)
        os.makedirs(self.path('out', 'X.TXT'))
        first = (prologue('A.IMG') + heading() + written('README', 'TXT', 1234)
                 + dotted('X', 'TXT') + message(7))
        second = prologue('B.IMG') + heading() + written('README', 'TXT', 1234) + dotted(
            'X', 'TXT') + message(7)
        # The second image meets the same directory; /o spares the overwrite question.
        self.assertRun(['*', 'out/', '/o'], first + continue_question(7, 'Yes') + second, 7,
                       stdin=b'Y')

    def test_rejected_last_image_asks_nothing(self):
        self.put('A.QXM', self.good)
        self.put('B.QXM', b'tiny')
        self.assertRun(['*', 'out/'], self.extracted('A.QXM') + message(2, 'B.QXM'), 2,
                       stdin=b'YYY')


class Destinations(Case):
    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix='qxmcp-dest-')
        cls.one = ib.build_raw(os.path.join(cls._scratch.name, 'a'), 3, entries=[
            ib.Dir('SUB', STAMP), ib.File('SUB/X.TXT', b'x' * 10, STAMP)])
        cls.two = ib.build_raw(os.path.join(cls._scratch.name, 'b'), 3, entries=[
            ib.File('Y.TXT', b'y' * 20, STAMP)])

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def extracted(self, image='IMG.IMG'):
        return prologue(image) + heading() + written('Y', 'TXT', 20)

    def test_forms(self):
        """Each case: the destination word, drive mappings (below the test directory), the
        directories made first, and where Y.TXT lands (None: message (3), status 3)."""
        cases = [
            ('a trailing slash is trimmed', 'out/', {}, [], 'out'),
            ('a trailing backslash is trimmed', 'out\\', {}, [], 'out'),
            ('a missing last level is made', 'out/new/', {}, ['out'], 'out/new'),
            ('a missing higher level is not', 'nope/new/', {}, [], None),
            ('a Shift-JIS trail byte 0x5C is no separator', b'out/\x95\x5c', {}, ['out'],
             b'out/\x95\x5c'),
            ('the current directory', '.', {}, [], '.'),
            ('a whole host path on drive Z', None, {}, [], 'abs'),
            ('a drive that does not exist', 'Q:out', {}, [], None),
            ('a drive letter alone that does not exist', 'Q:', {}, [], None),
            ('a mapped drive alone: its current directory', 'A:', {'A': 'drive'}, ['drive'],
             'drive'),
            ('the root of a mapped drive', 'A:/', {'A': 'drive'}, ['drive'], 'drive'),
            ('a directory on a mapped drive', 'A:sub/', {'A': 'drive'}, ['drive'], 'drive/sub'),
        ]
        for n, (name, word, drives, made, lands) in enumerate(cases):
            with self.subTest(name):
                work = self.path('w%d' % n)
                os.makedirs(work)
                self.put('w%d/IMG.IMG' % n, self.two)
                for d in made:
                    os.makedirs(os.path.join(work, d))
                if word is None:
                    word = 'Z:' + os.path.join(work, 'abs') + '/'
                env = {'QXMCP_DRIVE_' + letter: os.path.join(work, d)
                       for letter, d in drives.items()}
                before = tree(work)
                if lands is None:
                    self.assertRun(['IMG', word], prologue('IMG.IMG') + message(3), 3,
                                   env=env, cwd=work)
                    self.assertEqual(tree(work), before)
                    continue
                self.assertRun(['IMG', word], self.extracted(), 0, env=env, cwd=work)
                lands = lands if isinstance(lands, bytes) else lands.encode()
                found = {path for path, body in tree(work.encode()).items()
                         if os.path.basename(path) == b'Y.TXT' and body == b'y' * 20}
                self.assertEqual(found, {os.path.normpath(os.path.join(lands, b'Y.TXT'))})

    def test_destination_through_a_link(self):
        # The destination is the user's own path: a link in it is followed wherever it
        # stands, as the shell follows it (only links met under image names are refused).
        self.put('IMG.IMG', self.two)
        os.makedirs(self.path('real'))
        os.symlink('real', self.path('lnk'))
        cases = [
            ('the link is the last level', 'lnk/', 'real'),
            ('the link is a level above a new one', 'lnk/new/', 'real/new'),
        ]
        for name, word, lands in cases:
            with self.subTest(name):
                self.assertRun(['IMG', word], self.extracted(), 0)
                self.assertEqual(tree(self.path(lands)).get('Y.TXT'), b'y' * 20)
                self.assertTrue(os.path.islink(self.path('lnk')))

    def test_current_directory_on_a_mapped_drive(self):
        # The working directory lies on drive A, whose current directory is then \WORK.
        os.makedirs(self.path('work'))
        self.put('work/IMG.IMG', self.two)
        self.assertRun(['IMG', 'A:'], self.extracted(), 0, env={'QXMCP_DRIVE_A': self.dir},
                       cwd=self.path('work'))
        self.assertEqual(tree(self.path('work'))['Y.TXT'], b'y' * 20)

    def test_working_directories_put_back_between_images(self):
        """The first image walks into SUB and, on drive A, moves A's current directory; the
        second image is still found, and lands beside the first, not below it."""
        self.put('A.IMG', self.one)
        self.put('B.IMG', self.two)
        walk_one = (prologue('A.IMG') + heading() + heading('SUB\\') + written('X', 'TXT', 10)
                    + heading())
        walk_two = prologue('B.IMG') + heading() + written('Y', 'TXT', 20)
        os.makedirs(self.path('drive'))
        cases = [
            ('a directory below the working one', 'out/', {}, 'out'),
            ('a directory on another drive', 'A:sub/', {'QXMCP_DRIVE_A': self.path('drive')},
             'drive/sub'),
        ]
        for name, word, env, lands in cases:
            with self.subTest(name):
                self.assertRun(['*', word], walk_one + walk_two, 0, env=env)
                self.assertEqual(tree(self.path(lands)),
                                 {'SUB': None, 'SUB/X.TXT': b'x' * 10, 'Y.TXT': b'y' * 20})


if __name__ == '__main__':
    unittest.main()
