"""--long-names: the listing shows an entry's valid long name after its columns, and an
extraction names host files and directories by their long names (UTF-8 in a UTF-8 locale, the
Shift-JIS form in the C locale where there is one, the 8.3 name otherwise); selection still
matches the 8.3 names.

The images come from mtools writing long names (mcopy in a UTF-8 locale), checked against
mdir and mcopy's own extraction, and from slots written here: a non-BMP name (mtools cannot
store one), a bad checksum, slots in the wrong order, a missing slot, and two long names that
one host name reaches.
"""

import os
import re
import subprocess
import unittest

import imagebuild as ib
import qxrun
from qxrun import Case
from qxrun import utf8_locale
from test_taken_names import mount_exfat

UTF8 = utf8_locale()
MEDIA = 3  # 1.44 MB
STAMP = (2001, 2, 3, 4, 5, 6)
NAMES = {  # host file name -> contents
    'Long file name.txt': b'one\r\n',
    'caf\u00e9 \u20ac.txt': b'two',
    '\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt': b'three',
    'My Folder/inner file name.text': b'four',
    'SHORT.TXT': b'five',
}


def mtools_env():
    env = dict(ib._tool_env(STAMP, vfat=True))
    env['LC_ALL'] = UTF8
    return env


def mtools(args):
    subprocess.run(args, env=mtools_env(), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return None


def mtools_image(directory):
    """An image that mcopy writes with long names, and the source tree it copied."""
    image = os.path.join(directory, 'lfn.img')
    ib.mkfs(image, MEDIA)
    source = os.path.join(directory, 'src')
    for name, data in NAMES.items():
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        os.utime(path, (ib._epoch(STAMP),) * 2)
    mtools(['mcopy', '-s', '-m', '-i', image] + [os.path.join(source, n) for n in sorted(os.listdir(source))] + ['::'])
    return image


def tree(root):
    """{relative path: contents or None for a directory} below root, names as bytes."""
    found = {}
    for parent, dirs, files in os.walk(os.fsencode(root)):
        for d in dirs:
            found[os.path.relpath(os.path.join(parent, d), os.fsencode(root))] = None
        for f in files:
            path = os.path.join(parent, f)
            with open(path, 'rb') as h:
                found[os.path.relpath(path, os.fsencode(root))] = h.read()
    return found


def slot_entries(name, checksum):
    """The long-name slots a writer stores for name (UTF-16), first stored first."""
    units = list(name.encode('utf-16-le'))
    units = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)]
    count = (len(units) + 12) // 13
    units += [0] + [0xFFFF] * (count * 13 - len(units) - 1) if len(units) % 13 else []
    slots = []
    for n in range(count, 0, -1):
        part = units[(n - 1) * 13:n * 13]
        raw = bytearray(32)
        raw[0] = n | (0x40 if n == count else 0)
        raw[11] = 0x0F
        raw[13] = checksum
        for k, at in enumerate((1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)):
            raw[at:at + 2] = part[k].to_bytes(2, 'little')
        slots.append(bytes(raw))
    return slots


def checksum(name11):
    total = 0
    for byte in name11:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    return total


