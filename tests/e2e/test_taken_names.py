"""A name that the exclusive create finds taken is an existing file, whatever the search before
it said: it is asked about, kept, updated by date or given a numbered name as the overwrite
policy says, and replaced only where a replacement was asked for. Three ways to such a name:
two Shift-JIS codes of one character that a UTF-8 locale makes one host name (both images'
entries, or an entry and the user's own file), a file system that folds letters beyond ASCII
(exFAT: an image's α.TXT and the user's Α.TXT), and a file the user makes while a question
waits, also
in the same destination for a later image, whose names the program does not read again."""

import os
import shutil
import subprocess
import tempfile
import unittest

import expect
import imagebuild as ib
import extract_support as X
from overwrite_support import (ARROW, KEPT, NEWEST, OVERWRITE_PROMPT, answered, dotted, epoch,
                               every_file_question, heading, overwrite_question, prologue,
                               put_existing, run_answering, written)
from qxrun import Case, dos, line, run, utf8_locale

MEDIA = 3
STAMP = ib.DEFAULT_TIME
OLD_STAMP = (1990, 1, 2, 3, 4, 6)
NEW_STAMP = (2001, 2, 3, 4, 5, 6)
FIRST = b'first ' * 20     # 120 bytes
SECOND = b'second ' * 30   # 210 bytes
USERS = b'the user\'s own file\n'


def utf8(sjis):
    """The console bytes a UTF-8 locale shows for the expected Shift-JIS bytes."""
    return sjis.decode('cp932').encode('utf-8')


# The console lines of a file whose name field is the given Shift-JIS bytes: the helpers
# pad names as texts, these pad the name's bytes, as the program does.
def sj_dotted(name):
    return name.ljust(8) + dotted('X', 'TXT')[8:]


def sj_written(name, size, number=None):
    return name.ljust(8) + written('X', 'TXT', size, number=number)[8:]


def sj_question(name, existing, incoming, answer):
    return (b'\r\n' + name.ljust(8) + expect.entry('X', 'TXT', *existing)[8:] + ARROW
            + expect.entry('X', 'TXT', *incoming)[len('X        TXT '):] + OVERWRITE_PROMPT
            + answered(answer))


def image_of(scratch, names, contents, stamps=None):
    """A raw image with one file per name field (Shift-JIS bytes, extension TXT)."""
    stamps = stamps or [STAMP] * len(names)
    raw = bytearray(ib.build_raw(os.path.join(scratch, 'build'), MEDIA, entries=[
        ib.File('F%d.TXT' % n, body, stamp) for n, (body, stamp) in enumerate(zip(contents, stamps))]))
    for n, name in enumerate(names):
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'F%d.TXT' % n), name)
    return bytes(raw)


def files_of(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), 'rb') as f:
            out[name] = f.read()
    return out


NEAR_A = b'\x81\xe0'  # ≒ in the row of symbols
NEAR_B = b'\x87\x90'  # ≒ again, among the NEC special characters


