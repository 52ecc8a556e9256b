"""The seven geometries in each image form (raw, behind a 4096-byte header, headered with all
or some tracks, the padded 640 KB layout), listed: track map, volume lines, the root
directory or every directory, the free space.  The same files stand on every image:

    README.TXT  1234 bytes   95-03-05 14:07:08  archive
    BIG.DAT    100000 bytes  98-12-31 23:59:58  archive  (pushes SUB past several tracks)
    SUB         directory    96-01-02  9:05:00
    SUB/B.TXT      5 bytes   01-12-31 23:59:58  hidden, archive
"""

import os
import tempfile
import unittest

import d88build as d88
import expect
import formbuild as fb
import imagebuild as ib
import test_bpb_layout
from qxrun import Case, message

LABEL = 'MYDISK'
SERIAL = 0x1A2B3C4D
README = (1995, 3, 5, 14, 7, 8)
BIG = (1998, 12, 31, 23, 59, 58)
SUB = (1996, 1, 2, 9, 5, 0)
B_TXT = (2001, 12, 31, 23, 59, 58)
BIG_DATA = bytes((i * 13 + i // 256) & 0xFF for i in range(100000))

ENTRIES = [
    ib.File('README.TXT', b'R' * 1234, README),
    ib.File('BIG.DAT', BIG_DATA, BIG),
    ib.Dir('SUB', SUB),
    ib.File('SUB/B.TXT', b'hello', B_TXT, '+h'),
]


def clusters(size, cluster_size):
    return -(-size // cluster_size)


def free_bytes(media):
    g = ib.GEOMETRIES[media]
    used = clusters(1234, g.cluster_size) + clusters(100000, g.cluster_size) + 2
    return (g.last_cluster - 1 - used) * g.cluster_size


def root_listing(recursive=False):
    return (expect.heading('', recursive)
            + expect.entry('README', 'TXT', 1234, README)
            + expect.entry('BIG', 'DAT', 100000, BIG)
            + expect.entry('SUB', '', 0, SUB, 0x10, directory=True)
            + expect.count_line(3, 101234))


def sub_listing():
    return (expect.heading('SUB\\', True)
            + expect.entry('.', '', 0, SUB, 0x10, directory=True)
            + expect.entry('..', '', 0, SUB, 0x10, directory=True)
            + expect.entry('B', 'TXT', 5, B_TXT, 0x22)
            + expect.count_line(3, 5))


def listing(path, media, marks, recursive=False, fs_media=None):
    """The whole output for an image of the standard contents; fs_media names the file
    system's own layout when it differs from the media shown (the padded 640 KB form)."""
    out = expect.track_map(media, marks) + expect.volume(path, LABEL, SERIAL)
    if recursive:
        out += root_listing(True) + sub_listing() + expect.grand_total(6, 101239)
    else:
        out += root_listing()
    return out + expect.free_space(free_bytes(fs_media or media))


class Formats(Case):
    @classmethod
    def setUpClass(cls):
        cls._images = tempfile.TemporaryDirectory(prefix='qxmcp-formats-')
        cls.raw = {}
        for media in ib.GEOMETRIES:
            path = os.path.join(cls._images.name, 'm%d.img' % media)
            cls.raw[media] = ib.build_raw(path, media, LABEL, SERIAL, ENTRIES)

    @classmethod
    def tearDownClass(cls):
        cls._images.cleanup()

    def check(self, name, data, media, marks, fs_media=None):
        """Lists the image under name, alone and with /s."""
        self.put(name, data)
        base = name.rsplit('.', 1)[0]
        for recursive in (False, True):
            with self.subTest(name=name, recursive=recursive):
                args = [base, '/s'] if recursive else [base]
                self.assertRun(args, listing(name, media, marks, recursive, fs_media), 0)
        os.remove(self.path(name))

    def test_every_geometry_in_every_form(self):
        for media, g in ib.GEOMETRIES.items():
            raw = self.raw[media]
            marks = expect.all_stored(g.tracks)
            self.check('RAW%d.IMG' % media, raw, media, marks)
            self.check('LEAD%d.FDI' % media, ib.leading_header(raw), media, marks)
            self.check('HEAD%d.QXM' % media, ib.headered(raw, media), media, marks)

    def test_raw_size_under_any_extension_is_raw(self):
        self.check('DISK.QXM', self.raw[3], 3, expect.all_stored(160))

    def test_absent_tracks(self):
        raw144, raw720 = self.raw[3], self.raw[5]
        # Tracks 3 and 5 lie inside BIG.DAT, before SUB: SUB's cluster is found behind them.
        before_sub = ib.headered(raw144, 3, absent={3, 5})
        self.check('GAPS.QXM', before_sub, 3, 'OOO.O.' + 'O' * 154)
        late = ib.headered(raw720, 5, absent=set(range(100, 160)))
        self.check('LATE.QXM', late, 5, 'O' * 100 + '.' * 60)

    def test_flags_overruled_by_a_full_data_size(self):
        # The data part holds every track: the flags are set back to 1.
        full144 = ib.headered(self.raw[3], 3, absent=set(range(150, 160)), store_all=True)
        self.check('FULL.QXM', full144, 3, expect.all_stored(160))
        full720 = ib.headered(self.raw[5], 5, absent=set(range(100, 160)), store_all=True)
        self.check('FULL.QXN', full720, 5, expect.all_stored(160))

    def test_only_the_boot_area_stored(self):
        # Tracks 0 and 1 hold the boot sector, the FATs and the root directory.
        image = ib.headered(self.raw[3], 3, absent=set(range(2, 160)))
        self.put('BOOT.QXM', image)
        expected = listing('BOOT.QXM', 3, 'OO' + '.' * 158)
        self.assertRun(['BOOT'], expected, 0)

    def test_a_left_out_track_of_the_boot_area_is_refused(self):
        # The bytes at a left-out track's place are a later track's: a disk whose boot sector,
        # FAT copies or root directory lie on one cannot be read, in every form that leaves
        # tracks out. Under the fixed layouts, track 0 holds the boot sector and the FAT copies
        # (and the root directory's start on 2HD 8 x 1024), track 1 the root directory (2HD
        # 15 sectors, 1.44 MB: also the end of the second FAT copy); mkfs.fat -R 18 puts the
        # FAT copies on track 1 and the root directory on track 2.
        own = test_bpb_layout.make(self.path('own.img'), 3, dict(s=1, R=18, r=224))
        cases = [(self.raw[2], 2, 0), (self.raw[2], 2, 1), (self.raw[3], 3, 1), (self.raw[1], 1, 1),
                 (self.raw[5], 5, 1), (own, 3, 1), (own, 3, 2)]
        for raw, media, track in cases:
            gone = lambda t, sectors, track=track: None if t == track else sectors
            forms = [('headered', ib.headered(raw, media, absent={track})),
                     ('IMD', fb.imd(raw, media, edit=gone)),
                     ('D88', d88.from_raw(raw, media, edit=gone))]
            if media in fb.DIM_MEDIA:
                forms.append(('DIM', fb.dim(raw, media, absent={track})))
            for form, image in forms:
                with self.subTest(media=ib.GEOMETRIES[media].name, track=track, form=form,
                                  own_layout=raw is own):
                    self.put('GONE.IMG', image)
                    for args in (['GONE.IMG', '/s'], ['GONE.IMG', 'out/']):
                        self.assertRun(args, message(2, 'GONE.IMG'), 2)
                    self.assertFalse(os.path.exists(self.path('out')))

    def test_padded_640(self):
        raw640 = self.raw[4]
        for header_media in (4, 5):
            with self.subTest(header_media=header_media):
                image = ib.padded_640(raw640, header_media)
                self.check('PAD%d.QXM' % header_media, image, 0x0C, 'O' * 160, fs_media=4)
        gaps = ib.padded_640(raw640, 5, absent={4, 6})
        self.check('PADGAPS.QXM', gaps, 0x0C, 'OOOO.O.' + 'O' * 153, fs_media=4)

    def test_raw_720_with_e5_sector_stays_720(self):
        # The padded layout is recognised in headered images only: sector 8 (the second
        # root directory sector, unused here) full of 0xE5 changes nothing in a raw image.
        raw = bytearray(self.raw[5])
        raw[8 * 512:9 * 512] = b'\xE5' * 512
        self.check('E5.IMG', bytes(raw), 5, 'O' * 160)


class VolumeLines(Case):
    def test_label_and_serial(self):
        cases = [
            ('no label entry', None, None, None),
            ('label from mkfs', 'MYDISK', 'MYDISK', None),
            ('label of 11 characters', 'ELEVENCHARS', 'ELEVENCHARS', None),
            ('label changed by mlabel', 'FIRST', 'SECOND', ib.Label('SECOND')),
        ]
        for name, made, shown, change in cases:
            with self.subTest(name):
                entries = [change] if change else []
                raw = ib.build_raw(self.path('build.bin'), 7, made, 0x0BADF00D, entries)
                self.put('V.IMG', raw)
                expected = (expect.track_map(7, 'O' * 80) + expect.volume('V.IMG', shown, 0x0BADF00D)
                            + expect.heading() + expect.count_line(0, 0)
                            + expect.free_space(354 * 1024))
                self.assertRun(['V'], expected, 0)

    def test_no_extended_boot_signature_no_serial_line(self):
        raw = bytearray(ib.build_raw(self.path('build.bin'), 7, 'NOSERIAL', 0x12345678))
        raw[0x26] = 0x00
        self.put('V.IMG', bytes(raw))
        expected = (expect.track_map(7, 'O' * 80) + expect.volume('V.IMG', 'NOSERIAL')
                    + expect.heading() + expect.count_line(0, 0) + expect.free_space(354 * 1024))
        self.assertRun(['V'], expected, 0)


if __name__ == '__main__':
    unittest.main()
