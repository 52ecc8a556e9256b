"""qxmcp --catalog: the records of every file and image, checked against independent readers
on images that mkfs.fat and mtools made: fiwalk -X for sizes, MD5, SHA-1 and the allocated
flag, mcopy and zlib for every file's bytes and CRC-32, sha1sum for the image, mattrib for the
attributes; the same disk in every form gives one sectors_sha1; a dropped IMD track makes
exactly the files whose sectors ifind names partial or lost; names of every byte class come
out as valid JSON in every locale."""

import hashlib
import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

import catalog_support as cs
import d88build as d88
import formbuild as fb
import imagebuild as ib
from qxrun import USAGE, Case, run_full

MEDIA = 5  # 2DD 720 KB: 9 sectors of 512 bytes a track, clusters of 1024 bytes
PAYLOADS = {
    'EMPTY.DAT': b'',
    'ONE.TXT': b'1',
    'CLUSTER.BIN': bytes(range(256)) * 4,
    'OVER.BIN': bytes(range(256)) * 4 + b'!',
    'BIG.BIN': os.urandom(30000),
    'SUB/INNER.TXT': b'inside\n' * 300,
    'SUB/DEEP/LEAF.DAT': os.urandom(2500),
}
ATTRS = {'CLUSTER.BIN': '+h +s', 'ONE.TXT': '+r -a'}


def build_collection(path):
    entries = [ib.Dir('SUB'), ib.Dir('SUB/DEEP')]
    for name, data in PAYLOADS.items():
        entries.append(ib.File(name, data, attrs=ATTRS.get(name, '')))
    # One deleted file whose clusters stay free, one whose clusters a later file took (in
    # another directory, so that its entry stays).
    entries += [ib.File('KEPT.TXT', b'kept\n' * 100), ib.File('GONE.TXT', b'gone\n' * 100),
                ib.Deleted('GONE.TXT'), ib.File('SUB/TAKER.BIN', os.urandom(4000)),
                ib.Deleted('KEPT.TXT')]
    return ib.build_raw(path, MEDIA, label='COLLECTION', entries=entries)


class CatalogCase(Case):
    @classmethod
    def setUpClass(cls):
        missing = ib.missing_tools()
        if missing:
            raise unittest.SkipTest('missing tools: %s' % missing)
        import tempfile
        cls._home = tempfile.TemporaryDirectory(prefix='qxmcp-catalog-')
        cls.raw_path = os.path.join(cls._home.name, 'raw.img')
        cls.raw = build_collection(cls.raw_path)

    @classmethod
    def tearDownClass(cls):
        cls._home.cleanup()


