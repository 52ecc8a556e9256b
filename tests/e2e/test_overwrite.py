"""Extraction into a destination that already holds files of the same names: every overwrite
mode of the options, every key of the overwrite question with the answers that last for the
run, numbered names up to a full set of 1000, protected files that are overwritten, the
per-file question of /m, and a name met twice while the walk flattens subdirectories."""

import os
import tempfile
import unittest

import imagebuild as ib
from overwrite_support import (KEPT, NEWEST, dos_attrs, dotted, every_file_question, heading,
                               overwrite_question, place_file, prologue, put_existing, tree,
                               written)
from qxrun import Case, message

STAMP = ib.DEFAULT_TIME            # every image file: 1995-03-05 14:07:08
NEWER = (1999, 1, 1, 0, 0, 0)
LATE = (2050, 6, 1, 12, 0, 0)


class Named:
    """One file of the image, with the file of the same name standing in the destination."""

    def __init__(self, name, data, old, old_stamp):
        self.name, self.data, self.old, self.old_stamp = name, data, old, old_stamp

    @property
    def base(self):
        return self.name.split('.')[0]

    def question(self, answer):
        return overwrite_question(self.base, 'TXT', (len(self.old), self.old_stamp, 0x20),
                                  (len(self.data), STAMP, 0x20), answer)


# A: the destination's copy is newer and differs; B: same date, time and size (other bytes);
# C: like A.  So every treatment shows: overwrite writes all three, keep none, update none
# (none of the image's files is newer), rename writes A.000, B.000 and C.000, and rename when
# it differs writes A.000 and C.000 but keeps B.
A = Named('A.TXT', b'a' * 700, b'old a', NEWER)
B = Named('B.TXT', b'b' * 500, b'B' * 500, STAMP)
C = Named('C.TXT', b'c' * 300, b'old c', NEWER)
TRIO = (A, B, C)


def outcome(f, what):
    """The console bytes of file f after its question (if any) for a treatment."""
    if what == 'write':
        return written(f.base, 'TXT', len(f.data))
    if what == 'rename':
        return written(f.base, 'TXT', len(f.data), number=0)
    return dotted(f.base, 'TXT') + {'keep': KEPT, 'newest': NEWEST}[what]


def files_after(treatments):
    """The destination's files once each file of the trio met its treatment."""
    files = {f.name: f.old for f in TRIO}
    for f, what in zip(TRIO, treatments):
        if what == 'write':
            files[f.name] = f.data
        elif what == 'rename':
            files[f.base + '.000'] = f.data
    return files


class Images:
    """Images built once per class with mkfs.fat and mtools; put() copies one into a test."""

    @classmethod
    def setUpClass(cls):
        cls._images = tempfile.TemporaryDirectory(prefix='qxmcp-overwrite-')
        cls.built = {}
        for key, entries in cls.IMAGES.items():
            path = os.path.join(cls._images.name, key)
            cls.built[key] = ib.build_raw(path, 3, entries=entries)

    @classmethod
    def tearDownClass(cls):
        cls._images.cleanup()

    def image(self, key, name='IMG.IMG'):
        self.put(name, self.built[key])
        return name


