"""FAT12 disks of the sizes that only their parameter block describes: 160 KB and 180 KB single
sided, DMF 1.68 MB and 1.72 MB, 2.88 MB.  Made by `mformat -t T -h H -s S` and by mkfs.fat,
raw and behind the 4096-byte leading header, they list as mdir, mattrib and fls see them
(files and free space), extract as mcopy does, recover a deleted file, and print their own
track-map heading (a fifth row for the 164 tracks of DMF 1.72 MB).  A block that does not
describe exactly the disk that the file's size makes, or whose FAT copies deny it, is refused
with message (2); so is a headered image naming one of these media; a D88 file as long as one
of these disks is still read as a D88 file."""

import os
import re
import tempfile
import unittest

import d88build as d88
import extract_support as X
import imagebuild as ib
import listing_fixtures as F
from qxrun import Case, message, run

NAME = 'DISK.IMG'
SERIAL = 0x2468ACE0
BIG = bytes((i * 13 + i // 1019) & 0xFF for i in range(70000))
OLD = b'old data ' * 500
PATTERN = bytes((i * 29 + i // 251) & 0xFF for i in range(4099))
FILES = [
    ('README.TXT', b'R' * 1234, (1995, 3, 5, 14, 7, 8)),
    ('BIG.DAT', BIG, (1998, 12, 31, 23, 59, 58)),
    ('SUB/B.TXT', b'hello', (2001, 12, 31, 23, 59, 58)),
    ('SUB/INNER/DEEP.TXT', b'd' * 3000, (1996, 1, 2, 9, 5, 0)),
    ('OLD.TXT', OLD, (1997, 6, 7, 8, 9, 10)),
]


# (name, kilobytes (1722 for the 1.72 MB disk's 3444 sectors), cylinders, heads, sectors per track, track-map heading, tracks)
SIZES = [
    ('160 KB', 160, 40, 1, 8, b'1D 160K', 40),
    ('180 KB', 180, 40, 1, 9, b'1D 180K', 40),
    ('DMF 1.68 MB', 1680, 80, 2, 21, b'2HD 1.68M DMF', 160),
    ('DMF 1.72 MB', 1722, 82, 2, 21, b'2HD 1.72M DMF', 164),
    ('2.88 MB', 2880, 80, 2, 36, b'2ED 2.88M', 160),
]


def fill(path):
    """Adds FILES to the image at path and a file that takes all the space left, up to the
    disk's last sector, then deletes OLD.TXT; returns the image's bytes."""
    for directory in ('SUB', 'SUB/INNER'):
        ib.add_dir(path, directory)
    for name, data, stamp in FILES:
        ib.add_file(path, name, data, stamp)
    free = mdir_free(path)
    ib.add_file(path, 'FILL.BIN', (PATTERN * (free // len(PATTERN) + 1))[:free])
    ib.delete(path, 'OLD.TXT')
    with open(path, 'rb') as f:
        return f.read()


def with_mformat(path, cylinders, heads, sectors, extra=()):
    if os.path.exists(path):
        os.remove(path)
    ib._tool(['mformat', '-C', '-t', str(cylinders), '-h', str(heads), '-s', str(sectors),
              '-v', 'MYDISK', '-N', '%08X' % SERIAL] + list(extra) + ['-i', path, '::'])
    return fill(path)


def with_mkfs(path, kilobytes, heads, sectors, extra=()):
    """mkfs.fat at the size, unaligned so that its block counts every sector of the disk."""
    if os.path.exists(path):
        os.remove(path)
    ib._tool(['mkfs.fat', '-C', '-a', '-F', '12', '-g', '%d/%d' % (heads, sectors), '--invariant',
              '-i', '%08X' % SERIAL, '-n', 'MYDISK'] + list(extra) + [path, str(kilobytes)])
    return fill(path)


def mdir_free(path):
    """The free bytes that mdir reports (its digits are grouped with blanks)."""
    text = F.mtool('mdir', '-i', path, '::')
    found = re.search(r'([\d ]+) bytes free', text)
    if not found:
        raise AssertionError(text)
    return int(found.group(1).replace(' ', ''))


def track_map(heading, tracks):
    out = b'\n[TRACK MAP]  (' + heading + b' format)'
    for row in range(0, max(160, tracks), 40):
        out += b'\n%3d:' % row + b'O' * max(0, min(40, tracks - row))
    return F.crlf(out + b'\n')


def patch(raw, offset, value, size=2):
    out = bytearray(raw)
    out[offset:offset + size] = value.to_bytes(size, 'little')
    return bytes(out)


def without_block(raw):
    """The disk with its boot sector's parameter block cleared, as DOS 1.x wrote them."""
    return raw[:0x0B] + bytes(0x24 - 0x0B) + raw[0x24:]


class Sizes(Case):
    def roads(self, image):
        """(output and status of /s, of an extraction, of an extraction with /d, and the files
        each extraction left), for the image written as DISK.IMG in a directory of its own."""
        here = tempfile.mkdtemp(dir=self.dir)
        ib.write(os.path.join(here, NAME), image)
        listed = run([NAME, '/s'], cwd=here)
        extracted = run([NAME, 'out/'], cwd=here)
        recovered = run([NAME, 'undeleted/', '/d'], cwd=here)
        return (listed, extracted, recovered, X.snapshot(os.path.join(here, 'out')),
                X.snapshot(os.path.join(here, 'undeleted')))

    def check_disk(self, path, raw, heading, tracks):
        roads = self.roads(raw)
        (listed, status), (_, x_status), (_, d_status), files, undeleted = roads
        self.assertEqual((status, x_status, d_status), (0, 0, 0), listed)
        self.assertTrue(listed.startswith(track_map(heading, tracks)), listed[:400])
        self.assertEqual(F.parse_listing(listed), F.tool_facts(path))
        self.assertGreaterEqual(len(F.parse_listing(listed)), len(FILES) + 1)
        self.assertTrue(listed.endswith(F.crlf(F.free_space(mdir_free(path)))), listed[-200:])
        self.assertEqual(files, X.mcopy_tree(path))
        self.assertEqual(undeleted[b'$LD.TXT'], ('file', OLD))
        self.assertEqual({k: v for k, v in undeleted.items() if k != b'$LD.TXT'}, files)
        # Behind the 4096-byte leading header: the same bytes, statuses and files.
        self.assertEqual(self.roads(ib.leading_header(raw)), roads)

    def test_mformat_disks_read_as_mtools_reads_them(self):
        for name, kilobytes, cylinders, heads, sectors, heading, tracks in SIZES:
            with self.subTest(name):
                path = self.path('mformat-%d.img' % kilobytes)
                raw = with_mformat(path, cylinders, heads, sectors)
                self.assertEqual(len(raw), kilobytes * 1024)
                self.check_disk(path, raw, heading, tracks)

    def test_mkfs_disks_read_as_mtools_reads_them(self):
        layouts = [(size, ()) for size in SIZES] + [
            # The distribution disks' own layout: clusters of 2 KB, 16 root entries.
            (SIZES[2], ('-s', '4', '-r', '16')),
            (SIZES[4], ('-s', '4', '-f', '1', '-R', '2')),
        ]
        for (name, kilobytes, cylinders, heads, sectors, heading, tracks), extra in layouts:
            with self.subTest(name, options=extra):
                path = self.path('mkfs-%d.img' % kilobytes)
                raw = with_mkfs(path, kilobytes, heads, sectors, extra)
                self.assertEqual(len(raw), kilobytes * 1024)
                self.check_disk(path, raw, heading, tracks)

    def test_a_block_that_does_not_describe_the_disk_is_refused(self):
        r180 = with_mformat(self.path('r180.img'), 40, 1, 9)
        r1720 = with_mformat(self.path('r1722.img'), 82, 2, 21)
        r2880 = with_mformat(self.path('r2880.img'), 80, 2, 36)
        # mkfs.fat aligns the data area and leaves the last sectors of a 180 KB disk out of
        # its block: 352 sectors in a file of 360.
        aligned = self.path('aligned.img')
        ib._tool(['mkfs.fat', '-C', '-F', '12', '--invariant', aligned, '180'])
        with open(aligned, 'rb') as f:
            aligned180 = f.read()
        self.assertEqual(int.from_bytes(aligned180[0x13:0x15], 'little'), 352)
        cases = [
            ('no parameter block, the 160 KB media byte', without_block(patch(r180, 512, 0xFE, 1))),
            ('no parameter block, the second FAT denying the media byte',
             without_block(patch(r180, 512 * 3, 0, 1))),
            ('nothing but zeros', bytes(len(r2880))),
            ('one sector fewer', patch(r180, 0x13, 359)),
            ('one sector more', patch(r180, 0x13, 361)),
            ('the 1.68 MB count in a 1.72 MB file', patch(r1720, 0x13, 3360)),
            ('a 32-bit count where the 16-bit one is 0', patch(patch(r2880, 0x13, 0), 0x20, 5761, 4)),
            ('sectors of 1024 bytes', patch(r2880, 0x0B, 1024)),
            ('a FAT size the copies deny', patch(r2880, 0x16, 8)),
            ('mkfs.fat, aligned', aligned180),
            ('aligned, behind the leading header', ib.leading_header(aligned180)),
            ('the 1.72 MB count one short, behind the leading header',
             ib.leading_header(patch(r1720, 0x13, 3443))),
        ]
        # The 32-bit count is read when the 16-bit one is 0: the exact count is accepted.
        self.assertEqual(self.roads(patch(patch(r2880, 0x13, 0), 0x20, 5760, 4)), self.roads(r2880))
        for name, image in cases:
            with self.subTest(name):
                here = tempfile.mkdtemp(dir=self.dir)
                ib.write(os.path.join(here, NAME), image)
                self.assertRun([NAME, '/s'], message(2, NAME), 2, cwd=here)
                self.assertRun([NAME, 'out/'], message(2, NAME), 2, cwd=here)
                self.assertFalse(os.path.exists(os.path.join(here, 'out')))

    def test_dos1_disks_without_a_parameter_block(self):
        # DOS 1.x wrote no block: the first FAT's media byte names the disk (0xFE 160 KB, 0xFC
        # 180 KB, single-sided; 0xFF 320 KB and 0xFD 360 KB by their size), read with DOS's
        # layout for it, as the same disk with its block is, raw and behind the leading header.
        for cylinders, heads, sectors, media in ((40, 1, 8, 0xFE), (40, 1, 9, 0xFC), (40, 2, 8, 0xFF),
                                                 (40, 2, 9, 0xFD)):
            with self.subTest(heads=heads, sectors=sectors):
                raw = with_mformat(self.path('dos1.img'), cylinders, heads, sectors)
                self.assertEqual(raw[512], media)
                cleared = without_block(raw)
                expected = self.roads(raw)
                self.assertEqual(expected[0][1], 0)
                self.assertEqual(self.roads(cleared), expected)
                self.assertEqual(self.roads(ib.leading_header(cleared)), expected)

    def test_a_headered_image_naming_these_media_is_refused(self):
        raw = with_mformat(self.path('h160.img'), 40, 1, 8)
        for media in (8, 9, 10, 11, 12, 13):
            with self.subTest(media=media):
                here = tempfile.mkdtemp(dir=self.dir)
                image = bytes([media]) + bytes([1] * 40 + [0] * 121) + raw
                ib.write(os.path.join(here, NAME), image)
                self.assertRun([NAME], message(2, NAME), 2, cwd=here)

    def test_a_d88_file_of_such_a_size_is_read_as_d88(self):
        # The first 34 tracks of a 360 KB disk as a D88 file, padded after the disk to the
        # size of a raw 160 KB (and 180 KB) disk: the padding is not the disk's.
        raw = ib.build_raw(self.path('d360.img'), 7, 'MYDISK', entries=[ib.File('A.TXT', b'a' * 5000)])
        tracks = d88.raw_tracks(raw, 7)[:34] + [None] * 46
        disk = d88.disk(tracks, d88.MEDIA_2D)
        for size in (160 * 1024, 180 * 1024, 160 * 1024 + 4096):
            with self.subTest(size=size):
                self.assertLess(len(disk), size)
                padded = disk + bytes(size - len(disk))
                self.assertEqual(self.roads(padded), self.roads(disk))
                (listed, status), *_ = self.roads(padded)
                self.assertEqual(status, 0)
                self.assertIn(b'A        TXT', listed)


if __name__ == '__main__':
    unittest.main()
