"""Selections that once took the wrong files: one wildcard over short and long host names
selects both kinds alike; a name the create will refuse (a forbidden byte) still meets the
per-file question of /m; the second byte of a double-byte character never folds, so that a
file specification selects no file of another character."""

import os
import unittest

import extract_support as X
import imagebuild as ib
from overwrite_support import dotted, every_file_question, heading, prologue, tree
from qxrun import Case, message

MEDIA = 3
STAMP = ib.DEFAULT_TIME


class Selections(Case):
    def test_one_wildcard_takes_short_and_long_names_alike(self):
        raw = ib.build_raw(self.path('b.img'), 6)
        os.makedirs(self.path('f'))
        for name in ('B.IMG', 'my disk.img', 'a.long.name.img', 'NOTE.TXT'):
            ib.write(self.path('f', name), raw)
        for pattern in ('f/*.img', 'f/*.IMG', 'f/*'):
            with self.subTest(pattern):
                out, status = self.run_qx([pattern])
                self.assertEqual(status, 0)
                self.assertEqual(out.count(b'[TRACK MAP]'), 3, out[:400])
                for name in (b'B.IMG', b'my disk.img', b'a.long.name.img'):
                    self.assertIn(name, out)

    def test_a_name_the_create_refuses_meets_the_question_of_m(self):
        raw = bytearray(ib.build_raw(self.path('b.img'), MEDIA, entries=[ib.File('AXB.TXT', b'x' * 100, STAMP)]))
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'AXB.TXT'), 'A|B')
        self.put('IMG.IMG', bytes(raw))
        line = dotted('A|B', 'TXT')
        cases = [
            ('No skips it', b'n', line + every_file_question('No'), 0),
            ('Yes: the create is refused', b'y', line + every_file_question('Yes') + line + message(7), 7),
        ]
        for n, (case, keys, walk, status) in enumerate(cases):
            with self.subTest(case):
                self.assertRun(['IMG', 'o%d/' % n, '/m'], prologue('IMG.IMG') + heading() + walk, status,
                               stdin=keys)
                self.assertEqual(tree(self.path('o%d' % n)), {})

    def test_a_trail_byte_never_folds(self):
        # ャ is 83 61 and ア is 83 41: the second bytes are "a" and "A".
        raw = bytearray(ib.build_raw(self.path('b.img'), MEDIA, entries=[
            ib.File('X1.TXT', b'small ya', STAMP), ib.File('X2.TXT', b'ka', STAMP)]))
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'X1.TXT'), b'\x83\x61')
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'X2.TXT'), b'\x83\x4a')
        self.put('IMG.IMG', bytes(raw))
        cases = [
            ('ア selects no ャ', b'\x83\x41.TXT', {}),
            ('ャ selects ャ', b'\x83\x61.TXT', {b'\x83\x61.TXT': b'small ya'}),
            ('ャ in lower case still selects only ャ', b'\x83\x61.txt', {b'\x83\x61.TXT': b'small ya'}),
            ('a wildcard after the character', b'\x83\x61*.*', {b'\x83\x61.TXT': b'small ya'}),
        ]
        for n, (case, spec, files) in enumerate(cases):
            with self.subTest(case):
                out, status = self.run_qx([b'IMG', b'o%d/' % n, spec])
                self.assertEqual(status, 0)
                got = {name: body for name, (kind, *rest) in X.snapshot(self.path('o%d' % n)).items()
                       for body in rest}
                self.assertEqual(got, files)


if __name__ == '__main__':
    unittest.main()