class Files(CatalogCase):
    def test_every_file_against_fiwalk_mcopy_and_mattrib(self):
        image = self.put('disk.img', self.raw)
        records, _, status = cs.catalog(['disk.img'], self.dir)
        self.assertEqual(status, 0)
        files = cs.files_of(records)
        walked = cs.fiwalk(image)
        live = {p: r for p, r in files.items() if not r['deleted'] and not r['dir']}
        self.assertEqual(sorted(live), sorted(list(PAYLOADS) + ['SUB/TAKER.BIN']))
        for path, record in live.items():
            with self.subTest(path):
                data = cs.mcopy_bytes(image, path)
                self.assertEqual(record['size'], len(data))
                self.assertEqual({k: record[k] for k in ('crc32', 'md5', 'sha1')}, cs.digests(data))
                size, allocated, md5, sha1 = walked[path.lower()]
                self.assertEqual((record['size'], True), (size, allocated))
                if size:
                    self.assertEqual((record['md5'], record['sha1']), (md5, sha1))
                self.assertEqual(set(record['attr'].replace('_', '').split()),
                                 cs.mattrib_letters(image, path))
                self.assertEqual(record['status'], 'complete')
                self.assertEqual(record['bad_ranges'], [])
                self.assertIsNone(record['recoverable'])
                self.assertEqual(record['mtime'], '1995-03-05T14:07:08')
                self.assertEqual(record['stamp_raw'], '1e65:70e4')
                self.assertEqual(record['first_cluster'], ib.first_cluster_of(self.raw, MEDIA, path))
        self.assertEqual(files['ONE.TXT']['attr_byte'], 0x01)
        self.assertEqual(files['CLUSTER.BIN']['attr'], '_ H S A')
        self.assertTrue(files['SUB/DEEP']['dir'])
        self.assertEqual(files['SUB/DEEP']['path_sjis'], '5355422f44454550')

    def test_deleted_entries_carry_the_listings_verdict_and_the_recovered_bytes(self):
        image = self.put('disk.img', self.raw)
        files = cs.files_of(cs.catalog(['disk.img'], self.dir)[0])
        kept, gone = files['?EPT.TXT'], files['?ONE.TXT']
        walked = cs.fiwalk(image)
        self.assertFalse(walked['_ept.txt'][1])  # fiwalk: not allocated
        self.assertEqual((kept['deleted'], kept['recoverable'], kept['status']), (True, True, 'complete'))
        self.assertEqual(kept['sha1'], hashlib.sha1(b'kept\n' * 100).hexdigest())
        self.assertEqual(kept['path_sjis'], 'e5455054' + '2e545854')
        self.assertEqual((gone['recoverable'], gone['status'], gone['sha1']), (False, 'lost', None))
        self.assertEqual(gone['bad_ranges'], [[0, 500]])
        # The listing with undelete prints message (9) for that one entry alone.
        out, _, _ = run_full(['disk.img', '/i'], cwd=self.dir)
        self.assertEqual(out.count(b'(9)'), 1)

    def test_image_record_against_sha1sum(self):
        self.put('disk.img', self.raw)
        records, _, _ = cs.catalog(['disk.img'], self.dir)
        image = records[-1]
        self.assertEqual(image['type'], 'image')
        self.assertEqual(records.index(image), len(records) - 1)
        whole = cs.digests(self.raw)
        sha1sum = subprocess.run(['sha1sum', self.path('disk.img')], stdout=subprocess.PIPE,
                                 check=True).stdout.split()[0].decode()
        self.assertEqual(image['sha1'], sha1sum)
        self.assertEqual({k: image[k] for k in ('crc32', 'md5', 'sha1')}, whole)
        self.assertEqual(image['sectors_sha1'], sha1sum)
        self.assertEqual((image['form'], image['media'], image['file_size']), ('raw', '2DD 720K', 737280))
        self.assertEqual((image['files'], image['dirs'], image['deleted']), (8, 2, 2))
        # Label, serial number and free bytes as mdir shows them.
        mdir = subprocess.run(['mdir', '-i', self.path('disk.img'), '::'], stdout=subprocess.PIPE,
                              env=ib._tool_env(), check=True).stdout.decode()
        label = re.search(r'Volume in drive : is (.*)', mdir).group(1).strip()
        serial = re.search(r'Serial Number is (\S+)', mdir).group(1).lower()
        free = int(re.sub(r'\D', '', re.search(r'([\d ]+) bytes free', mdir).group(1)))
        self.assertEqual((image['label'], image['serial'], image['bytes_free']), (label, serial, free))
        self.assertEqual(image['sectors'], {'total': 1440, 'missing': 0, 'error': 0})
        self.assertEqual((image['status'], image['errors']), ('ok', []))


