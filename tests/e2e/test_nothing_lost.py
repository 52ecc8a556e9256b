"""What the user had is never lost: a replacement that does not finish (a looping chain, a
headered image cut short, Ctrl-C, SIGTERM) leaves the old file with its bytes, time, mode and
extended attribute and no temporary file beside it, and an unfinished new file is removed; a
file replaced through one of its names keeps the data of its other names; the existence test
and the overwrite question see the destination held by the program, not a link put in its
place; the image and the option file are never output targets; the option file is looked for
along PATH when /proc cannot say where the program is."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import extract_support as X
import imagebuild as ib
from fault_support import fault_env, run_with_fault, why_not_usable
from overwrite_support import (KEPT, dos_attrs, dotted, epoch, heading, overwrite_question, prologue, put_existing,
                               run_answering, written)
from qxrun import BINARY, Case, _SANITIZER_ENV, dos, message

MEDIA = 3
STAMP = ib.DEFAULT_TIME
OLD_STAMP = (1990, 1, 2, 3, 4, 6)
BIG = bytes((i * 13 + i // 509) & 0xFF for i in range(300000))
OLD = b'the old file, whole\n' * 300


def state(path):
    """Everything about a file that a replacement could change: bytes, time, mode, inode,
    link count and extended attribute."""
    info = os.lstat(path)
    with open(path, 'rb') as f:
        body = f.read()
    return body, info.st_mtime_ns, info.st_mode, info.st_ino, info.st_nlink, dos_attrs(path)


def names(directory):
    return sorted(os.listdir(directory))


class FailedReplacements(Case):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory(prefix='qxmcp-lost-') as scratch:
            cls.raw = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=[ib.File('BIG.BIN', BIG, STAMP)])
        cls.volume = X.Volume(cls.raw, MEDIA)
        cls.chain = cls.volume.chain(ib.first_cluster(cls.volume.entry('BIG.BIN')))

    def seed(self, readonly=False):
        """out/BIG.BIN as the user had it: other bytes, an old stamp, hidden and archive."""
        path = put_existing(self.path('out'), 'BIG.BIN', OLD, OLD_STAMP, attrs=0x22 | (readonly and 1),
                            readonly=readonly)
        return state(path)

    def test_a_replacement_that_fails_keeps_the_old_file(self):
        looped = bytearray(self.raw)
        ib.fat_set(looped, MEDIA, self.chain[200], self.chain[10])
        g = ib.GEOMETRIES[MEDIA]
        whole = ib.headered(self.raw, MEDIA, store_all=True)
        cut = whole[:len(whole) - g.raw_size + g.data_offset + 100 * g.cluster_size]
        cases = [
            # (case, image bytes, status)
            ('its chain loops: message (5)', bytes(looped), 5),
            ('a headered image ends inside it: message (6)', cut, 6),
        ]
        for case, image, status in cases:
            for readonly in (False, True):
                with self.subTest(case, readonly=readonly):
                    shutil.rmtree(self.path('out'), ignore_errors=True)
                    before = self.seed(readonly)
                    self.put('BAD.IMG', image)
                    out, got = self.run_qx(['BAD.IMG', 'out/', '/o'])
                    self.assertEqual(got, status)
                    self.assertTrue(out.endswith(message(status, 'BAD.IMG')), out[-80:])
                    self.assertEqual(state(self.path('out', 'BIG.BIN')), before)
                    self.assertEqual(names(self.path('out')), ['BIG.BIN'])

    def test_a_replacement_that_cannot_take_the_name(self):
        """The rename of the whole copy over the old name fails (EIO): message (7), the old
        file stays and the copy is removed."""
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)
        self.put('IMG.IMG', self.raw)
        before = self.seed()
        out, status, met = run_with_fault(self, ['IMG.IMG', 'out/', '/o'],
                                          dict(call='renameat', name='BIG.BIN', errno=5, count=0))
        self.assertEqual(met, ['renameat BIG.BIN'])  # one rename over the old name
        # Found as the held replacement is settled: after the file's line.
        self.assertEqual((out, status), (prologue('IMG.IMG') + heading() + written('BIG', 'BIN', len(BIG))
                                         + message(7), 7))
        self.assertEqual(state(self.path('out', 'BIG.BIN')), before)
        self.assertEqual(names(self.path('out')), ['BIG.BIN'])
        # The message is in the language of the locale, as every other message is.
        out, status, _ = run_with_fault(self, ['IMG.IMG', 'out/', '/o'],
                                        dict(call='renameat', name='BIG.BIN', errno=5, count=0),
                                        extra_env={'LC_ALL': 'en_US.UTF-8'})
        self.assertEqual(status, 7)
        # ... naming the file and the host's reason in English.
        detail = ': %s: Input/output error' % self.path('out', 'BIG.BIN')
        self.assertTrue(out.endswith(b'..\r\nWrite error (7)' + detail.encode() + b'\r\n'), out[-90:])
        self.assertEqual(state(self.path('out', 'BIG.BIN')), before)

    def test_a_replacement_through_one_name_keeps_the_other_names(self):
        """A hard link at the output name (a `cp -al` tree, or one planted): /o and the answer
        Y replace the name, and the other name keeps its bytes, time, mode and attribute."""
        self.put('IMG.IMG', self.raw)
        question = overwrite_question('BIG', 'BIN', (len(OLD), OLD_STAMP, 0x22), (len(BIG), STAMP, 0x20), 'Yes')
        cases = [
            ('/o', ['/o'], b'', prologue('IMG.IMG') + heading() + written('BIG', 'BIN', len(BIG))),
            ('the question answered Y', [], b'y',
             prologue('IMG.IMG') + heading() + question + written('BIG', 'BIN', len(BIG))),
        ]
        for case, options, keys, console in cases:
            with self.subTest(case):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                shutil.rmtree(self.path('keep'), ignore_errors=True)
                os.makedirs(self.path('keep'))
                self.seed()
                os.link(self.path('out', 'BIG.BIN'), self.path('keep', 'OTHER.BIN'))
                before = state(self.path('keep', 'OTHER.BIN'))
                out, status = self.run_qx(['IMG.IMG', 'out/'] + options, stdin=keys)
                self.assertEqual((out, status), (console, 0))
                with open(self.path('out', 'BIG.BIN'), 'rb') as f:
                    self.assertEqual(f.read(), BIG)
                self.assertEqual(os.stat(self.path('out', 'BIG.BIN')).st_mtime, epoch(STAMP))
                after = state(self.path('keep', 'OTHER.BIN'))
                self.assertEqual(after[:4] + after[5:], before[:4] + before[5:])
                self.assertEqual(after[4], 1)  # the other name stands alone now
                self.assertEqual(names(self.path('out')), ['BIG.BIN'])

    def test_ctrl_c_and_sigterm_in_the_middle_of_a_file(self):
        """Every write moves 16 bytes (the interposer), so that the copy of BIG.BIN lasts long
        enough to be stopped while its file is half written."""
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)
        self.put('IMG.IMG', self.raw)
        for sig, status in [(signal.SIGINT, 254), (signal.SIGTERM, -signal.SIGTERM)]:
            for old in (True, False):
                with self.subTest(signal=sig.name, replacing=old):
                    shutil.rmtree(self.path('out'), ignore_errors=True)
                    os.makedirs(self.path('out'))
                    before = self.seed() if old else None
                    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
                    env.update(_SANITIZER_ENV)
                    env.update(fault_env(self.path('faults.log'),
                                         dict(call='write', action='short', bytes=16, count=0)))
                    child = subprocess.Popen([BINARY, 'IMG.IMG', 'out/', '/o'], cwd=self.dir, env=env,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
                    try:
                        deadline = time.monotonic() + 60
                        while time.monotonic() < deadline and child.poll() is None:
                            made = [n for n in os.listdir(self.path('out')) if n != 'BIG.BIN' or not old]
                            if made and os.path.getsize(self.path('out', made[0])) > 4096:
                                break
                            time.sleep(0.002)
                        self.assertIsNone(child.poll(), 'the copy ended before it could be stopped')
                        child.send_signal(sig)
                        _, err = child.communicate(timeout=60)
                    finally:
                        if child.poll() is None:
                            child.kill()
                    self.assertEqual(child.returncode, status, err)
                    if old:
                        self.assertEqual(state(self.path('out', 'BIG.BIN')), before)
                        self.assertEqual(names(self.path('out')), ['BIG.BIN'])
                    else:
                        self.assertEqual(names(self.path('out')), [])


class SignalAtTheCreate(Case):
    """An ending signal that lands right as an output is created (strace delivers it as the
    create returns) leaves nothing behind: no empty file under the real name, no temporary
    file, the old file whole."""

    SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1, signal.SIGPIPE]

    def test_nothing_is_left_by_a_signal_at_the_create(self):
        if shutil.which('strace') is None:
            self.skipTest('strace is not installed')
        self.put('IMG.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[
            ib.File('NEW.TXT', b'n' * 700, STAMP), ib.File('OLD.TXT', b'o' * 500, STAMP)]))
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC',
               'ASAN_OPTIONS': 'detect_leaks=0'}

        def run(sig=None, when=None):
            shutil.rmtree(self.path('out'), ignore_errors=True)
            put_existing(self.path('out'), 'OLD.TXT', OLD, OLD_STAMP)
            trace = ['-e', 'inject=openat:signal=%s:when=%d' % (sig.name, when)] if sig else []
            done = subprocess.run(['strace', '-f', '-o', self.path('trace'), '-e', 'trace=openat'] + trace
                                  + [BINARY, 'IMG.IMG', 'out/', '/o'], cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            return done.returncode

        self.assertEqual(run(), 0)
        with open(self.path('trace')) as f:
            opens = [line for line in f if 'openat(' in line]
        creates = [n + 1 for n, line in enumerate(opens) if 'O_EXCL' in line]
        self.assertEqual(len(creates), 2, opens)  # NEW.TXT, and the temporary file of OLD.TXT
        for sig in self.SIGNALS:
            for when in creates:
                with self.subTest(signal=sig.name, create=when):
                    status = run(sig, when)
                    self.assertIn(status, (-sig, 128 + sig))
                    left = {name: open(self.path('out', name), 'rb').read() for name in names(self.path('out'))}
                    self.assertEqual(left.pop('OLD.TXT'), OLD)
                    self.assertIn(left, [{}, {'NEW.TXT': b'n' * 700}])


def swap_destination(case):
    """Moves the destination out/ away to held/ and puts a link to outside/ under its name."""
    os.rename(case.path('out'), case.path('held'))
    os.symlink(case.path('outside'), case.path('out'))


class SwappedDestination(Case):
    """The destination is moved away and a link to another folder put under its name while
    the first overwrite question waits: the second question still shows the file of the
    destination the program holds, and nothing outside is decided on or written."""

    def test_the_question_shows_the_destination_held(self):
        self.put('IMG.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[
            ib.File('A.TXT', b'a' * 700, STAMP), ib.File('B.TXT', b'b' * 500, STAMP)]))
        put_existing(self.path('out'), 'A.TXT', b'old a', OLD_STAMP)
        put_existing(self.path('out'), 'B.TXT', b'old b', OLD_STAMP)
        put_existing(self.path('outside'), 'B.TXT', b'outside, much longer', (2001, 2, 3, 4, 5, 6))
        outside = X.snapshot(self.path('outside'))
        first = overwrite_question('A', 'TXT', (5, OLD_STAMP, 0x20), (700, STAMP, 0x20), 'Yes')
        out, status = run_answering(self, ['IMG.IMG', 'out/'], first[:first.rindex(b'] ') + 2], lambda: swap_destination(self), b'yn')
        second = overwrite_question('B', 'TXT', (5, OLD_STAMP, 0x20), (500, STAMP, 0x20), 'No')
        self.assertEqual(out, prologue('IMG.IMG') + heading() + first + written('A', 'TXT', 700)
                         + second + dos('B       .TXT ファイルが存在\n'))
        self.assertEqual(status, 0)
        self.assertEqual(X.snapshot(self.path('outside')), outside)
        with open(self.path('held', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'a' * 700)


class DestinationBetweenImages(Case):
    """The destination is the directory it was when the run began: moved away and a link to
    another folder put under its name while the first image's question waits, the next
    image's files still go into the directory the program entered."""

    def test_the_next_image_goes_into_the_destination_entered(self):
        self.put('A.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('A.TXT', b'a' * 700, STAMP)]))
        self.put('B.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('B.TXT', b'b' * 500, STAMP)]))
        os.remove(self.path('b.img'))
        put_existing(self.path('out'), 'A.TXT', b'old a', OLD_STAMP)
        os.makedirs(self.path('outside'))
        first = overwrite_question('A', 'TXT', (5, OLD_STAMP, 0x20), (700, STAMP, 0x20), 'Yes')
        out, status = run_answering(self, ['*.IMG', 'out/'], first[:first.rindex(b'] ') + 2], lambda: swap_destination(self), b'y')
        self.assertEqual(out, prologue('A.IMG') + heading() + first + written('A', 'TXT', 700)
                         + prologue('B.IMG') + heading() + written('B', 'TXT', 500))
        self.assertEqual(status, 0)
        self.assertEqual(names(self.path('outside')), [])
        self.assertEqual(X.snapshot(self.path('held')), {b'A.TXT': ('file', b'a' * 700), b'B.TXT': ('file', b'b' * 500)})


class Targets(Case):
    """The image and the option file are inputs; an output of their name is refused."""

    def test_the_image_itself_is_never_replaced(self):
        for case, keys, options in [('/o', b'', ['/o']), ('the question answered Y', b'y', [])]:
            with self.subTest(case):
                d = self.path(case.replace('/', 'o').replace(' ', '_'))
                os.makedirs(d)
                raw = ib.build_raw(os.path.join(d, 'build.img'), MEDIA, entries=[ib.File('SELF.IMG', b'x' * 5000)])
                os.remove(os.path.join(d, 'build.img'))
                ib.write(os.path.join(d, 'SELF.IMG'), raw)
                out, status = self.run_qx(['SELF.IMG', './'] + options, stdin=keys, cwd=d)
                self.assertEqual(status, 7)
                self.assertTrue(out.endswith(message(7)), out[-80:])
                with open(os.path.join(d, 'SELF.IMG'), 'rb') as f:
                    self.assertEqual(f.read(), raw)
                self.assertEqual(names(d), ['SELF.IMG'])

    def test_no_image_of_a_wildcard_run_is_replaced(self):
        """A.IMG holds a file B.IMG; B.IMG, the next image of the run, is an input from the
        start: its replacement is refused, and it is then read as it was."""
        later = ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('X.TXT', b'x' * 300)])
        self.put('A.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('B.IMG', b'not an image')]))
        self.put('B.IMG', later)
        os.remove(self.path('b.img'))
        out, status = self.run_qx(['*.IMG', './', '/o', '/q'])
        self.assertEqual(status, 7)
        self.assertIn(heading() + dotted('B', 'IMG') + message(7), out)
        self.assertTrue(out.endswith(heading() + written('X', 'TXT', 300)), out[-200:])
        with open(self.path('B.IMG'), 'rb') as f:
            self.assertEqual(f.read(), later)
        self.assertEqual(names(self.dir), ['A.IMG', 'B.IMG', 'X.TXT'])

    def test_the_option_file_is_never_replaced(self):
        bin_dir = self.path('bin')
        program = self.copy_binary(bin_dir)
        opt = os.path.join(bin_dir, 'qxmcp.opt')
        with open(opt, 'wb') as f:
            f.write(b'/o\r\n')
        self.put('OPT.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('QXMCP.OPT', b'/n\r\n')]))
        out, status = self.run_qx(['OPT.IMG', 'bin/'], binary=program)
        self.assertEqual(status, 7)
        self.assertTrue(out.endswith(message(7)), out[-80:])
        with open(opt, 'rb') as f:
            self.assertEqual(f.read(), b'/o\r\n')
        self.assertEqual(names(bin_dir), ['qxmcp', 'qxmcp.opt'])


class OptionFileWithoutProc(Case):
    """With /proc hidden, a program started by a name without a slash reads the option file
    beside the program that PATH finds, never one in the working directory."""

    def test_option_file_along_path(self):
        if shutil.which('unshare') is None:
            self.skipTest('no unshare here')
        bin_dir = self.path('bin')
        self.copy_binary(bin_dir)
        self.put('D.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('A.TXT', b'a')]))
        os.remove(self.path('b.img'))
        env = {'PATH': bin_dir + ':/usr/bin:/bin', 'LC_ALL': 'C', 'TZ': 'UTC',
               'ASAN_OPTIONS': 'detect_leaks=0'}
        script = 'mount -t tmpfs none /proc && exec qxmcp D.IMG "$@"'
        cases = [
            # (case, option file beside the program, planted one here, what the run shows)
            ('none beside the program: the planted one is not read', None, b'/s\r\n', False),
            ('the one beside the program is read', b'/s\r\n', None, True),
        ]
        for case, beside, planted, grand_total in cases:
            with self.subTest(case):
                for path, body in [(os.path.join(bin_dir, 'qxmcp.opt'), beside), (self.path('qxmcp.opt'), planted)]:
                    if os.path.exists(path):
                        os.remove(path)
                    if body is not None:
                        with open(path, 'wb') as f:
                            f.write(body)
                done = subprocess.run(['unshare', '-rm', 'sh', '-c', script, 'sh'], cwd=self.dir, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=60)
                if done.returncode != 0 and b'[TRACK MAP]' not in done.stdout:
                    self.skipTest('the machine refuses a private /proc: %r' % done.stderr[-200:])
                self.assertEqual(done.returncode, 0, done.stderr)
                # The grand total that /s adds.
                self.assertEqual(dos('ファイルリスト総数') in done.stdout, grand_total, done.stdout[-300:])


if __name__ == '__main__':
    unittest.main()
