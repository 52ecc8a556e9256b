"""NFD (both revisions), DIM, IMD, TeleDisk, CopyQM and HFE files: every road (listings with /s,
/d, /ds and /v, extraction, extraction with recovery) prints the same bytes, ends with the
same status and leaves the same files as the raw image of the same disk, for every geometry
each form carries.  IMD, TeleDisk and CopyQM files come from dsktrans (libdsk-utils), NFD and
DIM files from formbuild, HFE files from hfebuild, as do the damaged files: a damaged disk
differs only where it is damaged, as the same disk with those tracks left out of a headered
image, with their marks.
Files whose headers no disk has are refused with (2), and a damaged file puts nothing on the
console but that message."""

import os
import unittest

import d88build as d88
import formbuild as fb
import hfebuild as hb
import pc98build as p98
import imagebuild as ib
import test_d88
import test_sizes
from fault_support import fault_env, why_not_usable
from qxrun import Case, message, run_full

NAME = test_d88.NAME
ROADS = test_d88.ROADS


class FormCase(test_d88.D88Case):
    """The raw images of test_d88 (every geometry, the same files), with the roads of each
    run once."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls._oracles = {}

    def oracle(self, image):
        key = bytes(image)
        if key not in self._oracles:
            self._oracles[key] = self.roads(image)
        return self._oracles[key]

    def assertSameRoads(self, image, oracle, marks=None, env=None):
        got = self.roads(image, env)
        expected = self.oracle(oracle)
        for road, _ in ROADS:
            with self.subTest(road=road):
                out, status, files = expected[road]
                if marks:
                    out = test_d88.with_marks(out, marks)
                self.assertEqual(got[road][0], out)
                self.assertEqual(got[road][1], status)
                if status == 6 and files is not None:
                    files = test_d88.without_times(files)
                    got[road] = got[road][:2] + (test_d88.without_times(got[road][2]),)
                self.assertEqual(got[road][2], files)

    def assertRefused(self, cases):
        for n, (name, image) in enumerate(cases):
            with self.subTest(name):
                self.put('r%d/%s' % (n, NAME), image)
                self.assertRun([NAME, '/s'], message(2, NAME), 2, cwd=self.path('r%d' % n))


FORMS = [
    ('NFD revision 0', lambda raw, media: fb.nfd0(raw, media), ib.GEOMETRIES),
    ('NFD revision 1', lambda raw, media: fb.nfd1(raw, media), ib.GEOMETRIES),
    ('DIM', lambda raw, media: fb.dim(raw, media), fb.DIM_MEDIA),
    ('IMD by dsktrans', lambda raw, media: fb.dsktrans(raw, media, 'imd'), ib.GEOMETRIES),
    ('TeleDisk by dsktrans', lambda raw, media: fb.dsktrans(raw, media, 'tele'), ib.GEOMETRIES),
    ('CopyQM by dsktrans', lambda raw, media: fb.dsktrans(raw, media, 'copyqm'), ib.GEOMETRIES),
    ('HFE', lambda raw, media: hb.from_raw(raw, media), ib.GEOMETRIES),
]


class EveryFormAndGeometry(FormCase):
    def test_every_road_as_on_the_raw_image(self):
        for form, make, geometries in FORMS:
            for media in geometries:
                with self.subTest(form=form, media=ib.GEOMETRIES[media].name):
                    raw = self.raw[media]
                    self.assertSameRoads(make(raw, media), raw)

    def test_imd_keeps_sectors_of_one_byte_as_that_byte(self):
        # README.TXT is 1234 bytes of 'R': its first sectors are stored as one byte each, and
        # so are the free sectors; without that compression the file is many times larger.
        media = 3
        raw = self.raw[media]
        image = fb.imd(raw, media)
        self.assertLess(len(image) * 5, len(fb.imd(raw, media, compress=False)))
        self.assertSameRoads(image, raw)


class SizesInEveryForm(FormCase):
    """The disks that only their parameter block describes (test_sizes' mformat disks, full to
    their last sector) as D88 and IMD files of this module's writers and as IMD, TeleDisk and
    CopyQM files of dsktrans: every road as on the raw image. The forms number the tracks of
    the single-sided disks cylinder x 2 + head, head 0 alone holding sectors."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sizes = {}
        for name, _, cylinders, heads, sectors, _, _ in test_sizes.SIZES:
            path = os.path.join(cls._images.name, 'size.img')
            cls.sizes[name] = (test_sizes.with_mformat(path, cylinders, heads, sectors),
                               fb.Layout(cylinders, heads, sectors))

    def forms(self, raw, layout):
        tracks = fb.layout_tracks(raw, layout)
        # ImageDisk writes 500 kbps MFM (mode 3) for these disks; 2.88 MB disks have no mode
        # of their own.
        yield 'D88', d88.disk(tracks, d88.MEDIA_2D if layout.heads == 1 else d88.MEDIA_2HD)
        yield 'IMD', fb.imd_of_tracks(tracks, 3 if layout.heads == 2 else 5)
        for otype in ('imd', 'tele', 'copyqm'):
            yield otype + ' by dsktrans', fb.dsktrans(raw, None, otype, layout)
        # One side of an HFE file holds no 2.88 MB track.
        if layout.sectors <= 21:
            yield 'HFE', hb.hfe(tracks, hb.DRIVES[7] if layout.heads == 1 else hb.DMF_DRIVE, layout.heads)

    def test_every_road_as_on_the_raw_image(self):
        for name, (raw, layout) in self.sizes.items():
            for form, image in self.forms(raw, layout):
                with self.subTest(size=name, form=form):
                    self.assertSameRoads(image, raw)

    def test_a_block_that_is_not_the_disk_is_refused(self):
        # The DMF 1.68 MB disk's block counting a sector fewer, and the 2.88 MB disk's block
        # gone: no geometry fits 21 or 36 sectors a track, (2) in every form.
        cases = []
        for name, total in (('DMF 1.68 MB', 3359), ('2.88 MB', None)):
            raw, layout = self.sizes[name]
            boot = bytearray(raw[:512])
            if total is None:
                boot[:] = bytes(512)
            else:
                boot[0x13:0x15] = total.to_bytes(2, 'little')
            raw = bytes(boot) + raw[512:]
            cases += [('%s, %s' % (name, form), image) for form, image in self.forms(raw, layout)]
        self.assertRefused(cases)

    def test_dos1_disks_without_a_block(self):
        # DOS 1.x wrote no block: a single-sided disk whose boot sector holds none is the
        # 160 or 180 KB disk of its sectors when the first FAT's media byte says so, read as
        # the same disk with its block is; the other disk's media byte is refused.
        def forms(raw, layout):
            tracks = fb.layout_tracks(raw, layout)
            return [('D88', d88.disk(tracks, d88.MEDIA_2D)), ('IMD', fb.imd_of_tracks(tracks, 5)),
                    ('HFE', hb.hfe(tracks, hb.DRIVES[7], 1))]

        refused = []
        for name, fat_sectors, other in (('160 KB', 1, 0xFC), ('180 KB', 2, 0xFE)):
            raw, layout = self.sizes[name]
            cleared = test_sizes.without_block(raw)
            for form, image in forms(cleared, layout):
                with self.subTest(size=name, form=form):
                    self.assertSameRoads(image, raw)
            wrong = bytearray(cleared)
            wrong[512] = wrong[512 * (1 + fat_sectors)] = other
            refused += [('%s, %s, the other media byte' % (name, form), image)
                        for form, image in forms(bytes(wrong), layout)]
        self.assertRefused(refused)

    def test_a_single_sided_block_on_both_heads_is_the_two_sided_disk(self):
        # The 160 KB disk's block (320 sectors, one head) on a D88 file that stores both heads
        # of 40 cylinders: the tracks make the 2D 320 KB disk, which reads as its raw image
        # does (the layout the block sets on 2D media), not as a 160 KB disk of head 0 alone.
        raw, _ = self.sizes['160 KB']
        doubled = raw + bytes(len(raw))
        tracks = fb.layout_tracks(doubled, fb.Layout(40, 2, 8))
        self.assertSameRoads(d88.disk(tracks, d88.MEDIA_2D), doubled)