class OverwriteModes(Images, Case):
    IMAGES = {
        'trio': [ib.File(f.name, f.data, STAMP) for f in TRIO],
        'readme': [ib.File('README.TXT', b'R' * 1234, STAMP)],
        'late': [ib.File('README.TXT', b'R' * 1234, LATE)],
    }

    def seed_trio(self, dest):
        for f in TRIO:
            put_existing(self.path(dest), f.name, f.old, f.old_stamp)

    def test_options_without_question(self):
        self.image('trio')
        cases = [
            ('/o overwrites', '/o', ['write'] * 3),
            ('/y is /o', '/y', ['write'] * 3),
            ('/n keeps', '/n', ['keep'] * 3),
            ('/u writes only strictly newer files', '/u', ['newest'] * 3),
            ('/a is /u', '/a', ['newest'] * 3),
            ('/r writes numbered names', '/r', ['rename'] * 3),
            ('/e renames only what differs', '/e', ['rename', 'keep', 'rename']),
        ]
        for n, (name, option, treatments) in enumerate(cases):
            with self.subTest(name):
                dest = 'o%d' % n
                self.seed_trio(dest)
                expected = prologue('IMG.IMG') + heading() + b''.join(
                    outcome(f, what) for f, what in zip(TRIO, treatments))
                self.assertRun(['IMG', dest + '/', option], expected, 0, stdin=b'YYY')
                self.assertEqual(tree(self.path(dest)), files_after(treatments))

    def test_update_compares_date_then_time(self):
        """Dates and times compare as unsigned FAT words: years from 2044 on set the top bit."""
        cases = [
            ('same date and time: kept', 'readme', (1995, 3, 5, 14, 7, 8), False),
            ('same date, later time: kept', 'readme', (1995, 3, 5, 14, 7, 10), False),
            ('same date, two seconds earlier: written', 'readme', (1995, 3, 5, 14, 7, 6), True),
            ('earlier date, later time of day: written', 'readme', (1995, 3, 4, 23, 59, 58),
             True),
            ('later date, earlier time of day: kept', 'readme', (1995, 3, 6, 0, 0, 0), False),
            ('years older: written', 'readme', (1985, 6, 7, 8, 9, 10), True),
            ('an entry of 2050 over a file of 2020: written', 'late', (2020, 1, 1, 0, 0, 0),
             True),
            ('a file of 2050 before an entry of 1995: kept', 'readme', LATE, False),
        ]
        for n, (name, key, old_stamp, writes) in enumerate(cases):
            with self.subTest(name):
                self.image(key)
                dest = 'o%d' % n
                put_existing(self.path(dest), 'README.TXT', b'old', old_stamp)
                tail = written('README', 'TXT', 1234) if writes else dotted('README', 'TXT') + NEWEST
                self.assertRun(['IMG', dest + '/', '/u'], prologue('IMG.IMG') + heading() + tail, 0)
                self.assertEqual(tree(self.path(dest)),
                                 {'README.TXT': b'R' * 1234 if writes else b'old'})

    def test_numbered_names(self):
        self.image('readme')
        taken_1000 = ['README.%03u' % n for n in range(1000)]
        cases = [
            ('none taken: .000', [], [], 0),
            ('.000 and .001 taken: .002', ['README.000', 'README.001'], [], 2),
            ('a gap is taken first', ['README.001'], [], 0),
            ('a directory holds its number', [], ['README.000'], 1),
            ('names are case-insensitive', ['readme.000'], [], 1),
            ('.000 to .998 taken: .999', taken_1000[:999], [], 999),
            ('all of .000 to .999 taken: kept', taken_1000, [], None),
        ]
        for n, (name, files, dirs, number) in enumerate(cases):
            with self.subTest(name):
                dest = self.path('o%d' % n)
                put_existing(dest, 'README.TXT', b'old', NEWER)
                for f in files:
                    put_existing(dest, f, b'taken', NEWER)
                for d in dirs:
                    os.mkdir(os.path.join(dest, d))
                before = tree(dest)
                if number is None:
                    tail = dotted('README', 'TXT') + KEPT
                else:
                    tail = written('README', 'TXT', 1234, number=number)
                self.assertRun(['IMG', 'o%d/' % n, '/r'], prologue('IMG.IMG') + heading() + tail, 0)
                if number is not None:
                    before['README.%03u' % number] = b'R' * 1234
                self.assertEqual(tree(dest), before)

    def test_rename_when_it_differs(self):
        self.image('readme')
        cases = [
            ('same date, time and size: kept', b'R' * 1234, STAMP, False),
            ('same date, time and size, other bytes: kept', b'x' * 1234, STAMP, False),
            ('one byte shorter: renamed', b'R' * 1233, STAMP, True),
            ('two seconds later: renamed', b'R' * 1234, (1995, 3, 5, 14, 7, 10), True),
            ('another date: renamed', b'R' * 1234, (1995, 3, 4, 14, 7, 8), True),
        ]
        for n, (name, old, old_stamp, renames) in enumerate(cases):
            with self.subTest(name):
                dest = self.path('o%d' % n)
                put_existing(dest, 'README.TXT', old, old_stamp)
                if renames:
                    tail = written('README', 'TXT', 1234, number=0)
                else:
                    tail = dotted('README', 'TXT') + KEPT
                self.assertRun(['IMG', 'o%d/' % n, '/e'], prologue('IMG.IMG') + heading() + tail, 0)
                files = {'README.TXT': old}
                if renames:
                    files['README.000'] = b'R' * 1234
                self.assertEqual(tree(dest), files)

    def test_protected_file_loses_its_attributes_and_is_replaced(self):
        self.image('readme')
        cases = [
            ('read-only', True, None, 0x21),
            ('hidden', False, 0x22, 0x22),
            ('system', False, 0x24, 0x24),
            ('read-only, hidden and system', True, 0x27, 0x27),
        ]
        for n, (name, readonly, attrs, shown) in enumerate(cases):
            with self.subTest(name):
                dest = self.path('o%d' % n)
                path = put_existing(dest, 'README.TXT', b'old', NEWER, attrs, readonly)
                expected = (prologue('IMG.IMG') + heading()
                            + overwrite_question('README', 'TXT', (3, NEWER, shown),
                                                 (1234, STAMP, 0x20), 'Yes')
                            + written('README', 'TXT', 1234))
                self.assertRun(['IMG', 'o%d/' % n], expected, 0, stdin=b'y')
                self.assertEqual(tree(dest), {'README.TXT': b'R' * 1234})
                self.assertTrue(os.stat(path).st_mode & 0o200, 'still read-only')
                self.assertFalse((dos_attrs(path) or 0) & 0x07, 'still hidden or system')

    def test_shift_jis_name_ending_in_0x5c(self):
        # 表 is 0x95 0x5C: its trail byte is no separator, in the existence test, the
        # question's lines or the numbered name.
        sjis = '表'.encode('cp932')
        raw = bytearray(ib.build_raw(self.path('empty'), 3))
        place_file(raw, 3, 0, sjis, 'TXT', b'S' * 600, [2, 3])
        self.put('IMG.IMG', bytes(raw))
        dest = self.path('out').encode()
        put_existing(dest, sjis + b'.TXT', b'old', NEWER)
        # Built with a two-letter stand-in of the same width, then given the real bytes.
        expected = (overwrite_question('XX', 'TXT', (3, NEWER, 0x20), (600, STAMP, 0x20),
                                       'Rename') + written('XX', 'TXT', 600, number=0))
        expected = prologue('IMG.IMG') + heading() + expected.replace(b'XX', sjis)
        self.assertRun(['IMG', 'out/'], expected, 0, stdin=b'r')
        self.assertEqual(tree(dest), {sjis + b'.TXT': b'old', sjis + b'.000': b'S' * 600})

    def test_existing_name_in_another_case_is_the_same_file(self):
        self.image('readme')
        cases = [
            ('/o writes over it', '/o', written('README', 'TXT', 1234), b'R' * 1234),
            ('/n keeps it', '/n', dotted('README', 'TXT') + KEPT, b'old'),
        ]
        for n, (name, option, tail, left) in enumerate(cases):
            with self.subTest(name):
                dest = self.path('o%d' % n)
                put_existing(dest, 'readme.txt', b'old', NEWER)
                self.assertRun(['IMG', 'o%d/' % n, option], prologue('IMG.IMG') + heading() + tail, 0)
                self.assertEqual(tree(dest), {'readme.txt': left})

    def test_directory_of_the_name_is_no_existing_file(self):
        # The existence test finds files only: no question, and the create fails.
        self.image('trio')
        os.makedirs(self.path('out', 'A.TXT'))
        expected = (prologue('IMG.IMG') + heading() + dotted('A', 'TXT') + message(7)
                    + written('B', 'TXT', 500) + written('C', 'TXT', 300))
        self.assertRun(['IMG', 'out/'], expected, 7, stdin=b'YYY')
        self.assertEqual(tree(self.path('out')), {'A.TXT': None, 'B.TXT': B.data, 'C.TXT': C.data})