class ShiftJisTwins(Case):
    """In a UTF-8 locale 81 E0 and 87 90 are both ≒: the image's second entry meets the first
    one's file, or both meet the user's own ≒.TXT."""

    def setUp(self):
        super().setUp()
        self.locale = utf8_locale()
        if self.locale is None:
            self.fail('no UTF-8 locale is installed (locale -a); C.UTF-8 comes with libc-bin')
        self.put('IMG.IMG', image_of(self.dir, [NEAR_A, NEAR_B], [FIRST, SECOND]))

    def test_the_second_code_meets_the_first_ones_file(self):
        begin = prologue('IMG.IMG') + heading() + sj_written(NEAR_A, 120)
        asked = sj_dotted(NEAR_B) + sj_question(NEAR_B, (120, STAMP, 0x20), (210, STAMP, 0x20), 'No')
        cases = [
            ('/n: kept', ['/n'], b'', begin + sj_dotted(NEAR_B) + KEPT, {'≒.TXT': FIRST}),
            ('/r: numbered', ['/r'], b'', begin + sj_written(NEAR_B, 210, number=0),
             {'≒.000': SECOND, '≒.TXT': FIRST}),
            ('asked, No: kept', [], b'n', begin + asked + sj_dotted(NEAR_B) + KEPT, {'≒.TXT': FIRST}),
            ('/u with the same stamp: the newest exists', ['/u'], b'', begin + sj_dotted(NEAR_B) + NEWEST,
             {'≒.TXT': FIRST}),
            ('asked, Yes: replaced as asked', [], b'y',
             begin + asked[:-len(line('No'))] + line('Yes') + sj_written(NEAR_B, 210), {'≒.TXT': SECOND}),
        ]
        for n, (case, options, keys, console, left) in enumerate(cases):
            with self.subTest(case):
                out, status = self.run_qx(['IMG.IMG', 'out%d/' % n] + options, stdin=keys,
                                          env={'LC_ALL': self.locale})
                self.assertEqual(out, utf8(console))
                self.assertEqual(status, 0)
                self.assertEqual(files_of(self.path('out%d' % n)), left)

    def test_the_users_own_file_is_met_by_both_codes(self):
        users = (len(USERS), OLD_STAMP, 0x20)
        cases = [
            ('/n', ['/n'], b'', sj_dotted(NEAR_A) + KEPT + sj_dotted(NEAR_B) + KEPT, {'≒.TXT': USERS}),
            ('asked, No and No', [], b'nn',
             sj_question(NEAR_A, users, (120, STAMP, 0x20), 'No') + sj_dotted(NEAR_A) + KEPT
             + sj_dotted(NEAR_B) + sj_question(NEAR_B, users, (210, STAMP, 0x20), 'No')
             + sj_dotted(NEAR_B) + KEPT, {'≒.TXT': USERS}),
            ('/r', ['/r'], b'', sj_written(NEAR_A, 120, number=0) + sj_written(NEAR_B, 210, number=1),
             {'≒.000': FIRST, '≒.001': SECOND, '≒.TXT': USERS}),
        ]
        for n, (case, options, keys, walk, left) in enumerate(cases):
            with self.subTest(case):
                put_existing(self.path('out%d' % n), '≒.TXT', USERS, OLD_STAMP)
                out, status = self.run_qx(['IMG.IMG', 'out%d/' % n] + options, stdin=keys,
                                          env={'LC_ALL': self.locale})
                self.assertEqual(out, utf8(prologue('IMG.IMG') + heading() + walk))
                self.assertEqual(status, 0)
                self.assertEqual(files_of(self.path('out%d' % n)), left)


def exfat_mount_command():
    """How an exFAT file system is mounted here: the kernel's driver where it has one, else
    the FUSE driver; None with the reason when neither can be had."""
    if os.geteuid() != 0:
        return None, 'mounting a loop device needs root'
    for tool in ('mkfs.exfat', 'losetup'):
        if shutil.which(tool) is None:
            return None, '%s is not installed (exfatprogs, mount)' % tool
    with open('/proc/filesystems') as f:
        if any(fs.split()[-1] == 'exfat' for fs in f if fs.strip()):
            return ['mount', '-t', 'exfat'], None
    if shutil.which('mount.exfat-fuse') and os.path.exists('/dev/fuse'):
        return ['mount.exfat-fuse'], None
    return None, 'neither the kernel nor FUSE (exfat-fuse) can mount exFAT here'