@unittest.skipIf(ib.missing_tools(), 'mtools and mkfs.fat are needed')
@unittest.skipIf(UTF8 is None, 'no UTF-8 locale is installed')
class MtoolsImages(Case):
    def setUp(self):
        super().setUp()
        self.image = mtools_image(self.dir)

    def test_listing_shows_what_mdir_shows(self):
        mdir = subprocess.run(['mdir', '-i', self.image, '::/', '::/My Folder'], env=mtools_env(),
                              capture_output=True, check=True).stdout.decode()
        # "SHORT    EXT   size date  time  long name"
        entry = re.compile(r'^.{12}\s+(?:<DIR>|\d+)\s+\d{4}-\d\d-\d\d +\d+:\d\d  (.+)$')
        wanted = {m.group(1) for m in map(entry.match, mdir.splitlines()) if m}
        self.assertEqual(wanted, {'Long file name.txt', 'caf\u00e9 \u20ac.txt',
                                  '\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt', 'My Folder',
                                  'inner file name.text'})
        out, status = self.run_qx(['lfn.img', '/s', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(status, 0)
        text = out.decode()
        self.assertIn('LONGFI~1 TXT         5 01-02-03    4:05:06   _ _ _ A Long file name.txt\r\n', text)
        self.assertIn('   _ _ _ _ My Folder\r\n', text)
        after = re.compile(r'[ \d]\d:\d\d:\d\d   [R_] [H_] [S_] [A_] (.+)$')
        self.assertEqual({m.group(1) for m in map(after.search, text.split('\r\n')) if m}, wanted)
        # An entry without slots, and "." and "..", end their lines as they always did.
        self.assertIn('SHORT    TXT         4 01-02-03    4:05:06   _ _ _ A \r\n', text)
        # Without the option nothing changes; "/!" resets the option letters alone.
        plain, _ = self.run_qx(['lfn.img', '/s'], env={'LC_ALL': UTF8})
        self.assertNotIn(b'Long file name', plain)
        reset, _ = self.run_qx(['lfn.img', '/s', '--long-names', '/!'], env={'LC_ALL': UTF8})
        self.assertIn(b' _ _ _ A Long file name.txt\r\n', reset)

    def test_extraction_names_files_as_mcopy_does(self):
        mcopied = self.path('mcopy')
        os.mkdir(mcopied)
        mtools(['mcopy', '-s', '-n', '-i', self.image, '::*', mcopied])
        out, status = self.run_qx(['lfn.img', 'out/', '/s', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(status, 0, out)
        self.assertEqual(tree(self.path('out')), tree(mcopied))
        # The lines and headings keep the 8.3 names of the image.
        self.assertIn(b'LONGFI~1.TXT ', out)
        self.assertIn(b'\\MYFOLD~1\\', out)

    def test_c_locale_takes_shift_jis_forms_or_the_short_name(self):
        out, status = self.run_qx(['lfn.img', 'out/', '/s', '--long-names'])
        self.assertEqual(status, 0, out)
        names = set(tree(self.path('out')))
        self.assertIn('\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt'.encode('cp932'), names)
        self.assertIn(b'Long file name.txt', names)
        self.assertIn(b'My Folder/inner file name.text', names)
        # No Shift-JIS form for the e with an accent: the 8.3 name.
        self.assertEqual([n for n in names if n.startswith(b'CAF')], [b'CAF\x90E~1.TXT'])

    def test_selection_matches_the_short_names(self):
        for spec, wanted in (('LONGFI~1.TXT', [b'Long file name.txt']), ('LONG*.*', [b'Long file name.txt']),
                             ('Long file name.txt', [])):
            with self.subTest(spec=spec):
                out, status = self.run_qx(['lfn.img', 'sel/', spec, '--long-names'], env={'LC_ALL': UTF8})
                self.assertEqual(status, 0, out)
                got = sorted(os.listdir(os.fsencode(self.path('sel')))) if os.path.isdir(self.path('sel')) else []
                self.assertEqual(got, wanted)
                subprocess.run(['rm', '-rf', self.path('sel')], check=True)


class SlotImage(Case):
    """Root entries written here: each short entry with the slots put before it."""

    def build(self, entries):
        """(8.3 name, slots, data) in order: the slots, then the entry holding the data."""
        image = self.path('crafted.img')
        raw = bytearray(ib.build_raw(image, MEDIA))
        g = ib.GEOMETRIES[MEDIA]
        index = 0
        for number, (name11, entry_slots, data_bytes) in enumerate(entries):
            for slot in entry_slots:
                ib.put_root_entry(raw, MEDIA, index, slot)
                index += 1
            cluster = 2 + number
            ib.put_root_entry(raw, MEDIA, index, ib.make_entry(name11[:8], name11[8:], cluster=cluster,
                                                               size=len(data_bytes), stamp=STAMP))
            index += 1
            ib.patch(raw, g.cluster_offset(cluster), data_bytes)
            ib.fat_set(raw, MEDIA, cluster, 0xFFF)
        ib.write(image, raw)


@unittest.skipIf(ib.missing_tools(), 'mtools and mkfs.fat are needed')
@unittest.skipIf(UTF8 is None, 'no UTF-8 locale is installed')
class CraftedSlots(SlotImage):
    CASES = [  # (8.3 name, slots, the host name an extraction makes)
        ('MUSIC~1 TXT', lambda s: slot_entries('music \U0001D11E clef.txt', s), 'music \U0001D11E clef.txt'),
        ('BADSUM~1TXT', lambda s: slot_entries('bad checksum.txt', s ^ 1), 'BADSUM~1.TXT'),
        ('ORDER~1 TXT', lambda s: slot_entries('slots in the wrong order.txt', s)[::-1], 'ORDER~1.TXT'),
        ('MISSIN~1TXT', lambda s: slot_entries('a name of three slots, one missing.txt', s)[::2],
         'MISSIN~1.TXT'),
        ('SLASH~1 TXT', lambda s: slot_entries('a/b.txt', s), 'SLASH~1.TXT'),
        ('DOTDOT~1   ', lambda s: slot_entries('..', s), 'DOTDOT~1'),
    ]

    def test_only_whole_runs_with_their_checksum_name_a_file(self):
        self.build([(n, slots(checksum(n.encode())), n.encode()) for n, slots, _ in self.CASES])
        out, status = self.run_qx(['crafted.img', 'out/', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(self.path('out'))), sorted(host for _, _, host in self.CASES))
        for name11, _, host in self.CASES:
            with open(self.path('out', host), 'rb') as f:
                self.assertEqual(f.read(), name11.encode())
        listing, _ = self.run_qx(['crafted.img', '--long-names'], env={'LC_ALL': UTF8})
        self.assertIn(' _ _ _ A music \U0001D11E clef.txt\r\n'.encode(), listing)
        self.assertIn(b'BADSUM~1 TXT        11 01-02-03    4:05:06   _ _ _ A \r\n', listing)
        # The C locale has no form for the clef: the 8.3 name, and nothing after the columns.
        out, _ = self.run_qx(['crafted.img', 'c/', '--long-names'])
        self.assertIn('MUSIC~1.TXT', os.listdir(self.path('c')))
        listing, _ = self.run_qx(['crafted.img', '--long-names'])
        self.assertIn(b'MUSIC~1  TXT        11 01-02-03    4:05:06   _ _ _ A \r\n', listing)

    def test_two_long_names_that_reach_one_host_name(self):
        # Different 8.3 names, long names that differ in case only, and a long name that is
        # another entry's 8.3 name: the second of each pair is an existing file.
        entries = [('SAME~1  TXT', 'Same.txt', b'first'), ('SAME~2  TXT', 'SAME.TXT', b'second'),
                   ('OTHER   TXT', None, b'short'), ('OTHER~1 TXT', 'other.txt', b'long')]
        self.build([(n, slot_entries(l, checksum(n.encode())) if l else [], d) for n, l, d in entries])
        exists = qxrun.dos('ファイルが存在')
        out, status = self.run_qx(['crafted.img', 'out/', '/n', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count(exists.decode('cp932').encode()), 2, out)
        self.assertEqual(tree(self.path('out')), {b'Same.txt': b'first', b'OTHER.TXT': b'short'})
        # Asked, with the default mode: "No" keeps the first, nothing is lost either way.
        out, status = self.run_qx(['crafted.img', 'ask/', '--long-names'], stdin=b'nn', env={'LC_ALL': UTF8})
        self.assertEqual(tree(self.path('ask')), {b'Same.txt': b'first', b'OTHER.TXT': b'short'})
        # Overwriting replaces, as it does for any existing file.
        out, status = self.run_qx(['crafted.img', 'over/', '/o', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(tree(self.path('over')), {b'Same.txt': b'second', b'OTHER.TXT': b'long'})


@unittest.skipIf(ib.missing_tools(), 'mtools and mkfs.fat are needed')
@unittest.skipIf(UTF8 is None, 'no UTF-8 locale is installed')
class WiderNames(SlotImage):
    """On exFAT the long names alpha.txt and ALPHA.txt (Greek letters) are one name, which the
    program's folding (ASCII letters only) does not see: the exclusive create finds the second
    taken, and it is an existing file."""

    @classmethod
    def setUpClass(cls):
        mount_exfat(cls)

    def test_two_long_names_that_reach_one_host_name(self):
        entries = [('ALPHA~1 TXT', '\u03b1.txt', b'first'), ('ALPHA~2 TXT', '\u0391.txt', b'second')]
        self.build([(n, slot_entries(l, checksum(n.encode())), d) for n, l, d in entries])
        exists = qxrun.dos('ファイルが存在').decode('cp932').encode()
        question = qxrun.dos('書き換えてもいいですか').decode('cp932').encode()
        for n, (options, keys, shown) in enumerate(((['/n'], b'', exists), ([], b'n', question))):
            with self.subTest(options=options, keys=keys):
                out_dir = os.path.join(self.point, 'out%d' % n)
                destination = os.path.relpath(out_dir, self.dir) + '/'
                out, status = self.run_qx(['crafted.img', destination, '--long-names'] + options,
                                          stdin=keys, env={'LC_ALL': UTF8})
                self.assertEqual(status, 0, out)
                self.assertIn(shown, out)
                self.assertEqual(os.listdir(out_dir), ['\u03b1.txt'])
                with open(os.path.join(out_dir, '\u03b1.txt'), 'rb') as f:
                    self.assertEqual(f.read(), b'first')


class LaterImages(Case):
    """The names an extraction makes are known to the later images of the run: an 8.3 entry
    of a later image meets the file that an earlier image's long name made in another case,
    in the destination and after the walk came back from a subdirectory, rather than landing
    beside it."""

    def image(self, name, files):
        image = self.path(name)
        ib.mkfs(image, MEDIA)
        source = self.path('src-' + name)
        for path, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            with open(os.path.join(source, path), 'wb') as f:
                f.write(data)
        mtools(['mcopy', '-s', '-m', '-i', image] + [os.path.join(source, n) for n in files_order(files)] + ['::'])

    def test_an_entry_meets_the_file_of_an_earlier_long_name(self):
        self.image('IMG1.IMG', {'Readme.txt': b'first', 'SUB/X.TXT': b'x', 'Notes.txt': b'notes'})
        self.image('IMG2.IMG', {'README.TXT': b'second', 'NOTES.TXT': b'again'})
        out, status = self.run_qx(['IMG*', 'out/', '/s', '/n', '--long-names'], env={'LC_ALL': UTF8})
        self.assertEqual(status, 0, out)
        self.assertEqual(tree(self.path('out')), {b'Readme.txt': b'first', b'Notes.txt': b'notes',
                                                  b'SUB': None, b'SUB/X.TXT': b'x'})
        self.assertEqual(out.count('ファイルが存在'.encode()), 2)


def files_order(files):
    """The top-level names of a tree in the order given, each once."""
    return list(dict.fromkeys(path.split('/')[0] for path in files))


if __name__ == '__main__':
    unittest.main()
