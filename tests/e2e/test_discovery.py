"""Finding image files: the extension list, wildcards, directories, drives, and the checks of
a header.  The file that was opened shows in message (2): each image here is too short to
hold a header, or holds a header that is refused."""

import os
import unittest

import expect
import imagebuild
from qxrun import Case, message

# Every extension tried for a name without one, in the order tried: the raw and headered
# names, those of PC-98 disk images (raw and D88), then those of the record-based and
# compressed forms.
EXTENSIONS = ['QXM', 'QXN', 'DAT', '2HD', '2HC', '2HQ', '125', '121', '144', '2DD', '640',
              '720', 'DSK', 'VOL', 'FD', 'FDD', 'IMG', 'FDI', '2D', '320', '360', 'HDM',
              'D88', 'D98', 'NFD', 'DIM', 'IMD', 'TD0', 'CQM', 'HFE', 'DCP', 'DCU', 'DIP']


def refused(*paths):
    return b''.join(message(2, p) for p in paths)


class ExtensionList(Case):
    def test_first_existing_extension_in_list_order_wins(self):
        # Case i holds the extensions from i on and the bare name: the i-th is opened alone.
        for i, ext in enumerate(EXTENSIONS):
            with self.subTest(ext):
                for later in EXTENSIONS[i:]:
                    self.put('%d/DISK.%s' % (i, later))
                self.put('%d/DISK' % i)
                self.assertRun(['DISK'], refused('DISK.' + ext), 2, cwd=self.path(str(i)))

    def test_named_files(self):
        cases = [
            ('bare name is the 22nd try', ['DISK'], ['DISK'], 'DISK'),
            ('DISK.QXM before DISK.IMG', ['DISK.IMG', 'DISK.QXM'], ['DISK'], 'DISK.QXM'),
            ('full name', ['DISK.IMG', 'DISK.QXM'], ['DISK.IMG'], 'DISK.IMG'),
            ('name found under its host spelling', ['disk.qxm'], ['DISK'], 'disk.qxm'),
            ('other extension only by full name', ['DISK.BIN'], ['DISK.BIN'], 'DISK.BIN'),
            ('trailing blank extension finds the two-letter one', ['X.FD', 'X.FDD'],
             ['X.fd '], 'X.FD'),
            ('2D from "2d "', ['X.2D', 'X.2DD'], ['X.2d '], 'X.2D'),
            ('a raw-sized extension does not decide the form', ['DISK.720'], ['DISK'], 'DISK.720'),
        ]
        for n, (name, files, args, opened) in enumerate(cases):
            with self.subTest(name):
                for f in files:
                    self.put('%d/%s' % (n, f))
                self.assertRun(args, refused(opened), 2, cwd=self.path(str(n)))


