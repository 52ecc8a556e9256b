"""D88 images: every road (listings with /s, /d, /ds and /v, extraction, extraction with
recovery) on a D88 disk prints the same bytes, ends with the same status and leaves the same
files as on the raw image of the same disk, for every geometry and for the forms writers
produce (interleaved sectors, the older 0x2A0 header, unused entries holding the disk size, a
2DD disk under the 2D media byte, a disk name, several disks in one file).  A damaged disk
differs only where it is damaged: its track shows X in the track map, and a sector missing or
without data reads as the same disk with that track left out of a headered image does.  Disks
of no FAT12 geometry are refused.

The raw images come from mkfs.fat and mtools; d88build wraps them."""

import os
import tempfile
import unittest

import d88build as d88
import imagebuild as ib
from fault_support import fault_env, why_not_usable
from qxrun import Case, message, run

NAME = 'DISK.IMG'
BIG = bytes((i * 7 + i // 509) & 0xFF for i in range(100000))
ENTRIES = [
    ib.File('README.TXT', b'R' * 1234, (1995, 3, 5, 14, 7, 8)),
    ib.File('BIG.DAT', BIG, (1998, 12, 31, 23, 59, 58)),
    ib.Dir('SUB', (1996, 1, 2, 9, 5, 0)),
    ib.File('SUB/B.TXT', b'hello', (2001, 12, 31, 23, 59, 58), '+h'),
    ib.File('OLD.TXT', b'old data ' * 300),
    ib.Dir('GONE'),
    ib.Deleted('OLD.TXT'),
    ib.Deleted('GONE', directory=True),
]

# (name, arguments after the image name); extraction roads write into out/.
ROADS = [
    ('root', []),
    ('/s', ['/s']),
    ('/d /s', ['/d', '/s']),
    ('/ds /s /v', ['/ds', '/s', '/v']),
    ('extract', ['out/']),
    ('extract /ds', ['out/', '/ds']),
]


def tree(root):
    """Every entry below root: relative path -> ('dir',) or ('file', bytes, mtime, mode). (A
    made directory's time is that of the run.)"""
    out = {}
    for here, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(here, name)
            info = os.lstat(full)
            rel = os.path.relpath(full, root)
            if os.path.isdir(full):
                out[rel] = ('dir',)
            else:
                with open(full, 'rb') as f:
                    out[rel] = ('file', f.read(), info.st_mtime_ns, info.st_mode)
    return out


def without_times(files):
    return {k: v[:2] + v[3:] if v[0] == 'file' else v for k, v in files.items()}


def with_marks(output, marks):
    """The output with the track map's mark of each track in `marks` ({track: 'X'}) replaced."""
    out = bytearray(output)
    start = out.index(b'[TRACK MAP]')
    for track, mark in marks.items():
        row = track // 40 * 40
        label = out.index(b'\r\n%3d:' % row, start) + 6
        out[label + track - row] = ord(mark)
    return bytes(out)


def big_track(raw, media):
    """A track in the middle of BIG.DAT: every sector of it holds that file's data."""
    clusters = ib.chain(raw, media, ib.first_cluster_of(raw, media, 'BIG.DAT'))
    return d88.cluster_location(media, clusters[len(clusters) // 2])[0]


class D88Case(Case):
    @classmethod
    def setUpClass(cls):
        cls._images = tempfile.TemporaryDirectory(prefix='qxmcp-d88-')
        cls.raw = {}
        for media in ib.GEOMETRIES:
            path = os.path.join(cls._images.name, 'm%d.img' % media)
            cls.raw[media] = ib.build_raw(path, media, 'MYDISK', entries=ENTRIES)

    @classmethod
    def tearDownClass(cls):
        cls._images.cleanup()

    def roads(self, image, env=None):
        """{road: (output, status, files left)} of every road on the image file, run in the
        environment `env` when one is given."""
        results = {}
        for road, args in ROADS:
            here = tempfile.mkdtemp(dir=self.dir)
            with open(os.path.join(here, NAME), 'wb') as f:
                f.write(image)
            out, status = run([NAME] + args, cwd=here, env=env)
            files = tree(os.path.join(here, 'out')) if 'out/' in args else None
            results[road] = (out, status, files)
        return results

    def assertSameRoads(self, image, oracle, marks=None, env=None):
        """Every road on `image` (run in `env`) as on `oracle`, the track map marks changed by
        `marks`."""
        got = self.roads(image, env)
        expected = self.roads(oracle)
        for road, _ in ROADS:
            with self.subTest(road=road):
                out, status, files = expected[road]
                if marks:
                    out = with_marks(out, marks)
                self.assertEqual(got[road][0], out)
                self.assertEqual(got[road][1], status)
                if status == 6 and files is not None:
                    # The file being written when the read failed keeps the time of the run.
                    files = without_times(files)
                    got[road] = got[road][:2] + (without_times(got[road][2]),)
                self.assertEqual(got[road][2], files)


class Mapping(D88Case):
    """The disk is read through a mapping of the file. When the host refuses the mapping the
    file is read instead, with the same results; when the file is cut short while it is
    mapped (another program truncating it), the program does not die of the lost pages: it
    reads the file as it now stands, and the tracks lost read as left out, marked X."""

    def setUp(self):
        super().setUp()
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)

    def assertSameRoadsWithFault(self, image, oracle, fault, marks=None):
        log = self.path('faults.log')
        self.assertSameRoads(image, oracle, marks, env=fault_env(log, dict(fault, call='mmap', name=NAME)))
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), ['mmap ' + NAME] * len(ROADS))

    def test_mapping_refused(self):
        media = 3
        raw = self.raw[media]
        self.assertSameRoadsWithFault(d88.from_raw(raw, media), raw, dict(errno=12))

    def test_file_cut_short_while_mapped(self):
        media = 3
        raw = self.raw[media]
        image = d88.from_raw(raw, media)
        first = big_track(raw, media)
        cut = int.from_bytes(image[0x20 + 4 * first:0x24 + 4 * first], 'little')
        lost = list(range(first, ib.GEOMETRIES[media].tracks))
        self.assertSameRoadsWithFault(image, ib.headered(raw, media, absent=lost),
                                      dict(action='cut-after', bytes=cut), {t: 'X' for t in lost})


class EveryGeometry(D88Case):
    def test_every_road_as_on_the_raw_image(self):
        for media in ib.GEOMETRIES:
            with self.subTest(media=ib.GEOMETRIES[media].name):
                raw = self.raw[media]
                self.assertSameRoads(d88.from_raw(raw, media), raw)


class WriterForms(D88Case):
    def test_forms_read_as_the_raw_image(self):
        raw8, raw144, raw720, raw640, raw360 = (self.raw[m] for m in (1, 3, 5, 4, 7))
        other = self.raw[6]
        cases = [
            ('1024-byte sectors interleaved', raw8, d88.from_raw(raw8, 1, order=[1, 4, 7, 2, 5, 8, 3, 6])),
            ('9 sectors interleaved', raw720, d88.from_raw(raw720, 5, order=[1, 6, 2, 7, 3, 8, 4, 9, 5])),
            ('older 0x2A0 header', raw144, d88.from_raw(raw144, 3, header_size=d88.OLD_HEADER_SIZE)),
            ('unused entries hold the disk size', raw360, d88.from_raw(raw360, 7, fill_unused=True)),
            ('2DD disk under the 2D media byte', raw640, d88.from_raw(raw640, 4, media_byte=d88.MEDIA_2D)),
            ('disk name and write protect', raw720,
             d88.from_raw(raw720, 5, name=b'GAME DISK 1', write_protect=0x10)),
            ('two disks in one file: the first is read', raw144,
             d88.from_raw(raw144, 3) + d88.from_raw(other, 6)),
        ]
        for name, raw, image in cases:
            with self.subTest(name):
                self.assertSameRoads(image, raw)


class Damage(D88Case):
    def test_damaged_sectors(self):
        # A sector the disk lacks (left out, of another size, without data) reads as the same
        # disk with its track left out of a headered image; a data CRC error keeps the data
        # as read. Either way the track shows X.
        media = 3
        raw = self.raw[media]
        free = ib.GEOMETRIES[media].tracks - 1
        data = big_track(raw, media)
        left_out = ib.headered(raw, media, absent=[free])
        cases = [
            ('sector missing on a free track', free, d88.changing(free, 5, drop=True), left_out),
            ('sector of another size on a free track', free,
             d88.changing(free, 5, n=3, data=bytes(1024)), left_out),
            ('ID CRC error on a free track', free, d88.changing(free, 5, status=d88.STATUS_ID_CRC), left_out),
            ('data CRC error under a file', data, d88.changing(data, 3, status=d88.STATUS_DATA_CRC), raw),
            ('no data mark under a file', data, d88.changing(data, 3, status=d88.STATUS_NO_DATA_MARK),
             ib.headered(raw, media, absent=[data])),
            ('sector missing under a file', data, d88.changing(data, 18, drop=True),
             ib.headered(raw, media, absent=[data])),
        ]
        for name, track, edit, oracle in cases:
            with self.subTest(name):
                self.assertSameRoads(d88.from_raw(raw, media, edit=edit), oracle, {track: 'X'})

    def test_a_record_running_past_the_disk(self):
        # The disk size cuts into the last record: that track lacks its last sector.
        media = 7
        raw = self.raw[media]
        image = bytearray(d88.from_raw(raw, media))
        size = len(image) - 1
        image[0x1C:0x20] = size.to_bytes(4, 'little')
        last = ib.GEOMETRIES[media].tracks - 1
        self.assertSameRoads(bytes(image) + b'\0', ib.headered(raw, media, absent=[last]), {last: 'X'})

    def test_no_file_system_geometry_is_refused(self):
        sectors_256 = [[d88.Sector(t // 2, t % 2, r, 1, bytes(256)) for r in range(1, 17)] for t in range(80)]
        raw = self.raw[7]
        no_boot = d88.from_raw(raw, 7, edit=d88.changing(0, 1, drop=True))
        cases = [
            ('16 sectors of 256 bytes', d88.disk(sectors_256, d88.MEDIA_2D)),
            ('2HD media byte on a 2D disk', d88.from_raw(raw, 7, media_byte=d88.MEDIA_2HD)),
            ('boot track without sector 1', no_boot),
            ('boot track not stored', d88.from_raw(raw, 7, edit=lambda t, s: None if t == 0 else s)),
        ]
        for n, (name, image) in enumerate(cases):
            with self.subTest(name):
                self.put('%d/%s' % (n, NAME), image)
                self.assertRun([NAME, '/s'], message(2, NAME), 2, cwd=self.path(str(n)))


if __name__ == '__main__':
    unittest.main()
