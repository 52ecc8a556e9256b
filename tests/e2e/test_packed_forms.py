"""TeleDisk and CopyQM files, read by the program's own decoders.  Files in TeleDisk's advanced
compression from the tests' own compressor, which both independent readers (dsktrans and
MAME's floptool) read back to the raw image first, read as that raw image on every road, in
every geometry.  Damaged and hostile files (headers at and past every limit, blocks larger than
their sectors, streams and run lengths past the disk, checks that fail) are refused with (2)
or read right, within a bounded memory (the peak resident set of the run is measured), and
leave no file anywhere: not in the working directory, not in the temporary folder, not beside
it."""

import os
import random
import subprocess

import formbuild as fb
import imagebuild as ib
import packedbuild as pb
import qxrun
import test_d88
import test_record_forms
from qxrun import message

NAME = test_d88.NAME
# The geometries that floptool's PC and PC-98 readers know (it takes 80 cylinders of 8 sectors
# for a 40-cylinder disk read with a double step).
FLOPTOOL_MEDIA = (1, 2, 3, 5, 6, 7)
MiB = 1024 * 1024
# The most a run may take beyond listing the raw image of the same disk.
MOST_MEMORY = 16 * MiB


def run_measured(args, cwd, env):
    """(stdout, status, peak resident bytes) of one run of the program."""
    full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
    full_env.update(qxrun._SANITIZER_ENV)
    full_env.update(env)
    process = subprocess.Popen([qxrun.BINARY] + args, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    assert b'Sanitizer' not in err and b'runtime error' not in err, err.decode(errors='replace')
    return out, process.returncode, usage.ru_maxrss * 1024


def tree_of(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, names in os.walk(top) for f in names)


class PackedCase(test_record_forms.FormCase):
    media = 7  # 2D 360 KB: 40 cylinders, 2 heads, 9 sectors of 512 bytes

    def setUp(self):
        super().setUp()
        self.raw7 = self.raw[self.media]
        g = ib.GEOMETRIES[self.media]
        self.layout = (g.tracks // 2, 2, g.sectors_per_track, g.sector_size)
        self.data = test_d88.big_track(self.raw7, self.media)

    def tele(self, raw=None, **options):
        return pb.tele_of_raw(self.raw7 if raw is None else raw, *self.layout, density=0, **options)

    def guarded_run(self, image, n):
        """Lists `image` with /s in a folder of its own whose temporary folder sits beside a
        file of the user's: (output, status, peak bytes); the files there are checked to be
        those before the run."""
        top = self.path('g%s' % n)
        os.makedirs(os.path.join(top, 'tmp', 'inner'))
        os.makedirs(os.path.join(top, 'here'))
        with open(os.path.join(top, 'tmp', 'precious.txt'), 'w') as f:
            f.write('keep me')
        self.put('g%s/here/%s' % (n, NAME), image)
        before = tree_of(top)
        out, status, peak = run_measured([NAME, '/s'], os.path.join(top, 'here'),
                                         {'TMPDIR': os.path.join(top, 'tmp', 'inner')})
        self.assertEqual(tree_of(top), before)
        with open(os.path.join(top, 'tmp', 'precious.txt')) as f:
            self.assertEqual(f.read(), 'keep me')
        return out, status, peak

    def assertRefusedOrRead(self, cases):
        """Each (name, image, expected): None for refused with (2), else the raw image it reads
        as (its /s listing); each within the memory bound, leaving no file."""
        _, _, baseline = self.guarded_run(self.raw7, 'base')
        for n, (name, image, expected) in enumerate(cases):
            with self.subTest(name):
                out, status, peak = self.guarded_run(image, n)
                if expected is None:
                    self.assertEqual((out, status), (message(2, NAME), 2))
                else:
                    self.assertEqual((out, status), self.oracle(expected)['/s'][:2])
                self.assertLess(peak - baseline, MOST_MEMORY, 'peak %d bytes' % peak)


class AdvancedCompression(PackedCase):
    def assertBothOraclesRead(self, image, raw, layout=None):
        for reader in ('dsktrans', 'floptool'):
            with self.subTest(reader=reader):
                got = pb.oracle_raw(image, reader, layout)
                self.assertIsNotNone(got, '%s refuses the file' % reader)
                self.assertEqual(got[:len(raw)], raw)

    def test_every_geometry_reads_as_its_raw_image(self):
        for media, g in ib.GEOMETRIES.items():
            with self.subTest(media=g.name):
                raw = self.raw[media]
                image = pb.tele_advanced(fb.dsktrans(raw, media, 'tele'))
                if media in FLOPTOOL_MEDIA:
                    self.assertBothOraclesRead(image, raw, fb.media_layout(media))
                else:
                    self.assertEqual(pb.oracle_raw(image, 'dsktrans', fb.media_layout(media)), raw)
                self.assertSameRoads(image, raw)

    def test_a_disk_of_varied_data_rebuilds_the_tree(self):
        # 120 KB of random bytes: some 120,000 literals, several halvings of the counts; with
        # a comment block, every sector stored plainly.
        rng = random.Random(22)
        noise = bytes(rng.randrange(256) for _ in range(120 * 1024))
        raw = ib.build_raw(self.path('noise.img'), self.media, 'NOISE', entries=[ib.File('NOISE.BIN', noise)])
        image = pb.tele_advanced(self.tele(raw, comment=b'a line\0another\0'))
        self.assertBothOraclesRead(image, raw)
        self.assertSameRoads(image, raw)


class OwnWriter(PackedCase):
    def test_the_methods_read_as_the_raw_image(self):
        # Every sector by each method (the pair method on the sectors that are one pair
        # repeated); the fragments method with patterns of two pairs, which both readers take.
        raw = self.raw7
        two_pairs = bytearray(self.tele())
        at, _ = pb.tele_sector_at(bytes(two_pairs), 0, 9)
        sector = raw[8 * 512:9 * 512]
        zero = bytes(512)
        patterned = pb.tele_sector(0, 0, 9, 2, zero, block=b'\2' + b''.join(bytes([2, 64]) + bytes(4) for _ in range(2)))
        self.assertEqual(sector, zero)
        cases = [
            ('plain', self.tele()),
            ('fragments', self.tele(method=2)),
            ('fragments of two pairs', pb.tele_replace_sector(self.tele(), 0, 9, patterned)),
            ('advanced, fragments', pb.tele_advanced(self.tele(method=2))),
        ]
        for name, image in cases:
            with self.subTest(name):
                for reader in ('dsktrans', 'floptool'):
                    self.assertEqual(pb.oracle_raw(image, reader), raw, reader)
                self.assertSameRoads(image, raw)
        self.assertEqual(at, pb.tele_sector_at(self.tele(), 0, 9)[0])

    def test_damaged_sectors_read_as_sectors_without_data(self):
        # A check that fails, a sector without data or flagged as read with a data error: the
        # sector is not there (X, and (6) where a file needs it). An identifier of another
        # track: the data is read, the track marked.
        raw, data = self.raw7, self.data
        c, h = divmod(data, 2)
        at, _ = pb.tele_sector_at(self.tele(), data, 3)
        bad_check = bytearray(self.tele())
        bad_check[at + 5] ^= 0xFF
        sector = raw[data * 9 * 512 + 2 * 512:data * 9 * 512 + 3 * 512]
        cases = [
            ('check fails', bytes(bad_check), True),
            ('check fails, advanced', pb.tele_advanced(bytes(bad_check)), True),
            ('no data', pb.tele_replace_sector(self.tele(), data, 3, pb.tele_sector(c, h, 3, 2, sector, flags=0x20)),
             True),
            ('data error', pb.tele_replace_sector(self.tele(), data, 3, pb.tele_sector(c, h, 3, 2, sector, flags=2)),
             True),
            ('identifier of another cylinder',
             pb.tele_replace_sector(self.tele(), data, 3, pb.tele_sector(c + 1, h, 3, 2, sector)), False),
        ]
        for name, image, lost in cases:
            with self.subTest(name):
                oracle = ib.headered(raw, self.media, absent=[data]) if lost else raw
                self.assertSameRoads(image, oracle, {data: 'X'})


class Hostile(PackedCase):
    def test_teledisk_files_are_refused_or_read_right(self):
        raw, tele = self.raw7, self.tele()
        at, _ = pb.tele_sector_at(tele, 1, 1)
        sector = raw[9 * 512:10 * 512]

        def block(body):  # sector 1 of track 1 with this data block, length field and all
            return pb.tele_replace_sector(tele, 1, 1, bytes([0, 1, 1, 2, 0, pb.tele_crc(sector) & 0xFF]) + body)

        def header(**fields):
            return pb.tele_header(sides=2, **fields) + tele[12:]

        # Tracks past the disk go on cylinder 41: a disk may carry two cylinders past its own
        # count, which are not read; more would make it another disk.
        def track_at(cylinder, head=0, sectors=()):
            return pb.tele_track(len(sectors), cylinder, head) + b''.join(sectors)

        big = bytes(8192)
        # A stream of empty tracks longer than an expanded stream may be.
        endless = pb.tele_header(signature=b'td') + pb.lzh_compress(pb.tele_track(0, 0, 0) * (1100 * 1024))
        # A file of some 150 bytes like one that once made a reader overwrite its own data (and
        # then remove a file of the user's by a name that the overflow changed): a block far
        # longer than its sector, behind the compression.
        rng = random.Random(149)
        junk = bytes(rng.randrange(256) for _ in range(117))
        smasher = pb.tele_advanced(pb.tele_header() + pb.tele_track(1, 0, 0) + bytes([0, 0, 1, 2, 0, 0]) +
                                   b'\xFF\xFF\0' + junk)
        bad_track = bytearray(tele)
        bad_track[12 + 3] ^= 1
        cases = [
            ('a sequence of 1', header(sequence=1), None),
            ('old compression, version 19',
             pb.tele_header(signature=b'td', version=19) + pb.lzh_compress(tele[12:]), None),
            ('a comment longer than the stream', pb.tele_header(stepping=0x80) + pb.tele_comment(b'x')[:2] +
             b'\xFF\xFF' + bytes(6), None),
            ('a comment whose check fails',
             pb.tele_header(stepping=0x80) + b'\0\0' + pb.tele_comment(b'text\0')[2:] + tele[12:], None),
            ('a comment of 584 bytes', self.tele(comment=b'c' * 583 + b'\0'), raw),
            ('a track whose check fails', bytes(bad_track), None),
            ('a head byte of 2', pb.tele_before_end(tele, track_at(45, 2)), None),
            ('an FM track past the disk', pb.tele_before_end(tele, track_at(41, 0x81)), raw),
            ('cylinder 90', pb.tele_before_end(tele, track_at(90)), raw),
            ('cylinder 91', pb.tele_before_end(tele, track_at(91)), None),
            ('128 sectors on a track',
             pb.tele_before_end(tele, track_at(41, 0, [pb.tele_sector(41, 0, r, 0xFF, b'') for r in range(128)])), raw),
            ('129 sectors on a track',
             pb.tele_before_end(tele, track_at(45, 0, [pb.tele_sector(45, 0, r, 0xFF, b'') for r in range(129)])),
             None),
            ('size codes 6, 7 and 255 past the disk', pb.tele_before_end(tele, track_at(41, 0, [
                pb.tele_sector(41, 0, 1, 6, big), pb.tele_sector(41, 0, 2, 7, b'', flags=0x10),
                pb.tele_sector(41, 0, 3, 255, b'')])), raw),
            ('size code 7 with its data', pb.tele_before_end(tele, track_at(45, 0, [
                pb.tele_sector(45, 0, 1, 7, bytes(16384))])), None),
            ('a block of length 0', block(b'\0\0'), None),
            ('a block of 0x4001 bytes', block(b'\x01\x40\0' + bytes(0x4000)), None),
            ('a block of 0x4000 bytes for a sector of 512', block(b'\x00\x40\0' + sector + bytes(0x4000 - 513)), None),
            ('a block past the end of the file', tele[:at + 6] + b'\xFF\x3F\0' + sector, None),
            ('method 3', block(b'\x05\0\x03' + bytes(4)), None),
            ('the pair method with two pairs', block(b'\x09\0\x01' + b'\x80\0\xF6\xF6' * 2), None),
            ('the pair method one pair short', block(b'\x05\0\x01\xFF\0\xF6\xF6'), None),
            ('fragments past the sector', block(b'\x07\0\x02\x01\xFF\xF6\xF6\x01\x02'), None),
            ('fragments short of the sector', block(b'\x05\0\x02\x01\x80\xF6\xF6'), None),
            ('fragments with bytes left', block(b'\x07\0\x02\x01\xFF\x00\x00\x01\x01'), None),
            ('a literal fragment past its block', block(b'\x05\0\x02\x00\xFF\x00\x00'), None),
            ('cut short', tele[:len(tele) // 2], None),
            ('advanced, cut short', pb.tele_advanced(tele)[:3000], None),
            ('advanced, expanding past 4 MiB', endless, None),
            ('advanced, a block longer than its sector', smasher, None),
        ]
        self.assertEqual(len(smasher), 149)
        self.assertRefusedOrRead(cases)

    def test_every_value_of_a_compressed_byte_is_refused_or_read(self):
        # One byte of the compressed stream early in the file, changed to each of its values:
        # no value makes the run fail otherwise than by (2).
        image = bytearray(pb.tele_advanced(self.tele()))
        _, _, baseline = self.guarded_run(self.raw7, 'base')
        for value in range(256):
            image[40] = value
            self.put('v/%s' % NAME, bytes(image))
            out, status, peak = run_measured([NAME, '/s'], self.path('v'), {})
            self.assertIn(status, (0, 2), value)
            if status == 2:
                self.assertEqual(out, message(2, NAME))
            self.assertLess(peak - baseline, MOST_MEMORY)

    def test_copyqm_files_are_refused_or_read_right(self):
        raw = self.raw7
        cylinders, heads, sectors, size = self.layout
        track = sectors * size
        cut = self.data * track + 1000

        def cqm(**options):
            return pb.copyqm(raw, cylinders, heads, sectors, size, **options)

        def field(at, value):
            return cqm(fields={at: value})

        bad_sum = bytearray(cqm())
        bad_sum[0x84] ^= 1
        huge = pb.copyqm(raw[:4096], 90, 2, 63, 8192)
        repeat_past = pb.copyqm_runs(raw) + (-32767).to_bytes(2, 'little', signed=True) + b'\0'
        cases = [
            ('as written', cqm(), raw),
            ('the sum wrong', bytes(bad_sum), None),
            ('shorter than its header', cqm()[:132], None),
            ('sector size 0', field(3, b'\0\0'), None),
            ('sector size 96', field(3, (96).to_bytes(2, 'little')), None),
            ('sector size 16384', field(3, (16384).to_bytes(2, 'little')), None),
            ('0 sectors a track', field(0x10, b'\0\0'), None),
            ('64 sectors a track', field(0x10, b'\x40\0'), None),
            ('3 heads', field(0x12, b'\3\0'), None),
            ('0 cylinders', field(0x5A, b'\0\0'), None),
            ('91 cylinders', field(0x5A, b'\x5B\x5B'), None),
            ('more cylinders stored than the disk has', field(0x5A, b'\x29'), None),
            ('90 cylinders, 40 stored', field(0x5A, b'\x28\x5A'), raw),
            ('90 x 2 x 63 sectors of 8192 bytes claimed', huge, None),
            ('a first sector number past 255', field(0x71, b'\xFA'), None),
            ('a comment past the end of the file', field(0x6F, b'\xFF\xFF'), None),
            ('the check of the data wrong', cqm(crc=pb.copyqm_crc(raw) ^ 1), None),
            ('a count of 0', cqm(stream=b'\0\0' + pb.copyqm_runs(raw)), None),
            ('a literal count past the end of the file', cqm(stream=pb.copyqm_runs(raw) + b'\x10\0abc'), None),
            ('half a count at the end', cqm(stream=pb.copyqm_runs(raw) + b'\x01'), None),
            ('a repeat past the disk', cqm(stream=repeat_past), None),
            ('cut short, its check wrong', cqm()[:len(cqm()) // 2], None),
        ]
        self.assertRefusedOrRead(cases)
        # Cut within a track, the check of what there is right: the tracks after it are not
        # stored, the sectors it lacks are not there.
        short = cqm(stream=pb.copyqm_runs(raw[:cut]), crc=pb.copyqm_crc(raw[:cut]))
        lost = list(range(self.data, cylinders * heads))
        self.assertSameRoads(short, ib.headered(raw, self.media, absent=lost), {self.data: 'X'})