class Forms(CatalogCase):
    def test_one_disk_in_every_form_has_one_sectors_sha1_and_the_same_files(self):
        raw = self.raw
        forms = {
            'disk.d88': (d88.from_raw(raw, MEDIA), 'd88'),
            'disk.imd': (fb.dsktrans(raw, MEDIA, 'imd'), 'imd'),
            'disk.td0': (fb.dsktrans(raw, MEDIA, 'tele'), 'td0'),
            'disk.cqm': (fb.dsktrans(raw, MEDIA, 'copyqm'), 'cqm'),
            'disk.nfd': (fb.nfd1(raw, MEDIA), 'nfd'),
            'disk.qxm': (ib.headered(raw, MEDIA), 'headered'),
            'disk.dat': (ib.leading_header(raw), 'raw+header'),
        }
        for name, (data, _) in forms.items():
            self.put('forms/' + name, data)
        self.put('forms/disk.img', raw)
        records, _, status = cs.catalog(['forms'], self.dir)
        self.assertEqual(status, 0)
        images = cs.images_of(records)
        by_name = {os.path.basename(r['image']): r for r in images}
        self.assertEqual([os.path.basename(r['image']) for r in images], sorted(by_name))
        expected = hashlib.sha1(raw).hexdigest()
        plain = [dict(r, image=None) for r in records if r['image'] == 'forms/disk.img' and r['type'] == 'file']
        for name, (data, form) in forms.items():
            with self.subTest(name):
                record = by_name[name]
                self.assertEqual((record['form'], record['sectors_sha1']), (form, expected))
                self.assertEqual(record['sha1'], hashlib.sha1(data).hexdigest())
                files = [dict(r, image=None) for r in records if r['image'] == record['image'] and r['type'] == 'file']
                self.assertEqual(files, plain)


