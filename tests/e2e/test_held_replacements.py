"""Replacements held back over a run: a name that several images write into one folder is
written out and renamed over the old file once, in its last version, and every later version
is decided on as if the one before had taken the name at once (its date for /u, its size and
stamp in the question, its protection for the create); an old file with two names keeps them
apart; a version too large for the room held still takes the place of the one held; a file
the user puts at the name meanwhile is never replaced by the held copy; an ending signal still
leaves every finished file under its name, and no temporary file."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import imagebuild as ib
from overwrite_support import (dos, epoch, overwrite_question, put_existing, run_answering, run_on_tmpfs,
                               tmpfs_usable)
from qxrun import BINARY, Case, message, run_full
from test_taken_names import mount_exfat

MEDIA = 3
OLD_STAMP = (1990, 1, 2, 3, 4, 6)
OLD = b'the old file\n' * 40


def version(k):
    return (b'version %d\n' % k) * (60 + 20 * k)


def stamp(k):
    # I4's copy is older than I1's, and newer than the user's file.
    return (1999, 3, 4, 5, 6, 8) if k == 4 else (2000 + k, 3, 4, 5, 6, 8)


def prompt_of(question):
    """The overwrite question up to where it waits for its key."""
    return question[:question.rindex(b'] ') + 2]


def drop_caches():
    with open('/proc/sys/vm/drop_caches', 'w') as f:
        f.write('2\n')


def names(folder):
    return sorted(os.listdir(folder))


def content(path):
    with open(path, 'rb') as f:
        return f.read()


class HeldReplacements(Case):
    @classmethod
    def setUpClass(cls):
        # I1..I4 each hold F.DAT (its own version and stamp) and a G<k>.DAT of their own.
        cls.images = {}
        with tempfile.TemporaryDirectory(prefix='qxmcp-held-') as scratch:
            for k in (1, 2, 3, 4):
                cls.images[k] = ib.build_raw(os.path.join(scratch, 'i%d' % k), MEDIA, entries=[
                    ib.File('F.DAT', version(k), stamp(k)), ib.File('G%d.DAT' % k, version(10 + k), stamp(k))])

    def seed(self, images, readonly=False):
        shutil.rmtree(self.path('out'), ignore_errors=True)
        for name in os.listdir(self.dir):
            if name.endswith('.IMG'):
                os.remove(self.path(name))
        for k in images:
            self.put('I%d.IMG' % k, self.images[k])
        put_existing(self.path('out'), 'F.DAT', OLD, OLD_STAMP, readonly=readonly)
        for k in images:
            put_existing(self.path('out'), 'G%d.DAT' % k, OLD, OLD_STAMP)

    def test_a_name_written_by_every_image_is_written_out_and_renamed_once(self):
        if shutil.which('strace') is None:
            self.skipTest('strace is not installed')
        self.seed((1, 2, 3))
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC',
               'ASAN_OPTIONS': 'detect_leaks=0'}
        done = subprocess.run(['strace', '-f', '-qq', '-o', self.path('trace'), '-e',
                               'trace=rename,renameat,renameat2,sync_file_range,fdatasync',
                               BINARY, 'I*.IMG', 'out/', '/o'], cwd=self.dir, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout[-300:])
        with open(self.path('trace')) as f:
            calls = [line.split(None, 1)[1] for line in f if '(' in line]
        renames = [c for c in calls if c.startswith('rename')]
        self.assertEqual(sorted(c.split('"')[3] for c in renames), ['F.DAT', 'G1.DAT', 'G2.DAT', 'G3.DAT'], renames)
        self.assertEqual(len([c for c in calls if not c.startswith('rename')]), 4, calls)  # one write-out each
        self.assertEqual(names(self.path('out')), ['F.DAT', 'G1.DAT', 'G2.DAT', 'G3.DAT'])
        self.assertEqual(content(self.path('out', 'F.DAT')), version(3))
        self.assertEqual(os.stat(self.path('out', 'F.DAT')).st_mtime, epoch(stamp(3)))
        for k in (1, 2, 3):
            self.assertEqual(content(self.path('out', 'G%d.DAT' % k)), version(10 + k))

    def test_a_later_version_is_decided_on_against_the_one_held(self):
        newest_exists = dos('最新のファイルが存在')
        cases = [
            # (case, images, options, keys, the user's file read-only, F.DAT at the end)
            # /u: I4's copy is older than I1's, which is held: kept, though newer than the old file.
            ('/u', (1, 4), ['/u'], b'', False, version(1)),
            # The user's read-only file is replaced under /o; the version held is not read-only,
            # so the next one replaces it as any plain file.
            ('/o over a read-only file', (1, 2), ['/o'], b'', True, version(2)),
            # F.DAT and G<k>.DAT are asked about in each image.
            ('the questions answered Y', (1, 2), [], b'yyyy', False, version(2)),
        ]
        for case, images, options, keys, readonly, final in cases:
            with self.subTest(case):
                self.seed(images, readonly)
                out, status, err = run_full(['I*.IMG', 'out/'] + options, stdin=keys, cwd=self.dir)
                self.assertEqual(status, 0, err)
                self.assertEqual(content(self.path('out', 'F.DAT')), final)
                self.assertEqual(names(self.path('out')), ['F.DAT'] + ['G%d.DAT' % k for k in images])
                if options == ['/u']:
                    self.assertEqual(out.count(newest_exists), 1, out)
                if not options:
                    # The second question shows I1's copy as the file that is there.
                    second = overwrite_question('F', 'DAT', (len(version(1)), stamp(1), 0x20),
                                                (len(version(2)), stamp(2), 0x20), 'Yes')
                    self.assertIn(second, out)

    def test_two_names_of_one_old_file_each_get_their_own_copy(self):
        cases = [('one image', (1,)), ('two images', (1, 2))]
        for case, images in cases:
            with self.subTest(case):
                self.seed(())
                os.remove(self.path('out', 'F.DAT'))
                # The user's F.DAT and G<k>.DAT are two names of one file.
                put_existing(self.path('out'), 'G1.DAT', OLD, OLD_STAMP)
                os.link(self.path('out', 'G1.DAT'), self.path('out', 'F.DAT'))
                if images == (1, 2):
                    os.rename(self.path('out', 'G1.DAT'), self.path('out', 'G2.DAT'))
                for k in images:
                    self.put('I%d.IMG' % k, self.images[k])
                image = 'I1.IMG' if images == (1,) else 'I*.IMG'
                out, status, err = run_full([image, 'out/', '/o'], cwd=self.dir)
                self.assertEqual(status, 0, err)
                g = 'G1.DAT' if images == (1,) else 'G2.DAT'
                self.assertEqual(content(self.path('out', 'F.DAT')), version(images[-1]))
                self.assertEqual(content(self.path('out', g)), version(10 + images[-1]))
                expected = ['F.DAT', g] if images == (1,) else ['F.DAT', 'G1.DAT', 'G2.DAT']
                self.assertEqual(names(self.path('out')), expected)

    def test_an_ending_signal_leaves_every_finished_file_under_its_name(self):
        if shutil.which('strace') is None:
            self.skipTest('strace is not installed')
        self.seed((1, 2))
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC',
               'ASAN_OPTIONS': 'detect_leaks=0'}

        def run(inject=()):
            done = subprocess.run(['strace', '-f', '-qq', '-o', self.path('trace'), '-e', 'trace=openat']
                                  + list(inject) + [BINARY, 'I*.IMG', 'out/', '/o'], cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            return done.returncode

        self.assertEqual(run(), 0)
        with open(self.path('trace')) as f:
            opens = [line for line in f if 'openat(' in line]
        # The signal comes as the second image is opened: I1's files are finished and held.
        when = next(n + 1 for n, line in enumerate(opens) if 'I2.IMG"' in line)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.seed((1, 2))
                status = run(['-e', 'inject=openat:signal=%s:when=%d' % (sig.name, when)])
                self.assertIn(status, (-sig, 128 + sig))
                self.assertEqual(names(self.path('out')), ['F.DAT', 'G1.DAT', 'G2.DAT'])
                self.assertEqual(content(self.path('out', 'F.DAT')), version(1))
                self.assertEqual(content(self.path('out', 'G1.DAT')), version(11))
                self.assertEqual(content(self.path('out', 'G2.DAT')), OLD)

    def test_a_version_too_large_to_hold_still_takes_the_place_of_the_one_held(self):
        """On a small disk an eighth of its free space is held at most: B1's BIG.DAT is held,
        B2's, too large for the room left, takes the name, and the one held never does."""
        with tempfile.TemporaryDirectory(prefix='qxmcp-held-') as scratch:
            if not tmpfs_usable(scratch):
                self.skipTest('no tmpfs in a private mount namespace here')
            small, large = b's' * 20000, b'L' * 400000
            for k, data in ((1, small), (2, large)):
                self.put('B%d.IMG' % k, ib.build_raw(os.path.join(scratch, 'b%d' % k), MEDIA, entries=[
                    ib.File('BIG.DAT', data, stamp(k))]))
        put_existing(self.path('disk.seed'), 'BIG.DAT', OLD, OLD_STAMP)
        out, status, files = run_on_tmpfs(self, ['B*.IMG', 'disk/', '/o'], 2 << 20, 'disk')
        self.assertEqual(status, 0, out[-200:])
        self.assertEqual(files, {'BIG.DAT': large})

    def test_a_file_put_at_the_name_meanwhile_is_not_replaced(self):
        """While G1.DAT's question waits, F.DAT, replaced already and held, is replaced by the
        user's own new file: at the end the held copy does not take the name (message (7)),
        and the user's file stays."""
        self.seed((1,))
        second = overwrite_question('G1', 'DAT', (len(OLD), OLD_STAMP, 0x20), (len(version(11)), stamp(1), 0x20),
                                    'No')

        def put_users_file():
            with open(self.path('user.new'), 'wb') as f:
                f.write(b'the user\'s own new file\n')
            os.rename(self.path('user.new'), self.path('out', 'F.DAT'))

        out, status = run_answering(self, ['I1.IMG', 'out/'], prompt_of(second), put_users_file, b'n', first=b'y')
        self.assertEqual(status, 7)
        self.assertTrue(out.endswith(message(7)), out[-200:])
        self.assertEqual(names(self.path('out')), ['F.DAT', 'G1.DAT'])
        self.assertEqual(content(self.path('out', 'F.DAT')), b'the user\'s own new file\n')
        self.assertEqual(content(self.path('out', 'G1.DAT')), OLD)