class DamageCase(FormCase):
    """Damaged copies of the 1.44 MB disk: its last track is free, `data` a track under a file,
    and `left_out` the headered image without the tracks named, whose reading they must match."""
    media = 3

    def setUp(self):
        super().setUp()
        self.raw3 = self.raw[self.media]
        self.free = ib.GEOMETRIES[self.media].tracks - 1
        self.data = test_d88.big_track(self.raw3, self.media)

    def left_out(self, *tracks):
        return ib.headered(self.raw3, self.media, absent=list(tracks))


class Damage(DamageCase):
    def test_damaged_sectors(self):
        raw, media, free, data = self.raw3, self.media, self.free, self.data
        cases = [
            ('NFD 0: sector missing on a free track', free,
             fb.nfd0(raw, media, edit=d88.changing(free, 5, drop=True)), self.left_out(free)),
            ('NFD 0: error status under a file', data,
             fb.nfd0(raw, media, edit=d88.changing(data, 3, status=0xC0)), self.left_out(data)),
            ('NFD 1: error status under a file', data,
             fb.nfd1(raw, media, edit=d88.changing(data, 3, status=0x40)), self.left_out(data)),
            ('NFD 1: sector of another size on a free track', free,
             fb.nfd1(raw, media, edit=d88.changing(free, 5, n=3, data=bytes(1024))), self.left_out(free)),
            ('IMD: data error under a file, data used', data,
             fb.imd(raw, media, edit=d88.changing(data, 3, status=d88.STATUS_DATA_CRC)), raw),
            ('IMD: compressed sector with a data error, data used', free,
             fb.imd(raw, media, edit=d88.changing(free, 3, status=d88.STATUS_DATA_CRC)), raw),
            ('IMD: no data under a file', data,
             fb.imd(raw, media, edit=d88.changing(data, 3, status=d88.STATUS_NO_DATA_MARK)),
             self.left_out(data)),
            ('IMD: sector missing under a file', data,
             fb.imd(raw, media, edit=d88.changing(data, 18, drop=True)), self.left_out(data)),
        ]
        # TeleDisk: a sector whose data came with a CRC error is a sector without data.
        tele = fb.dsktrans(raw, media, 'tele')
        cases += [
            ('TeleDisk: a CRC error on a free track', free,
             fb.tele_flag(tele, free, 5, fb.TELE_CRC_ERROR), self.left_out(free)),
            ('TeleDisk: a CRC error under a file', data,
             fb.tele_flag(tele, data, 3, fb.TELE_CRC_ERROR), self.left_out(data)),
        ]
        for name, track, image, oracle in cases:
            with self.subTest(name):
                self.assertSameRoads(image, oracle, {track: 'X'})

    def test_tracks_not_stored(self):
        raw, media, data = self.raw3, self.media, self.data
        gone = lambda t, s: None if t == data else s
        cases = [
            ('NFD revision 1', fb.nfd1(raw, media, edit=gone)),
            ('IMD', fb.imd(raw, media, edit=gone)),
            ('DIM', fb.dim(raw, media, absent=[data])),
        ]
        for name, image in cases:
            with self.subTest(name):
                self.assertSameRoads(image, self.left_out(data))

    def test_special_reads_are_skipped(self):
        # Their data lies between one track's sectors and the next track's: not a sector's.
        raw, media, data = self.raw3, self.media, self.data
        self.assertSameRoads(fb.nfd1(raw, media, specials={data: [(100, 2)], 0: [(7, 0)]}), raw)

    def test_files_cut_short(self):
        raw, media, data = self.raw3, self.media, self.data
        tracks = ib.GEOMETRIES[media].tracks
        lost = list(range(data, tracks))
        # NFD: the records stay, their data is gone: X. The data part of revision 0 holds
        # every track's 18 sectors in order.
        nfd = fb.nfd0(raw, media)
        start = len(nfd) - len(raw)
        cut_nfd = nfd[:start + data * ib.GEOMETRIES[media].track_bytes]
        # IMD: the track head of `data` cut within its numbering map: X for it, later
        # tracks not stored.
        imd = fb.imd(raw, media, compress=False)
        at = len(imd) - (tracks - data) * (5 + 18 + 18 * 513)
        cut_imd = imd[:at + 7]
        # DIM: the tracks the file no longer holds whole are not stored.
        dim = fb.dim(raw, media)
        cut_dim = dim[:fb.DIM_HEADER_SIZE + data * ib.GEOMETRIES[media].track_bytes + 100]
        cases = [
            ('NFD revision 0', cut_nfd, {t: 'X' for t in lost}),
            ('IMD', cut_imd, {data: 'X'}),
            ('DIM', cut_dim, None),
        ]
        for name, image, marks in cases:
            with self.subTest(name):
                self.assertSameRoads(image, self.left_out(*lost), marks)

    def test_impossible_headers_are_refused(self):
        raw = self.raw[7]
        nfd1 = fb.nfd1(raw, 7)
        past_end = fb.nfd1(raw, 7, positions=lambda p: [len(nfd1) + 16 if t == 3 else o for t, o in enumerate(p)])
        count = bytearray(nfd1)
        first = int.from_bytes(count[fb.NFD_TABLE:fb.NFD_TABLE + 4], 'little')
        count[first:first + 2] = (4000).to_bytes(2, 'little')  # records running into the data
        size_code = fb.nfd0(raw, 7, edit=d88.changing(5, 2, n=9))
        no_end = fb.imd(raw, 7).replace(b'\x1A', b' ', 1)
        bad_type = bytearray(fb.imd(raw, 7, compress=False))
        bad_type[bad_type.index(b'\x1A') + 1 + 5 + 9] = 9
        no_boot = fb.imd(raw, 7, edit=d88.changing(0, 1, drop=True))
        sectors_256 = b'IMD 1.18: 16 x 256\x1A' + b''.join(
            bytes([5, t // 2, t % 2, 16, 1]) + bytes(range(1, 17)) + b'\x02\x00' * 16 for t in range(80))
        tele = bytearray(fb.dsktrans(raw, 7, 'tele'))
        tele[5] ^= 0xFF  # its header's check fails
        copyqm = fb.dsktrans(raw, 7, 'copyqm')
        raw144 = self.raw[3]
        cases = [
            ('NFD 1: a track past the end of the file', past_end),
            ('NFD 1: a sector count past the record table', bytes(count)),
            ('NFD 1: two tracks with the same record lists',
             fb.nfd1(raw, 7, positions=lambda p: [p[4] if t == 5 else o for t, o in enumerate(p)])),
            ('NFD 0: a size code no sector has', size_code),
            ('NFD 0: the data part past the end of the file',
             fb.nfd0(raw, 7, header_size=len(fb.nfd0(raw, 7)) + 1)),
            ('NFD: three heads', fb.nfd0(raw, 7)[:0x115] + b'\x03' + fb.nfd0(raw, 7)[0x116:]),
            ('IMD: no end to the header', no_end),
            ('IMD: a data type IMD has not', bytes(bad_type)),
            ('IMD: no boot sector', no_boot),
            ('IMD: 16 sectors of 256 bytes', sectors_256),
            ('DIM: 9 sectors of 1024 bytes', fb.dim(raw144, 3, media_byte=1)),
            ('DIM: a track flag above 1', fb.dim(raw144, 3, flags=[1] * 160 + [2] + [0] * 9)),
            ('TeleDisk: its header check fails', bytes(tele)),
            ('CopyQM: cut short', copyqm[:200]),
            ('TeleDisk: cut short', fb.dsktrans(raw, 7, 'tele')[:3000]),
            ('TeleDisk: larger than four of the largest disks', fb.dsktrans(raw, 7, 'tele') + bytes(4 * 2949120)),
        ]
        self.assertRefused(cases)


class Mapping(FormCase):
    """NFD, IMD, HFE and FDD files are walked through a mapping of the file, as D88 files are:
    when the host refuses it the file is read instead, with the same results; when the file is
    cut short while mapped, it is read again as it now stands."""

    def setUp(self):
        super().setUp()
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)

    def assertSameRoadsWithFault(self, image, oracle, fault, marks=None):
        log = self.path('faults.log')
        if os.path.exists(log):
            os.remove(log)
        self.assertSameRoads(image, oracle, marks, env=fault_env(log, dict(fault, call='mmap', name=NAME)))
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), ['mmap ' + NAME] * len(ROADS))

    def test_mapping_refused(self):
        media = 3
        raw = self.raw[media]
        forms = [('NFD', fb.nfd1(raw, media)), ('IMD', fb.imd(raw, media)), ('HFE', hb.from_raw(raw, media)),
                 ('FDD', p98.fdd(raw, media))]
        for name, image in forms:
            with self.subTest(name):
                self.assertSameRoadsWithFault(image, raw, dict(errno=12))

    def test_file_cut_short_while_mapped(self):
        media = 3
        raw = self.raw[media]
        g = ib.GEOMETRIES[media]
        first = test_d88.big_track(raw, media)
        lost = list(range(first, g.tracks))
        # NFD: the data of the lost tracks is gone, their records stay: X.
        nfd = fb.nfd0(raw, media)
        nfd_cut = len(nfd) - len(raw) + first * g.track_bytes
        # IMD: the lost tracks are gone altogether.
        imd = fb.imd(raw, media, compress=False)
        imd_cut = len(imd) - (g.tracks - first) * (5 + 18 + 18 * 513)
        cases = [('NFD', nfd, nfd_cut, {t: 'X' for t in lost}), ('IMD', imd, imd_cut, None)]
        for name, image, cut, marks in cases:
            with self.subTest(name):
                self.assertSameRoadsWithFault(image, ib.headered(raw, media, absent=lost),
                                              dict(action='cut-after', bytes=cut), marks)