def mount_exfat(cls):
    """Mounts a new exFAT file system at cls.point for the test class, taken off by its class
    cleanups; skips the class where that cannot be done."""
    cls.mount, reason = exfat_mount_command()
    if cls.mount is None:
        raise unittest.SkipTest(reason)
    cls.scratch = tempfile.TemporaryDirectory(prefix='qxmcp-exfat-')
    cls.addClassCleanup(cls.scratch.cleanup)
    disk = os.path.join(cls.scratch.name, 'exfat.img')
    with open(disk, 'wb') as f:
        f.truncate(8 << 20)
    subprocess.run(['mkfs.exfat', disk], check=True, stdout=subprocess.DEVNULL)
    loop = subprocess.run(['losetup', '-f', '--show', disk], capture_output=True, text=True)
    if loop.returncode != 0:
        raise unittest.SkipTest('no loop device to be had: %s' % loop.stderr.strip())
    cls.loop = loop.stdout.strip()
    cls.addClassCleanup(subprocess.run, ['losetup', '-d', cls.loop])
    cls.point = os.path.join(cls.scratch.name, 'mnt')
    os.makedirs(cls.point)
    done = subprocess.run(cls.mount + [cls.loop, cls.point], capture_output=True)
    if done.returncode != 0:
        raise unittest.SkipTest('exFAT does not mount here: %s' % done.stderr.decode(errors='replace'))
    cls.addClassCleanup(subprocess.run, ['umount', cls.point])


ALPHA = b'\x83\xbf'        # α
ALPHA_UPPER = '\u0391.TXT'  # Α.TXT, the user's file


class ExfatFolding(Case):
    """On exFAT α.TXT and Α.TXT are one name: the image's α.TXT meets the user's Α.TXT, which
    the program's own case folding (ASCII letters only) does not see."""

    @classmethod
    def setUpClass(cls):
        mount_exfat(cls)

    def test_a_letter_of_other_case_beyond_ascii(self):
        locale = utf8_locale()
        self.put('IMG.IMG', image_of(self.dir, [ALPHA], [FIRST]))
        users = (len(USERS), NEW_STAMP, 0x20)
        cases = [
            ('/n', ['/n'], b'', sj_dotted(ALPHA) + KEPT, [ALPHA_UPPER]),
            ('/u, the user\'s file newer', ['/u'], b'', sj_dotted(ALPHA) + NEWEST, [ALPHA_UPPER]),
            ('/r', ['/r'], b'', sj_written(ALPHA, 120, number=0), [ALPHA_UPPER, 'α.000']),
            ('asked, No', [], b'n', sj_dotted(ALPHA) + sj_question(ALPHA, users, (120, STAMP, 0x20), 'No')
             + sj_dotted(ALPHA) + KEPT, [ALPHA_UPPER]),
        ]
        for n, (case, options, keys, walk, names) in enumerate(cases):
            with self.subTest(case):
                out_dir = os.path.join(self.point, 'out%d' % n)
                put_existing(out_dir, ALPHA_UPPER, USERS, NEW_STAMP)
                # A path that begins with a slash would be taken for an option.
                destination = os.path.relpath(out_dir, self.dir) + '/'
                out, status = self.run_qx(['IMG.IMG', destination] + options, stdin=keys,
                                          env={'LC_ALL': locale})
                self.assertEqual(out, utf8(prologue('IMG.IMG') + heading() + walk))
                self.assertEqual(status, 0)
                self.assertEqual(sorted(os.listdir(out_dir)), sorted(names))
                with open(os.path.join(out_dir, ALPHA_UPPER), 'rb') as f:
                    self.assertEqual(f.read(), USERS)
                self.assertEqual(os.stat(os.path.join(out_dir, ALPHA_UPPER)).st_mtime, epoch(NEW_STAMP))