class Damage(CatalogCase):
    def test_a_dropped_imd_track_makes_exactly_its_files_partial_or_lost(self):
        raw, g = self.raw, ib.GEOMETRIES[MEDIA]
        big = ib.first_cluster_of(raw, MEDIA, 'BIG.BIN')
        track, _ = d88.cluster_location(MEDIA, big + 3)
        image = fb.imd(raw, MEDIA, edit=lambda t, s: None if t == track else s)
        self.put('damaged.imd', image)
        raw_image = self.put('raw.img', raw)
        owners = set()
        for sector in range(track * g.sectors_per_track, (track + 1) * g.sectors_per_track):
            address = cs.ifind_owner(raw_image.decode(), sector)
            if address is not None:
                owners.update(n.upper() for n in cs.ffind_names(raw_image.decode(), address))
        self.assertIn('BIG.BIN', owners)
        records, _, status = cs.catalog(['damaged.imd'], self.dir)
        self.assertEqual(status, 2)
        image_record = records[-1]
        self.assertEqual(image_record['sectors'], {'total': 1440, 'missing': 9, 'error': 0})
        self.assertEqual(image_record['status'], 'damaged')
        self.assertIn(6, image_record['errors'])
        for path, record in cs.files_of(records).items():
            if record['dir'] or record['deleted']:
                continue
            with self.subTest(path):
                if path in owners:
                    self.assertIn(record['status'], ('partial', 'lost'))
                    self.assertIsNone(record['sha1'])
                    self.assertTrue(record['bad_ranges'])
                else:
                    self.assertEqual(record['status'], 'complete')
                    self.assertEqual(record['sha1'], hashlib.sha1(PAYLOADS.get(path, b'')).hexdigest()
                                     if path in PAYLOADS else record['sha1'])
        # The bad range of BIG.BIN: its bytes in the track's sectors, found along its chain.
        chain = ib.chain(raw, MEDIA, big)
        bad = []
        for i, cluster in enumerate(chain):
            for k in range(2):
                t, _ = d88.sector_location(MEDIA, g.data_offset // 512 + (cluster - 2) * 2 + k)
                if t == track:
                    start, length = i * 1024 + k * 512, min(512, 30000 - i * 1024 - k * 512)
                    if bad and bad[-1][0] + bad[-1][1] == start:
                        bad[-1][1] += length
                    else:
                        bad.append([start, length])
        self.assertEqual(cs.files_of(records)['BIG.BIN']['bad_ranges'], bad)
        # The same track left out of a headered image and an NFD file: the same records, and
        # the same disk (its missing sectors as zeros).
        self.put('left.qxm', ib.headered(raw, MEDIA, absent=[track]))
        self.put('left.nfd', fb.nfd1(raw, MEDIA, edit=lambda t, s: None if t == track else s))
        others, _, _ = cs.catalog(['left.qxm', 'left.nfd'], self.dir)
        strip = lambda rs, name: [dict(r, image=None) for r in rs if r['image'] == name and r['type'] == 'file']
        for name in ('left.qxm', 'left.nfd'):
            with self.subTest(name):
                self.assertEqual(strip(others, name), strip(records, 'damaged.imd'))
                image = [r for r in cs.images_of(others) if r['image'] == name][0]
                self.assertEqual((image['sectors'], image['sectors_sha1']),
                                 (image_record['sectors'], image_record['sectors_sha1']))
        # With --zero-fill the digests are those of the bytes with the bad ranges as zeros.
        records, _, _ = cs.catalog(['--zero-fill', 'damaged.imd'], self.dir)
        zeroed = bytearray(PAYLOADS['BIG.BIN'])
        for start, length in bad:
            zeroed[start:start + length] = bytes(length)
        big_record = cs.files_of(records)['BIG.BIN']
        self.assertEqual((big_record['status'], big_record['sha1']), ('partial', hashlib.sha1(zeroed).hexdigest()))

    def test_a_sector_held_with_a_data_error_is_an_error_and_its_bytes_a_bad_range(self):
        raw, g = self.raw, ib.GEOMETRIES[MEDIA]
        big = ib.first_cluster_of(raw, MEDIA, 'BIG.BIN')
        track, r = d88.cluster_location(MEDIA, big + 2)
        for name, image in (('crc.imd', fb.imd(raw, MEDIA, edit=d88.changing(track, r, status=d88.STATUS_DATA_CRC))),
                            ('crc.d88', d88.from_raw(raw, MEDIA, edit=d88.changing(track, r, status=d88.STATUS_DATA_CRC)))):
            with self.subTest(name):
                self.put(name, image)
                records, _, status = cs.catalog([name], self.dir)
                self.assertEqual((status, records[-1]['sectors']), (2, {'total': 1440, 'missing': 0, 'error': 1}))
                record = cs.files_of(records)['BIG.BIN']
                self.assertEqual((record['status'], record['bad_ranges'], record['sha1']), ('partial', [[2048, 512]], None))
                # The bytes as read stand in the sector: the disk's hash is the raw image's.
                self.assertEqual(records[-1]['sectors_sha1'], hashlib.sha1(raw).hexdigest())

    def test_refused_images_and_bad_fats_are_records_and_the_run_goes_on(self):
        looped = bytearray(self.raw)
        big = ib.first_cluster_of(self.raw, MEDIA, 'BIG.BIN')
        ib.fat_set(looped, MEDIA, big + 2, big)  # the chain comes back to its first cluster
        # A file of data whose first cluster is 0, where no data lies: as bad a chain.
        root = ib.GEOMETRIES[MEDIA].root_offset
        free = next(i for i in range(112) if looped[root + 32 * i] == 0)
        ib.put_root_entry(looped, MEDIA, free, ib.make_entry(b'NOWHERE', b'BIN', size=100))
        self.put('a.img', b'not a disk at all')
        self.put('c.img', bytes(looped))
        self.put('d.img', self.raw)
        records, _, status = cs.catalog(['a.img', 'b.img', 'c.img', 'd.img'], self.dir)
        self.assertEqual(status, 2)
        images = cs.images_of(records)
        self.assertEqual([(r['image'], r['status'], r['errors']) for r in images],
                         [('a.img', 'refused', [2]), ('b.img', 'refused', [1]),
                          ('c.img', 'damaged', [5]), ('d.img', 'ok', [])])
        self.assertEqual(images[0]['sha1'], hashlib.sha1(b'not a disk at all').hexdigest())
        self.assertIsNone(images[1]['sha1'])
        broken = cs.files_of([r for r in records if r['image'] == 'c.img'])['BIG.BIN']
        self.assertEqual((broken['status'], broken['sha1']), ('partial', None))
        self.assertEqual(broken['bad_ranges'], [[3072, 30000 - 3072]])
        nowhere = cs.files_of([r for r in records if r['image'] == 'c.img'])['NOWHERE.BIN']
        self.assertEqual((nowhere['status'], nowhere['bad_ranges'], nowhere['sha1']), ('lost', [[0, 100]], None))
        # The extraction meets the same chains as a bad FAT.
        self.assertEqual(self.run_qx(['c.img', 'out/', '/q'])[1], 5)


class Names(CatalogCase):
    # (stored name and extension, the path a reader gets back)
    NAMES = [
        ((b'\x8a\xbf\x8e\x9a', b'TXT'), '漢字.TXT'),          # Shift-JIS
        ((b'\x85\x40A', b''), '\ufffdA'),                    # a pair CP932 leaves unassigned
        ((b'\x81', b'X'), '\ufffd.X'),                       # a lead byte without its trail byte
        ((b'A\x01B\x1f', b'\x7f'), 'A\x01B\x1f.\x7f'),       # control bytes
        ((b'Q"\\T', b'&<>'), 'Q"\\T.&<>'),                   # quotes, backslash, markup
        ((b'\xb1\xb2', b''), 'ｱｲ'),                          # single-byte katakana
    ]

    def image_with_names(self):
        raw = bytearray(self.raw)
        root = ib.GEOMETRIES[MEDIA].root_offset
        free = next(i for i in range(112) if raw[root + 32 * i] == 0)
        for index, ((name, ext), _) in enumerate(self.NAMES):
            ib.put_root_entry(raw, MEDIA, free + index, ib.make_entry(name, ext))
        return bytes(raw)

    def test_names_of_every_byte_class_in_every_locale(self):
        raw = self.image_with_names()
        self.put('names.img', raw)
        self.put('💾 disk\x01.img'.encode() , raw)
        self.put(b'bad\xffname.img', raw)
        outputs = []
        for locale in ('C', 'C.UTF-8', 'ja_JP.UTF-8', 'ja_JP.SJIS'):
            records, out, status = cs.catalog(['names.img', '💾 disk\x01.img', b'bad\xffname.img'],
                                              self.dir, env={'LC_ALL': locale})
            outputs.append(out)
            files = cs.files_of([r for r in records if r['image'] == 'names.img'])
            for (stored, path) in self.NAMES:
                with self.subTest(locale=locale, path=path):
                    self.assertEqual(bytes.fromhex(files[path]['path_sjis']),
                                     stored[0] + (b'.' + stored[1] if stored[1] else b''))
            images = [r['image'] for r in cs.images_of(records)]
            self.assertEqual(images, ['names.img', '💾 disk\x01.img', 'bad\ufffdname.img'])
        self.assertEqual(len(set(outputs)), 1, 'the same bytes in every locale')
        # python's json.tool reads the whole stream too.
        subprocess.run(['python3', '-m', 'json.tool', '--json-lines'], input=outputs[0],
                       stdout=subprocess.DEVNULL, check=True)


class LongNames(CatalogCase):
    def test_long_names_as_mdir_reads_them(self):
        path = self.path('long.img')
        ib.mkfs(path, MEDIA)
        ib.add_dir(path, 'A Folder Of Games')
        for name in ('A Folder Of Games/prime number.bas', 'SHORT.TXT', 'Two.Dots.Here'):
            ib.add_file(path, name, b'x', vfat=True)
        with open(path, 'rb') as f:
            raw = bytearray(f.read())
        # A slot whose checksum no longer fits its entry: no long name, for mdir as for us.
        offset = ib.entry_offset(raw, MEDIA, 'TWODOT~1.HER')
        raw[offset - 32 + 13] ^= 0xFF
        ib.write(path, raw)
        mdir = subprocess.run(['mdir', '-b', '-/', '-i', path, '::'], stdout=subprocess.PIPE,
                              env=ib._tool_env(vfat=True), check=True).stdout.decode()
        expected = sorted(line[3:].rstrip('/') for line in mdir.splitlines())
        records, _, _ = cs.catalog(['long.img'], self.dir)
        files = cs.files_of(records)
        def long_path(short):
            parts = short.split('/')
            return '/'.join(files['/'.join(parts[:i + 1])]['long_name'] or parts[i] for i in range(len(parts)))
        self.assertEqual(sorted(long_path(p) for p in files), expected)
        self.assertIsNone(files['SHORT.TXT']['long_name'])
        self.assertIsNone(files['TWODOT~1.HER']['long_name'])


class Collections(CatalogCase):
    def test_folders_in_name_order_and_wildcards_as_the_listing_takes_them(self):
        for name in ('lib/b/one.hdm', 'lib/a.d88', 'lib/b/two.img', 'lib/c.imd', 'lib/z/y/x.2dd'):
            self.put(name, self.raw)
        self.put('lib/readme.txt', b'not an image')
        records, _, status = cs.catalog(['lib'], self.dir)
        self.assertEqual(status, 0)  # a raw disk is one by its size, whatever its name
        self.assertEqual([r['image'] for r in cs.images_of(records)],
                         ['lib/a.d88', 'lib/b/one.hdm', 'lib/b/two.img', 'lib/c.imd', 'lib/z/y/x.2dd'])
        # A link back to a folder the walk is in is not followed: each image once.
        os.symlink('..', self.path('lib', 'b', 'up'))
        records, _, _ = cs.catalog(['lib'], self.dir)
        self.assertEqual(len(cs.images_of(records)), 5)
        # The listing's search: the extensions in their order, so "lib/b/*" finds the .hdm
        # file only when no .img-type name comes first, as `qxmcp lib/b/*` lists it.
        listed, _ = self.run_qx(['lib/b/*'])
        records, _, _ = cs.catalog(['lib/b/*'], self.dir)
        images = [r['image'] for r in cs.images_of(records)]
        self.assertTrue(images)
        for image in images:
            self.assertIn(image.encode(), listed)

    def test_the_dat_is_well_formed_and_verifies_the_files(self):
        track, _ = d88.cluster_location(MEDIA, ib.first_cluster_of(self.raw, MEDIA, 'BIG.BIN') + 3)
        damaged = fb.imd(self.raw, MEDIA, edit=lambda t, s: None if t == track else s)
        raw = bytearray(self.raw)
        root = ib.GEOMETRIES[MEDIA].root_offset
        free = next(i for i in range(112) if raw[root + 32 * i] == 0)
        ib.put_root_entry(raw, MEDIA, free, ib.make_entry(b'A&B<"\'', b'\x01>', size=0))
        self.put('set/ok & <fine>.img', bytes(raw))
        self.put('set/damaged.imd', damaged)
        self.put('set/refused.img', b'junk')
        out, status, _ = run_full(['--catalog=dat', 'set'], cwd=self.dir)
        self.assertEqual(status, 2)
        subprocess.run(['xmllint', '--noout', '-'], input=out, check=True)
        root = ET.fromstring(out)
        games = {g.get('name'): g for g in root.iter('game')}
        self.assertEqual(sorted(games), ['set/damaged.imd', 'set/ok & <fine>.img', 'set/refused.img'])
        roms = {r.get('name'): r.attrib for r in games['set/ok & <fine>.img'].iter('rom')}
        self.assertNotIn('?EPT.TXT', roms)
        self.assertNotIn('SUB', roms)
        self.assertIn('A&B<"\'.\ufffd>', roms)  # a control byte has no XML form
        for name, data in PAYLOADS.items():
            with self.subTest(name):
                self.assertEqual(roms[name]['size'], str(len(data)))
                self.assertEqual({k: roms[name][k] for k in ('crc', 'md5', 'sha1')},
                                 dict(zip(('crc', 'md5', 'sha1'), cs.digests(data).values())))
                self.assertEqual(roms[name]['date'], '1995/03/05 14:07:08')
        statuses = {r.get('name'): r.get('status') for r in games['set/damaged.imd'].iter('rom')}
        self.assertIn('baddump', statuses.values())
        self.assertEqual(list(games['set/refused.img'].iter('rom')), [])


class Usage(Case):
    def test_bad_options_give_the_usage_status(self):
        for args in (['--catalog=xml', 'x.img'], ['--catalog', '--bogus', 'x.img'], ['--catalog'],
                     ['--catalogue', 'x.img']):
            with self.subTest(args):
                out, status, _ = run_full(args, cwd=self.dir)
                self.assertEqual((out, status), (USAGE, 255))


if __name__ == '__main__':
    unittest.main()