class OverwriteQuestion(Images, Case):
    IMAGES = {'trio': [ib.File(f.name, f.data, STAMP) for f in TRIO],
              'a': [ib.File('A.TXT', A.data, STAMP)]}

    def test_keys(self):
        """Each case: the keys, then per file the answer shown (None: not asked) and the
        treatment; a one-time answer asks again at the next file, a lasting one never."""
        self.image('trio')
        cases = [
            ('Y, N, other key', b'YNx', [('Yes', 'write'), ('No', 'keep'), ('No', 'keep')]),
            ('lower-case o and y', b'oyy', [('Yes', 'write')] * 3),
            ('U each time', b'UUU', [('Update', 'newest')] * 3),
            ('R each time', b'rRR', [('Rename', 'rename')] * 3),
            ('E makes later renames test for a difference', b'ERR',
             [('Rename', 'rename'), ('Rename', 'keep'), ('Rename', 'rename')]),
            ('Enter, Escape and an extended key keep', b'\r\x1b\x00',
             [('No', 'keep')] * 3),
            ('Ctrl-Y overwrites all', b'\x19', [('+Yes', 'write'), (None, 'write'), (None, 'write')]),
            ('Ctrl-O overwrites all', b'\x0f', [('+Yes', 'write'), (None, 'write'), (None, 'write')]),
            ('Ctrl-N keeps all', b'\x0e', [('+No', 'keep'), (None, 'keep'), (None, 'keep')]),
            ('A updates all', b'a', [('+Update', 'newest'), (None, 'newest'), (None, 'newest')]),
            ('Ctrl-A updates all', b'\x01',
             [('+Update', 'newest'), (None, 'newest'), (None, 'newest')]),
            ('Ctrl-U updates all', b'\x15',
             [('+Update', 'newest'), (None, 'newest'), (None, 'newest')]),
            ('Ctrl-R renames all', b'\x12',
             [('+Rename', 'rename'), (None, 'rename'), (None, 'rename')]),
            ('Ctrl-E renames all that differ', b'\x05',
             [('+Rename', 'rename'), (None, 'keep'), (None, 'rename')]),
            ('Tab first overwrites all', b'\t', [('+Yes', 'write'), (None, 'write'), (None, 'write')]),
            ('Tab after Y', b'Y\t', [('Yes', 'write'), ('+Yes', 'write'), (None, 'write')]),
            ('Tab after N', b'N\t', [('No', 'keep'), ('+No', 'keep'), (None, 'keep')]),
            ('Tab after U', b'U\t', [('Update', 'newest'), ('+Update', 'newest'), (None, 'newest')]),
            ('Tab after R', b'R\t', [('Rename', 'rename'), ('+Rename', 'rename'), (None, 'rename')]),
            ('Tab after E', b'E\t', [('Rename', 'rename'), ('+Rename', 'keep'), (None, 'rename')]),
        ]
        for n, (name, keys, answers) in enumerate(cases):
            with self.subTest(name):
                dest = 'o%d' % n
                for f in TRIO:
                    put_existing(self.path(dest), f.name, f.old, f.old_stamp)
                expected = prologue('IMG.IMG') + heading()
                for f, (answer, what) in zip(TRIO, answers):
                    expected += (f.question(answer) if answer else b'') + outcome(f, what)
                self.assertRun(['IMG', dest + '/'], expected, 0, stdin=keys)
                self.assertEqual(tree(self.path(dest)), files_after([w for _, w in answers]))

    def test_interrupt_at_the_question(self):
        self.image('trio')
        cases = [
            ('Ctrl-C at the first question', b'\x03', []),
            ('end of input at the first question', b'', []),
            ('end of input at the second question', b'y', ['write']),
        ]
        for n, (name, keys, done) in enumerate(cases):
            with self.subTest(name):
                dest = 'o%d' % n
                for f in TRIO:
                    put_existing(self.path(dest), f.name, f.old, f.old_stamp)
                expected = prologue('IMG.IMG') + heading()
                for f, what in zip(TRIO, done):
                    expected += f.question('Yes') + outcome(f, what)
                expected += TRIO[len(done)].question(None)
                self.assertRun(['IMG', dest + '/'], expected, 254, stdin=keys)
                self.assertEqual(tree(self.path(dest)), files_after(done + ['keep'] * 3))

    def test_answers_carry_into_later_images(self):
        self.put('IMG1.IMG', self.built['a'])
        self.put('IMG2.IMG', self.built['a'])
        cases = [
            ('a lasting answer is not asked again', b'\x12',
             [('+Rename', 0), (None, 1)]),
            ('a one-time answer is asked again', b'RN', [('Rename', 0), ('No', None)]),
        ]
        for n, (name, keys, per_image) in enumerate(cases):
            with self.subTest(name):
                dest = self.path('o%d' % n)
                put_existing(dest, 'A.TXT', A.old, A.old_stamp)
                expected = b''
                files = {'A.TXT': A.old}
                for image, (answer, number) in zip(('IMG1.IMG', 'IMG2.IMG'), per_image):
                    expected += prologue(image) + heading()
                    expected += A.question(answer) if answer else b''
                    if number is None:
                        expected += dotted('A', 'TXT') + KEPT
                    else:
                        expected += written('A', 'TXT', len(A.data), number=number)
                        files['A.%03u' % number] = A.data
                self.assertRun(['IMG*', 'o%d/' % n], expected, 0, stdin=keys)
                self.assertEqual(tree(dest), files)