class Wildcards(Case):
    def test_matches_come_in_byte_order_from_the_first_matching_pattern(self):
        cases = [
            ('star stays on *.qxm', ['B.IMG', 'A.QXM'], ['*'], ['A.QXM']),
            ('byte order, capitals first', ['b.qxm', 'C.QXM', 'A.QXM', 'D.IMG'], ['*'],
             ['A.QXM', 'C.QXM', 'b.qxm']),
            ('bare star: names without extension only', ['Z.BIN', 'Y', 'X'], ['*'], ['X', 'Y']),
            ('question mark', ['D1.IMG', 'D2.IMG', 'DX1.IMG'], ['D?'], ['D1.IMG', 'D2.IMG']),
            ('star.star', ['B.IMG', 'A.QXM'], ['*.*'], ['A.QXM', 'B.IMG']),
        ]
        for n, (name, files, args, opened) in enumerate(cases):
            with self.subTest(name):
                for f in files:
                    self.put('%d/%s' % (n, f))
                self.assertRun(args, refused(*opened), 2, cwd=self.path(str(n)))

    def test_attribute_mask(self):
        # Ordinary and hidden files match a pattern; directories and system files do not,
        # but a system file still opens under its exact name.
        os.makedirs(self.path('A.QXM'))
        self.put('B.QXM')
        self.put('C.QXM')
        self.put('D.QXM')
        try:
            os.setxattr(self.path('C.QXM'), 'user.DOSATTRIB', b'0x22')
            os.setxattr(self.path('D.QXM'), 'user.DOSATTRIB', b'0x24')
        except OSError:
            self.skipTest('this file system keeps no extended attributes')
        self.assertRun(['*'], refused('B.QXM', 'C.QXM'), 2)
        self.assertRun(['D.QXM'], refused('D.QXM'), 2)

    def test_trailing_separator_or_drive_gets_a_star(self):
        self.put('DISKS/DISK.IMG')
        self.put('DISKS/SUB/OTHER.QXM')
        drive = {'QXMCP_DRIVE_D': self.path('DISKS')}
        cases = [
            ('slash', ['DISKS/'], None, 'DISKS/DISK.IMG'),
            ('backslash', ['DISKS\\'], None, 'DISKS\\DISK.IMG'),
            ('two levels', ['DISKS\\SUB\\'], None, 'DISKS\\SUB\\OTHER.QXM'),
            ('drive alone', ['D:'], drive, 'D:DISK.IMG'),
            ('drive root', ['D:\\'], drive, 'D:\\DISK.IMG'),
            ('name on a drive', ['D:SUB/OTHER'], drive, 'D:SUB/OTHER.QXM'),
            ('host root as drive Z', ['Z:' + self.path('DISKS', 'DISK')], None,
             'Z:' + self.path('DISKS', 'DISK.IMG')),
        ]
        for name, args, env, opened in cases:
            with self.subTest(name):
                self.assertRun(args, refused(opened), 2, env=env)

    def test_shift_jis_trail_byte_is_no_separator(self):
        # 0x95 0x5C is one character: nothing is appended, and the name is opened as it is.
        self.put(b'\x95\x5c')
        self.assertRun([b'\x95\x5c'], refused(b'\x95\x5c'), 2)

    def test_nothing_to_open(self):
        os.makedirs(self.path('EMPTY'))
        self.put('OTHER/X.QXM')
        cases = [
            ('no such name', ['NOSUCH']),
            ('empty directory', ['EMPTY/']),
            ('no such directory', ['NODIR\\DISK']),
            ('unmapped drive', ['Q:DISK']),
            ('file in another directory', ['X']),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertRun(args, message(1), 1)


class HeaderChecks(Case):
    def test_refused_headers_and_short_files(self):
        good = imagebuild.header_only(3)
        cases = [
            ('empty file', b''),
            ('161 bytes: header read short', good[:161]),
            ('media type 0', imagebuild.header_only(0)),
            ('media type 8', imagebuild.header_only(8)),
            ('media type 0x0C is no header type', imagebuild.header_only(0x0C)),
            ('flag 2 for track 0', bytes([3, 2]) + good[2:]),
            ('flag 2 for the 161st track', good[:161] + b'\x02'),
            ('flag 0xFF', bytes([5]) + bytes([1] * 80 + [0xFF] + [1] * 80)),
            ('valid header, nothing behind it', good),
        ]
        for name, data in cases:
            with self.subTest(name):
                self.put('BAD.QXM', data)
                self.assertRun(['BAD'], refused('BAD.QXM'), 2)

    def test_every_refused_image_is_reported_and_the_status_is_2(self):
        self.put('A.QXM', imagebuild.header_only(0))
        self.put('B.QXM', b'')
        self.put('C.QXM', imagebuild.header_only(1, [1] * 160 + [2]))
        self.assertRun(['*'], refused('A.QXM', 'B.QXM', 'C.QXM'), 2)


class MixedRun(Case):
    def test_a_good_image_does_not_clear_the_status(self):
        good = imagebuild.build_raw(self.path('build.bin'), 7, None, 0x01020304)

        def listing(path):
            return (expect.track_map(7, 'O' * 80) + expect.volume(path, None, 0x01020304)
                    + expect.heading() + expect.count_line(0, 0)
                    + expect.free_space(354 * 1024))
        cases = [
            ('refused, then good', {'A.IMG': b'', 'B.IMG': good},
             message(2, 'A.IMG') + listing('B.IMG')),
            ('good, then refused', {'A.IMG': good, 'B.IMG': b'x'},
             listing('A.IMG') + message(2, 'B.IMG')),
        ]
        for n, (name, files, expected) in enumerate(cases):
            with self.subTest(name):
                for f, data in files.items():
                    self.put('%d/%s' % (n, f), data)
                self.assertRun(['*'], expected, 2, cwd=self.path(str(n)))


class PathLimits(Case):
    def test_image_spec_of_more_than_127_characters_is_refused(self):
        # Both the long name and its 127-character beginning exist: neither is opened.
        long_name = 'N' * 128
        self.put(long_name)
        self.put(long_name[:127])
        self.assertRun([long_name], message(1), 1)
        self.assertRun(['./' + 'N' * 126], message(1), 1)

    def test_image_spec_of_123_characters_tries_every_extension(self):
        name = 'M' * 123
        self.put(name + '.IMG')
        self.assertRun([name], refused(name + '.IMG'), 2)

    def test_image_spec_from_the_variable_is_held_to_the_same_bound(self):
        self.put('N' * 128)
        self.assertRun([], message(1), 1, env={'QXMCP': 'N' * 128})

    def test_destination_of_more_than_127_characters_is_refused(self):
        self.put('DISK.QXM')
        # Refused when the arguments are taken up, before any search.
        self.assertRun(['DISK', 'OUT\\' + 'D' * 124], message(3), 3)
        self.assertRun(['NOSUCH', 'OUT\\' + 'D' * 124], message(3), 3)
        # 127 characters pass: the search runs.
        self.assertRun(['NOSUCH', 'OUT\\' + 'D' * 123], message(1), 1)
        self.assertRun(['DISK', 'OUT\\' + 'D' * 123], refused('DISK.QXM'), 2)


if __name__ == '__main__':
    unittest.main()