class MadeWhileAsked(Case):
    """A file the user makes while a question waits is an existing file when its turn comes."""

    def setUp(self):
        super().setUp()
        self.put('IMG.IMG', ib.build_raw(self.path('b.img'), MEDIA, entries=[
            ib.File('A.TXT', b'a' * 700, STAMP), ib.File('B.TXT', b'b' * 500, STAMP)]))

    def make(self, name):
        return lambda: put_existing(self.path('out'), name, USERS, OLD_STAMP)

    def test_a_name_made_during_the_overwrite_question_is_asked_about(self):
        put_existing(self.path('out'), 'A.TXT', b'old a', OLD_STAMP)
        first = overwrite_question('A', 'TXT', (5, OLD_STAMP, 0x20), (700, STAMP, 0x20), 'No')
        prompt = first[:first.rindex(b'] ') + 2]
        out, status = run_answering(self, ['IMG.IMG', 'out/'], prompt, self.make('B.TXT'), b'nn')
        second = overwrite_question('B', 'TXT', (len(USERS), OLD_STAMP, 0x20), (500, STAMP, 0x20), 'No')
        self.assertEqual(out, prologue('IMG.IMG') + heading() + first + dotted('A', 'TXT') + KEPT
                         + dotted('B', 'TXT') + second + dotted('B', 'TXT') + KEPT)
        self.assertEqual(status, 0)
        self.assertEqual(files_of(self.path('out')), {'A.TXT': b'old a', 'B.TXT': USERS})

    def test_a_name_made_during_the_question_for_every_file_is_kept_under_n(self):
        os.makedirs(self.path('out'))
        prompt = dotted('A', 'TXT') + every_file_question('Yes')[:-len(line('Yes'))]
        out, status = run_answering(self, ['IMG.IMG', 'out/', '/m', '/n'], prompt, self.make('A.TXT'), b'yn')
        self.assertEqual(out, prologue('IMG.IMG') + heading() + dotted('A', 'TXT') + every_file_question('Yes')
                         + dotted('A', 'TXT') + KEPT + dotted('B', 'TXT') + every_file_question('No'))
        self.assertEqual(status, 0)
        self.assertEqual(files_of(self.path('out')), {'A.TXT': USERS})


class MadeBetweenImages(Case):
    """The destination's names are read once for a run of many images: a file the user makes
    there after they were read, under the name a later image's entry gets, is an existing file
    when that entry comes, as the exclusive create finds it."""

    def setUp(self):
        super().setUp()
        self.put('IMG1.IMG', ib.build_raw(self.path('1.img'), MEDIA, entries=[
            ib.File('A.TXT', b'a' * 700, STAMP), ib.File('C.TXT', b'c' * 500, STAMP)]))
        self.put('IMG2.IMG', ib.build_raw(self.path('2.img'), MEDIA, entries=[
            ib.File('B.TXT', b'b' * 300, STAMP)]))

    def test_a_name_made_while_the_first_image_asks(self):
        users = (len(USERS), OLD_STAMP, 0x20)
        question_c = lambda answer: overwrite_question('C', 'TXT', (5, OLD_STAMP, 0x20), (500, STAMP, 0x20), answer)
        first = prologue('IMG1.IMG') + heading() + written('A', 'TXT', 700)
        cases = [
            ('asked, No: kept', b'nn', question_c('No') + dotted('C', 'TXT') + KEPT,
             dotted('B', 'TXT') + overwrite_question('B', 'TXT', users, (300, STAMP, 0x20), 'No')
             + dotted('B', 'TXT') + KEPT, {'B.TXT': USERS, 'C.TXT': b'old c'}),
            ('renaming all: numbered', b'\x12', question_c('+Rename') + written('C', 'TXT', 500, number=0),
             written('B', 'TXT', 300, number=0),
             {'B.000': b'b' * 300, 'B.TXT': USERS, 'C.000': b'c' * 500, 'C.TXT': b'old c'}),
        ]
        for n, (case, keys, asked, second, left) in enumerate(cases):
            with self.subTest(case):
                dest = self.path('out%d' % n)
                put_existing(dest, 'C.TXT', b'old c', OLD_STAMP)
                prompt = question_c('No')[:-len(line('No'))]
                made = lambda: put_existing(dest, 'B.TXT', USERS, OLD_STAMP)
                out, status = run_answering(self, ['IMG*', 'out%d/' % n], prompt, made, keys)
                self.assertEqual(out, first + asked + prologue('IMG2.IMG') + heading() + second)
                self.assertEqual(status, 0)
                self.assertEqual(files_of(dest), dict(left, **{'A.TXT': b'a' * 700}))


if __name__ == '__main__':
    unittest.main()