class EveryFileQuestion(Images, Case):
    """/m: a question before every new file and every subdirectory (its name with <DIR>)."""

    IMAGES = {'tree': [ib.File('A.TXT', b'a' * 700, STAMP), ib.Dir('SUB', STAMP),
                       ib.File('SUB/B.TXT', b'b' * 500, STAMP), ib.File('C.TXT', b'c' * 300, STAMP)]}

    def asked(self, base, size, answer):
        out = dotted(base, 'TXT') + every_file_question(answer)
        if answer and answer.endswith('Yes'):
            out += written(base, 'TXT', size)
        return out

    def test_answers(self):
        self.image('tree')
        def sub_asked(answer):
            return dotted('SUB', directory=True) + every_file_question(answer)
        sub_block = heading('SUB\\')
        back = heading()
        b_line, c_line = written('B', 'TXT', 500), written('C', 'TXT', 300)
        all_files = {'A.TXT': b'a' * 700, 'SUB': None, 'SUB/B.TXT': b'b' * 500,
                     'C.TXT': b'c' * 300}
        cases = [
            ('Yes to everything', b'YyYY',
             self.asked('A', 700, 'Yes') + sub_asked('Yes') + sub_block
             + self.asked('B', 500, 'Yes') + back + self.asked('C', 300, 'Yes'),
             0, all_files),
            ('All stops the questions', b'A',
             self.asked('A', 700, '+Yes') + sub_block + b_line + back + c_line, 0, all_files),
            ('No on a subdirectory skips all of it', b'YNY',
             self.asked('A', 700, 'Yes') + sub_asked('No') + self.asked('C', 300, 'Yes'),
             0, {'A.TXT': b'a' * 700, 'C.TXT': b'c' * 300}),
            ('No on files', b'NYNx',
             self.asked('A', 700, 'No') + sub_asked('Yes') + sub_block
             + self.asked('B', 500, 'No') + back + self.asked('C', 300, 'No'),
             0, {'SUB': None}),
            ('All inside the subdirectory', b'nYA',
             self.asked('A', 700, 'No') + sub_asked('Yes') + sub_block
             + self.asked('B', 500, '+Yes') + back + c_line,
             0, {'SUB': None, 'SUB/B.TXT': b'b' * 500, 'C.TXT': b'c' * 300}),
            ('end of input at a subdirectory', b'Y',
             self.asked('A', 700, 'Yes') + sub_asked(None), 254, {'A.TXT': b'a' * 700}),
        ]
        for n, (name, keys, walk, status, files) in enumerate(cases):
            with self.subTest(name):
                self.assertRun(['IMG', 'o%d/' % n, '/m'], prologue('IMG.IMG') + heading() + walk,
                               status, stdin=keys)
                self.assertEqual(tree(self.path('o%d' % n)), files)

    def test_existing_file_meets_the_overwrite_policy_instead(self):
        self.image('tree')
        old = (5, NEWER, 0x20)
        tail = (dotted('SUB', directory=True) + every_file_question('Yes') + heading('SUB\\')
                + self.asked('B', 500, 'Yes') + heading() + self.asked('C', 300, 'Yes'))
        cases = [
            ('lasting overwrite: no question at all', ['/o'], b'YYY',
             written('A', 'TXT', 700)),
            ('ask: the overwrite question only', [], b'yYYY',
             overwrite_question('A', 'TXT', old, (700, STAMP, 0x20), 'Yes')
             + written('A', 'TXT', 700)),
        ]
        for n, (name, options, keys, a_part) in enumerate(cases):
            with self.subTest(name):
                put_existing(self.path('o%d' % n), 'A.TXT', b'old a', NEWER)
                self.assertRun(['IMG', 'o%d/' % n, '/m'] + options,
                               prologue('IMG.IMG') + heading() + a_part + tail, 0, stdin=keys)
                self.assertEqual(tree(self.path('o%d' % n))['A.TXT'], b'a' * 700)