class RenumberedFiles(Case):
    """exFAT (the kernel's driver or FUSE) numbers a file anew each time it reads it back into
    the cache: with the caches dropped while a question waits, a held copy still takes its
    name at the end, and an image still to be read is still never an output."""

    @classmethod
    def setUpClass(cls):
        if not os.access('/proc/sys/vm/drop_caches', os.W_OK):
            raise unittest.SkipTest('the caches cannot be dropped here (not root)')
        mount_exfat(cls)
        cls.images = {}
        with tempfile.TemporaryDirectory(prefix='qxmcp-held-') as scratch:
            for k in (1, 2):
                cls.images[k] = ib.build_raw(os.path.join(scratch, 'i%d' % k), MEDIA, entries=[
                    ib.File('F.DAT', version(k), stamp(k))])

    def test_a_file_numbered_anew_is_still_the_file_held(self):
        for k in (1, 2):
            self.put('I%d.IMG' % k, self.images[k])
        out_dir = os.path.join(self.point, 'out')
        put_existing(out_dir, 'F.DAT', OLD, OLD_STAMP)
        # A path that begins with a slash would be taken for an option.
        destination = os.path.relpath(out_dir, self.dir) + '/'
        second = overwrite_question('F', 'DAT', (len(version(1)), stamp(1), 0x20), (len(version(2)), stamp(2), 0x20),
                                    'Yes')
        out, status = run_answering(self, ['I*.IMG', destination], prompt_of(second), drop_caches, b'y', first=b'y')
        self.assertEqual(status, 0, out[-300:])
        self.assertEqual(names(out_dir), ['F.DAT'])
        self.assertEqual(content(os.path.join(out_dir, 'F.DAT')), version(2))

    def test_an_image_numbered_anew_is_still_never_an_output(self):
        """A.IMG holds X.TXT and a file B.IMG, extracted into the folder of the images: with the
        caches dropped while X.TXT's question waits, the image B.IMG still to be read is not
        replaced (message (7)) and is read whole."""
        folder = os.path.join(self.point, 'images')
        os.makedirs(folder)
        second = ib.build_raw(os.path.join(folder, 'B.IMG'), MEDIA, entries=[ib.File('Y.TXT', b'y' * 300, stamp(2))])
        with tempfile.TemporaryDirectory(prefix='qxmcp-held-') as scratch:
            first = ib.build_raw(os.path.join(scratch, 'a'), MEDIA, entries=[
                ib.File('X.TXT', b'x' * 200, stamp(1)), ib.File('B.IMG', b'not an image', stamp(1))])
        with open(os.path.join(folder, 'A.IMG'), 'wb') as f:
            f.write(first)
        put_existing(folder, 'X.TXT', OLD, OLD_STAMP)
        question = overwrite_question('X', 'TXT', (len(OLD), OLD_STAMP, 0x20), (200, stamp(1), 0x20), 'Yes')
        out, status = run_answering(self, ['*.IMG', './', '/q'], prompt_of(question), drop_caches, b'yy', cwd=folder)
        self.assertEqual(status, 7, out[-300:])
        self.assertIn(dos('B       .IMG 書き込みが出来ません.(7)\n'), out)
        self.assertEqual(content(os.path.join(folder, 'B.IMG')), second)
        self.assertEqual(content(os.path.join(folder, 'Y.TXT')), b'y' * 300)
        self.assertEqual(names(folder), ['A.IMG', 'B.IMG', 'X.TXT', 'Y.TXT'])


if __name__ == '__main__':
    unittest.main()