class DamagedQuiet(FormCase):
    def test_a_damaged_file_shows_its_message_alone(self):
        # Damaged TeleDisk and CopyQM files: the console shows message (2) and nothing else,
        # standard error nothing, and no file is left.
        raw = self.raw[7]
        tele = bytearray(fb.dsktrans(raw, 7, 'tele'))
        for i in range(200, len(tele), 61):
            tele[i] ^= 0x5A
        copyqm = fb.dsktrans(raw, 7, 'copyqm')
        for name, image in [('TeleDisk', bytes(tele)), ('CopyQM', copyqm[:len(copyqm) // 2])]:
            with self.subTest(name):
                self.put('%s/%s' % (name, NAME), image)
                out, status, err = run_full([NAME], cwd=self.path(name))
                self.assertEqual((out, status, err), (message(2, NAME), 2, b''))
                self.assertEqual(sorted(os.listdir(self.path(name))), [NAME])


# Every size that a raw image has, alone or behind the 4096-byte leading header.
RAW_SIZES = sorted({size + lead for size in [g.raw_size for g in ib.GEOMETRIES.values()] +
                    [163840, 184320, 1720320, 1763328, 2949120] for lead in (0, 4096)})


def sized_as_raw(image):
    """The file grown to the smallest raw size (or raw size plus 4096) that holds it, as a
    file of that size may happen to be: padded with zeros at the end, or, for a CopyQM file,
    whose stream runs to the end of the file, stored with literal blocks only and a comment
    that makes up the rest (the disk, its check and the header's sum unchanged)."""
    if image[:3] != b'CQ\x14':
        return image + bytes(min(s for s in RAW_SIZES if s >= len(image)) - len(image))
    header = bytearray(image[:133])
    at = 133 + int.from_bytes(header[0x6F:0x71], 'little')
    disk = bytearray()
    while at < len(image):
        count = int.from_bytes(image[at:at + 2], 'little', signed=True)
        if count > 0:
            disk += image[at + 2:at + 2 + count]
            at += 2 + count
        else:
            disk += image[at + 2:at + 3] * -count
            at += 3
    stream = b''.join(len(disk[i:i + 32767]).to_bytes(2, 'little') + disk[i:i + 32767]
                      for i in range(0, len(disk), 32767))
    comment = min(s for s in RAW_SIZES if s >= 133 + len(stream)) - 133 - len(stream)
    assert comment < 0x10000
    header[0x6F:0x71] = comment.to_bytes(2, 'little')
    header[132] = (header[132] - sum(header)) & 0xFF
    return bytes(header) + bytes(comment) + stream


class SignatureBeforeSize(FormCase):
    def test_a_file_of_a_raw_size_is_the_form_its_header_makes(self):
        forms = FORMS + [('D88', lambda raw, media: d88.from_raw(raw, media), ib.GEOMETRIES)]
        for form, make, geometries in forms:
            for media in (3, 7):
                if media not in geometries:
                    continue
                image = make(self.raw[media], media)
                if len(image) > RAW_SIZES[-1]:
                    continue  # an HFE file of the 1.44 MB disk is larger than every raw size
                with self.subTest(form=form, media=ib.GEOMETRIES[media].name):
                    image = sized_as_raw(image)
                    self.assertIn(len(image), RAW_SIZES)
                    self.assertSameRoads(image, self.raw[media])

    def test_a_raw_disk_beginning_with_a_signature_alone_stays_raw(self):
        # The signature without the header check that follows it: the raw disk, read as the
        # same disk in a headered image is.
        media = 7
        for name, lead in [('TeleDisk', b'TD\x00'), ('CopyQM', b'CQ\x14'), ('IMD', b'IMD \x01')]:
            with self.subTest(name):
                raw = lead + self.raw[media][len(lead):]
                self.assertSameRoads(raw, ib.headered(raw, media))


if __name__ == '__main__':
    unittest.main()