class Flattening(Images, Case):
    """A file pattern (*.TXT) without /s writes the files of every level into the destination:
    the second file of one name meets the overwrite policy, facing the first."""

    FIRST = b'1' * 100
    SECOND = b'2' * 200
    LATER = (1996, 1, 1, 10, 0, 0)
    IMAGES = {'twice': [ib.File('A.TXT', FIRST, STAMP), ib.Dir('SUB', STAMP),
                        ib.File('SUB/A.TXT', SECOND, LATER)]}

    def test_same_name_at_two_levels(self):
        self.image('twice')
        first, second = self.FIRST, self.SECOND
        cases = [
            ('/n keeps the first', ['/n'], b'', dotted('A', 'TXT') + KEPT, {'A.TXT': first}),
            ('/r writes the second as A.000', ['/r'], b'', written('A', 'TXT', 200, number=0),
             {'A.TXT': first, 'A.000': second}),
            ('/o writes the second over the first', ['/o'], b'', written('A', 'TXT', 200),
             {'A.TXT': second}),
            ('/u writes the newer second', ['/u'], b'', written('A', 'TXT', 200),
             {'A.TXT': second}),
            ('asked: No', [], b'n',
             overwrite_question('A', 'TXT', (100, STAMP, 0x20), (200, self.LATER, 0x20), 'No')
             + dotted('A', 'TXT') + KEPT, {'A.TXT': first}),
            ('asked: Yes', [], b'y',
             overwrite_question('A', 'TXT', (100, STAMP, 0x20), (200, self.LATER, 0x20), 'Yes')
             + written('A', 'TXT', 200), {'A.TXT': second}),
        ]
        for n, (name, options, keys, second_part, files) in enumerate(cases):
            with self.subTest(name):
                expected = (prologue('IMG.IMG') + heading() + written('A', 'TXT', 100)
                            + heading('SUB\\') + second_part + heading())
                self.assertRun(['IMG', 'o%d/' % n, '*.TXT'] + options, expected, 0, stdin=keys)
                self.assertEqual(tree(self.path('o%d' % n)), files)


if __name__ == '__main__':
    unittest.main()
