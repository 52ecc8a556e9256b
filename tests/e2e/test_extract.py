"""Extraction of whole images: every geometry in every image form (raw, behind a 4096-byte
leading header, headered with all tracks, headered with left-out tracks that hold no data,
padded 640 KB), each file compared byte for byte with what was put in and with what mcopy
extracts; fragmented files; the tree form (no file specification, or one with /s) and the
flattened form (a file specification without /s); the exact console bytes of each road; the
destination's forms; what is never written (labels, long-name slots, deleted entries, "." and
"..", entries behind the end mark).
"""

import os
import shutil
import tempfile
import unittest

import imagebuild as ib
import extract_support as X
from qxrun import INTERRUPTED, Case, dos, message

LABEL = 'MYDISK'
SERIAL = 0x1A2B3C4D
T1 = (1995, 3, 5, 14, 7, 8)
T2 = (1996, 1, 2, 9, 5, 0)
T3 = (2001, 12, 31, 23, 59, 58)


def data(n, seed):
    return bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(n))


def standard_entries(media):
    """Files of every kind of size and place.  A.TMP leaves a hole that FRAG.BIN fills before
    it goes on behind KEEP.TXT; GAP.TMP, deleted last, frees whole tracks between used
    clusters, which the headered form then leaves out.  BIG.DAT on the 2HD media is larger
    than the work buffer, so that it is written in two pieces."""
    g = ib.GEOMETRIES[media]
    c = g.cluster_size
    big = 700000 if media in (1, 2, 3) else 100000
    return [
        ib.File('README.TXT', data(1234, 1), T1),
        ib.File('EMPTY.DAT', b'', T2),
        ib.File('HIDSYS.SYS', data(300, 2), T3, '+h +s'),
        ib.File('A.TMP', data(3 * c, 3), T1),
        ib.File('KEEP.TXT', data(600, 4), T2),
        ib.Deleted('A.TMP'),
        ib.File('FRAG.BIN', data(5 * c + 100, 5), T3),
        ib.File('FULL.BIN', data(2 * c, 6), T1),
        ib.File('GAP.TMP', data(4 * g.track_bytes + c, 7), T1),
        ib.File('DOT1.BIN', data(21504, 8), T2),
        ib.File('DOT2.BIN', data(21505, 9), T2),
        ib.Dir('SUB', T2),
        ib.File('SUB/B.TXT', b'hello', T3, '+h'),
        ib.Dir('SUB/INNER', T3),
        ib.File('SUB/INNER/DEEP.TXT', data(2000, 10), T1),
        ib.Dir('EMPTYDIR', T1),
        # MANY fills its first cluster, SPACER.TXT takes the next one, and MANY goes on behind.
        ib.Dir('MANY', T2),
        *[ib.File('MANY/E%02d.TXT' % i, b'', T1) for i in range(c // 32 - 2)],
        ib.File('SPACER.TXT', data(100, 13), T1),
        *[ib.File('MANY/F%02d.TXT' % i, data(i + 1, 14), T3) for i in range(6)],
        ib.File('BIG.DAT', data(big, 11), T1),
        ib.File('LATER.TXT', data(10, 12), T2),
        ib.Deleted('GAP.TMP'),
    ]


def put_in(entries):
    """The files that stay in the image, as snapshot() shows them."""
    out = {}
    deleted = {e.name for e in entries if isinstance(e, ib.Deleted)}
    for e in entries:
        if isinstance(e, ib.Dir):
            out[e.name.encode()] = ('dir',)
        elif isinstance(e, ib.File) and e.name not in deleted:
            out[e.name.encode()] = ('file', e.data)
    return out


class WholeImages(Case):
    @classmethod
    def setUpClass(cls):
        cls._images = tempfile.TemporaryDirectory(prefix='qxmcp-extract-')
        cls.raw, cls.volume, cls.mcopied, cls.absent = {}, {}, {}, {}
        for media in ib.GEOMETRIES:
            path = os.path.join(cls._images.name, 'm%d.img' % media)
            raw = ib.build_raw(path, media, LABEL, SERIAL, standard_entries(media))
            volume = X.Volume(raw, media)
            cls.raw[media], cls.volume[media] = raw, volume
            cls.mcopied[media] = X.mcopy_tree(path)
            # Left-out tracks: the free ones between used clusters, and the last two.
            free = X.free_tracks(volume)
            last_used = X.track_of_cluster(volume, max(volume.used_clusters()))
            gap = [t for t in free if t < last_used]
            cls.absent[media] = set(gap) | set([t for t in free if t > last_used][-2:])

    @classmethod
    def tearDownClass(cls):
        cls._images.cleanup()

    def test_fixtures(self):
        # The images are what the tests take them for: FRAG.BIN is split, left-out tracks lie
        # between used clusters, and mcopy sees the files that were put in.
        for media in ib.GEOMETRIES:
            with self.subTest(media=media):
                volume = self.volume[media]
                frag = volume.chain(ib.first_cluster(volume.entry('FRAG.BIN')))
                self.assertEqual(len(frag), 6)
                self.assertTrue(any(b != a + 1 for a, b in zip(frag, frag[1:])), frag)
                many = volume.chain(ib.first_cluster(volume.entry('MANY')))
                self.assertEqual(len(many), 2)
                self.assertNotEqual(many[1], many[0] + 1)
                self.assertTrue(any(t < X.track_of_cluster(volume, max(volume.used_clusters()))
                                    for t in self.absent[media]), self.absent[media])
                self.assertEqual(self.mcopied[media], put_in(standard_entries(media)))

    def forms(self, media):
        """(image file name, bytes, media shown in the track map, track marks)."""
        raw, g = self.raw[media], ib.GEOMETRIES[media]
        absent = self.absent[media]
        full = X.marks_for(g.tracks)
        out = [
            ('RAW%d.IMG' % media, raw, media, full),
            ('LEAD%d.FDI' % media, ib.leading_header(raw), media, full),
            ('HEAD%d.QXM' % media, ib.headered(raw, media), media, full),
            ('GAPS%d.QXM' % media, ib.headered(raw, media, absent=absent), media,
             X.marks_for(g.tracks, absent)),
        ]
        if media == 4:
            out += [
                ('PAD4.QXM', ib.padded_640(raw, 4), X.MEDIA_PADDED, full),
                ('PAD5.QXM', ib.padded_640(raw, 5), X.MEDIA_PADDED, full),
                ('PADGAPS.QXM', ib.padded_640(raw, 5, absent=absent), X.MEDIA_PADDED,
                 X.marks_for(g.tracks, absent)),
            ]
        return out

    def extract(self, name, image, args=()):
        self.put(name, image)
        out = self.path('out')
        out_bytes, status = self.run_qx([name, 'out/'] + list(args))
        tree = X.snapshot(out)
        os.remove(self.path(name))
        shutil.rmtree(out, ignore_errors=True)
        return out_bytes, status, tree

    def test_every_geometry_in_every_form(self):
        for media in ib.GEOMETRIES:
            model = X.Extraction(self.volume[media])
            for name, image, shown, marks in self.forms(media):
                with self.subTest(image=name):
                    out, status, tree = self.extract(name, image)
                    self.assertEqual(out, X.console(name, shown, marks, LABEL, SERIAL, model.out))
                    self.assertEqual(status, 0)
                    self.assertEqual(tree, self.mcopied[media])
                    self.assertEqual(tree, model.tree())

    def test_flattened_and_tree_forms_with_a_file_specification(self):
        for media in ib.GEOMETRIES:
            volume, name = self.volume[media], 'RAW%d.IMG' % media
            marks = X.marks_for(ib.GEOMETRIES[media].tracks)
            cases = [
                # Every directory is walked and its heading printed; the files of every level
                # land in the destination itself.
                ('*.*', (), X.Extraction(volume, lambda n: True, subdirectories=False)),
                ('*.TXT', (), X.Extraction(volume, lambda n: n.endswith(b'.TXT'),
                                           subdirectories=False)),
                # With /s every subdirectory is made, also those without a matching file.
                ('*.*', ('/s',), X.Extraction(volume)),
                ('*.TXT', ('/s',), X.Extraction(volume, lambda n: n.endswith(b'.TXT'))),
            ]
            for spec, options, model in cases:
                with self.subTest(media=media, spec=spec, options=options):
                    out, status, tree = self.extract(name, self.raw[media], (spec,) + options)
                    self.assertEqual(out, X.console(name, media, marks, LABEL, SERIAL, model.out))
                    self.assertEqual(status, 0)
                    self.assertEqual(tree, model.tree())
            self.assertIn(b'SUB/INNER', cases[3][2].tree())
            self.assertNotIn(b'SUB/INNER/DEEP.TXT', cases[1][2].tree())


# A small image for the exact console text of each road.
SMALL = [
    ib.File('README.TXT', b'R' * 1234, T1),
    ib.Dir('SUB', T2),
    ib.File('SUB/B.TXT', b'hello', T3),
    ib.File('SUB/NOTE.DOC', b'n' * 30, T1),
    ib.Dir('SUB/NONE', T1),
    ib.File('SUB/NONE/X.DAT', b'x' * 70000, T1),
    ib.Dir('EMPTY', T3),
    ib.File('LATER.TXT', b'L' * 10, T2),
    ib.File('TOOL.EXE', b'', T1),
    ib.File('MAKEFILE', b'all:\n', T1),
]

SMALL_FILES = {
    b'README.TXT': b'R' * 1234, b'B.TXT': b'hello', b'NOTE.DOC': b'n' * 30,
    b'X.DAT': b'x' * 70000, b'LATER.TXT': b'L' * 10, b'TOOL.EXE': b'', b'MAKEFILE': b'all:\n',
}


def head(image='SMALL.IMG'):
    """Track map and volume lines of the small image."""
    return X.console(image, 3, X.marks_for(160), LABEL, SERIAL, b'')


def root_heading():
    return dos('\nディレクトリは \\\n\n')


class Roads(Case):
    def setUp(self):
        super().setUp()
        self.raw = ib.build_raw(self.path('build.img'), 3, LABEL, SERIAL, SMALL)
        os.rename(self.path('build.img'), self.path('SMALL.IMG'))

    def files(self, where):
        return X.snapshot(self.path(where))

    def test_tree_form_console_and_files(self):
        expected = head() + dos(
            '\nディレクトリは \\\n\n'
            'README  .TXT .\n'
            '\nディレクトリは \\SUB\\\n\n'
            'B       .TXT .\n'
            'NOTE    .DOC .\n'
            '\nディレクトリは \\SUB\\NONE\\\n\n'
            'X       .DAT ....\n'
            '\nディレクトリは \\SUB\\\n\n'
            '\nディレクトリは \\\n\n'
            '\nディレクトリは \\EMPTY\\\n\n'
            '\nディレクトリは \\\n\n'
            'LATER   .TXT .\n'
            'TOOL    .EXE \n'
            'MAKEFILE.    .\n')
        self.assertRun(['SMALL.IMG', 'out/'], expected, 0)
        self.assertEqual(self.files('out'), {
            b'README.TXT': ('file', b'R' * 1234), b'SUB': ('dir',),
            b'SUB/B.TXT': ('file', b'hello'), b'SUB/NOTE.DOC': ('file', b'n' * 30),
            b'SUB/NONE': ('dir',), b'SUB/NONE/X.DAT': ('file', b'x' * 70000),
            b'EMPTY': ('dir',), b'LATER.TXT': ('file', b'L' * 10),
            b'TOOL.EXE': ('file', b''), b'MAKEFILE': ('file', b'all:\n')})

    def test_flattened_form_console_and_files(self):
        # *.TXT without /s: every directory is walked and headed, nothing is made, and the
        # matching files of all levels are written into the destination.
        expected = head() + dos(
            '\nディレクトリは \\\n\n'
            'README  .TXT .\n'
            '\nディレクトリは \\SUB\\\n\n'
            'B       .TXT .\n'
            '\nディレクトリは \\SUB\\NONE\\\n\n'
            '\nディレクトリは \\SUB\\\n\n'
            '\nディレクトリは \\\n\n'
            '\nディレクトリは \\EMPTY\\\n\n'
            '\nディレクトリは \\\n\n'
            'LATER   .TXT .\n')
        self.assertRun(['SMALL.IMG', 'out/', '*.TXT'], expected, 0)
        self.assertEqual(self.files('out'), {
            b'README.TXT': ('file', b'R' * 1234), b'B.TXT': ('file', b'hello'),
            b'LATER.TXT': ('file', b'L' * 10)})

    def test_specification_with_s_makes_every_subdirectory(self):
        out, status = self.run_qx(['SMALL.IMG', 'out/', '*.TXT', '/s'])
        self.assertEqual(status, 0)
        self.assertEqual(self.files('out'), {
            b'README.TXT': ('file', b'R' * 1234), b'SUB': ('dir',),
            b'SUB/B.TXT': ('file', b'hello'), b'SUB/NONE': ('dir',), b'EMPTY': ('dir',),
            b'LATER.TXT': ('file', b'L' * 10)})
        self.assertIn(dos('\nディレクトリは \\SUB\\NONE\\\n\n\nディレクトリは \\SUB\\\n\n'), out)

    def test_file_specifications_select_by_the_name_rules(self):
        cases = [
            (['*.TXT', '*.EXE'], [b'README.TXT', b'B.TXT', b'LATER.TXT', b'TOOL.EXE']),
            (['readme.txt'], [b'README.TXT']),
            (['?EADME.TXT'], [b'README.TXT']),
            (['*'], [b'MAKEFILE']),            # no dot: names without extension only
            (['TOOL'], []),
            (['MAKEFILE.*'], [b'MAKEFILE']),
            (['*.D*'], [b'NOTE.DOC', b'X.DAT']),
            (['N*X.DOC'], [b'NOTE.DOC']),     # what follows "*" in a part is ignored
            (['*.*', 'README.TXT'], list(SMALL_FILES)),
        ]
        for specs, names in cases:
            with self.subTest(specs=specs):
                dest = 'o%d/' % cases.index((specs, names))
                out, status = self.run_qx(['SMALL.IMG', dest] + specs)
                self.assertEqual(status, 0)
                self.assertEqual(self.files(dest), {n: ('file', SMALL_FILES[n]) for n in names})

    def test_destination_forms(self):
        absolute = 'Z:' + self.path('abs')
        cases = [
            # (destination, where the files land, below the test directory)
            ('out/', 'out'),
            ('out\\', 'out'),
            ('deep/er/', 'deep/er'),       # deep exists already, er is made
            (absolute + '/', 'abs'),
            (absolute + '\\', 'abs'),
            ('.', 'cwd'),
        ]
        os.mkdir(self.path('deep'))
        os.mkdir(self.path('cwd'))
        for dest, where in cases:
            with self.subTest(dest=dest):
                cwd = self.path('cwd') if where == 'cwd' else self.dir
                image = self.path('SMALL.IMG')
                out, status = self.run_qx(['Z:' + image, dest, 'README.TXT'], cwd=cwd)
                self.assertEqual(status, 0)
                self.assertEqual(self.files(where), {b'README.TXT': ('file', b'R' * 1234)})
                os.remove(self.path(where, 'README.TXT'))

    def test_destinations_on_drives(self):
        # Drive A: is a host directory; its current directory is its root.
        os.mkdir(self.path('drv'))
        env = {'QXMCP_DRIVE_A': self.path('drv')}
        cases = [('A:', 'drv'), ('A:\\', 'drv'), ('A:/new/', 'drv/new'), ('A:rel\\', 'drv/rel')]
        for dest, where in cases:
            with self.subTest(dest=dest):
                out, status = self.run_qx(['SMALL.IMG', dest, 'README.TXT'], env=env)
                self.assertEqual(status, 0)
                self.assertEqual(self.files(where).get(b'README.TXT'), ('file', b'R' * 1234))
                os.remove(self.path(where, 'README.TXT'))
        # A drive that is not mapped does not exist.
        self.assertRun(['SMALL.IMG', 'Q:\\'], head() + message(3), 3, env=env)

    def test_destination_that_is_a_file(self):
        self.put('out', b'a file')
        self.assertRun(['SMALL.IMG', 'out/'], head() + message(3), 3)
        self.assertEqual(open(self.path('out'), 'rb').read(), b'a file')

    def test_several_images_into_one_destination(self):
        # The second image starts from the directory the run started in again.
        os.mkdir(self.path('imgs'))
        for name, tag in (('A.IMG', b'a'), ('B.IMG', b'b')):
            ib.build_raw(self.path('imgs', name), 3, LABEL, SERIAL, [
                ib.File('%s1.TXT' % name[0], tag, T1), ib.Dir('SUB', T1),
                ib.File('SUB/%sS.TXT' % name[0], tag * 2, T1)])
        out, status = self.run_qx(['*.IMG', '../out/'], cwd=self.path('imgs'))
        self.assertEqual(status, 0)
        self.assertEqual(self.files('out'), {
            b'A1.TXT': ('file', b'a'), b'B1.TXT': ('file', b'b'), b'SUB': ('dir',),
            b'SUB/AS.TXT': ('file', b'aa'), b'SUB/BS.TXT': ('file', b'bb')})
        one = dos('\nディレクトリは \\\n\n%s1      .TXT .\n\nディレクトリは \\SUB\\\n\n'
                  '%sS      .TXT .\n\nディレクトリは \\\n\n')
        self.assertEqual(out, head('A.IMG') + one.replace(b'%s', b'A')
                         + head('B.IMG') + one.replace(b'%s', b'B'))

    def test_question_for_every_entry(self):
        # /m asks before each new file and each subdirectory; No at SUB skips all of it, All
        # stops the questions.
        ask = dos('[Yes/No/All(yes)] ')
        expected = head() + root_heading() + (
            dos('README  .TXT ') + ask + dos('Yes\n') + dos('README  .TXT .\n')
            + dos('SUB     .    <DIR> ') + ask + dos('No\n')
            + dos('EMPTY   .    <DIR> ') + ask + dos('Yes\n')
            + dos('\nディレクトリは \\EMPTY\\\n\n') + root_heading()
            + dos('LATER   .TXT ') + ask + dos('+Yes\n') + dos('LATER   .TXT .\n')
            + dos('TOOL    .EXE \n') + dos('MAKEFILE.    .\n'))
        self.assertRun(['SMALL.IMG', 'out/', '/m'], expected, 0, stdin=b'ynya')
        self.assertEqual(sorted(self.files('out')), [b'EMPTY', b'LATER.TXT', b'MAKEFILE',
                                                     b'README.TXT', b'TOOL.EXE'])
        # The end of input at a question is Ctrl-C.
        self.assertRun(['SMALL.IMG', 'new/', '/m'], head() + root_heading()
                       + dos('README  .TXT ') + ask + b'\r\n' + INTERRUPTED, 254)

    def test_destination_ending_in_a_shift_jis_pair(self):
        # OUT followed by so (0x83 0x5C): the pair's 0x5C is no separator, the slash or
        # backslash after it is, and is trimmed.
        for dest in (b'OUT\x83\x5c/', b'OUT\x83\x5c\\'):
            with self.subTest(dest=dest):
                out, status = self.run_qx(['SMALL.IMG', dest, 'README.TXT'])
                self.assertEqual(status, 0)
                tree = X.snapshot(self.dir)
                self.assertEqual(tree.get(b'OUT\x83\x5c/README.TXT'), ('file', b'R' * 1234))
                shutil.rmtree(os.path.join(self.dir.encode(), b'OUT\x83\x5c'))

    def test_a_bare_name_in_second_place_is_a_file_specification(self):
        # No separator and no drive: README.TXT is what to extract, into the current directory.
        os.mkdir(self.path('cwd'))
        image = 'Z:' + self.path('SMALL.IMG')
        out, status = self.run_qx([image, 'README.TXT'], cwd=self.path('cwd'))
        self.assertEqual(status, 0)
        self.assertEqual(self.files('cwd'), {b'README.TXT': ('file', b'R' * 1234)})

    def test_missing_higher_level_of_the_destination(self):
        self.assertRun(['SMALL.IMG', 'no/such/'], head() + message(3), 3)
        self.assertFalse(os.path.exists(self.path('no')))

    def test_subdirectory_already_in_the_destination(self):
        # A directory of that name is entered and filled, what it held stays.
        self.put('out/SUB/OWN.TXT', b'mine')
        out, status = self.run_qx(['SMALL.IMG', 'out/'])
        self.assertEqual(status, 0)
        tree = self.files('out')
        self.assertEqual(tree[b'SUB/OWN.TXT'], ('file', b'mine'))
        self.assertEqual(tree[b'SUB/B.TXT'], ('file', b'hello'))
        # Names are case-insensitive: a directory sub is the image's SUB.
        self.put('low/sub/OWN.TXT', b'mine')
        out, status = self.run_qx(['SMALL.IMG', 'low/'])
        self.assertEqual(status, 0)
        tree = self.files('low')
        self.assertNotIn(b'SUB', tree)
        self.assertEqual(tree[b'sub/B.TXT'], ('file', b'hello'))
        self.assertEqual(tree[b'sub/NONE/X.DAT'], ('file', b'x' * 70000))
        # A file of that name cannot be entered: message (3) once the root's earlier files
        # are written.
        self.put('two/SUB', b'a file')
        expected = head() + root_heading() + dos('README  .TXT .\n') + message(3)
        self.assertRun(['SMALL.IMG', 'two/'], expected, 3)
        self.assertEqual(self.files('two'), {b'SUB': ('file', b'a file'),
                                             b'README.TXT': ('file', b'R' * 1234)})

    def test_directory_at_a_file_name(self):
        # The existence test does not see a directory; creating the file fails, the run goes on.
        os.makedirs(self.path('out', 'README.TXT'))
        out, status = self.run_qx(['SMALL.IMG', 'out/'])
        self.assertEqual(status, 7)
        self.assertTrue(out.startswith(head() + root_heading() + dos('README  .TXT ')
                                       + message(7) + dos('\nディレクトリは \\SUB\\\n')), out)
        tree = self.files('out')
        self.assertEqual(tree[b'README.TXT'], ('dir',))
        self.assertEqual(tree[b'LATER.TXT'], ('file', b'L' * 10))

    def test_entries_that_are_never_written(self):
        # A volume label, long-name slots, a deleted file, "." and "..", and whatever stands
        # behind the first end mark of a directory.
        raw = bytearray(ib.build_raw(self.path('n.img'), 3, LABEL, SERIAL, [
            ib.File('KEEP.TXT', b'k', T1),
            ib.File('GONE.TXT', b'g' * 100, T1),
            ib.Dir('SUB', T1),
            ib.File('SUB/IN.TXT', b'i', T1),
            ib.File('SUB/HIDDEN.TXT', b'h', T1),
            ib.Deleted('GONE.TXT'),
        ]))
        ib.add_file(self.path('n.img'), 'Long Name.txt', b'long', T1, vfat=True)
        raw = bytearray(open(self.path('n.img'), 'rb').read())
        # The end mark goes where SUB/HIDDEN.TXT stands.
        raw[ib.entry_offset(raw, 3, 'SUB/HIDDEN.TXT')] = 0
        ib.write(self.path('n.img'), raw)
        out, status = self.run_qx(['n.img', 'out/'])
        self.assertEqual(status, 0)
        self.assertEqual(self.files('out'), {
            b'KEEP.TXT': ('file', b'k'), b'SUB': ('dir',), b'SUB/IN.TXT': ('file', b'i'),
            b'LONGNA~1.TXT': ('file', b'long')})
        self.assertEqual(out, head('n.img') + X.Extraction(X.Volume(raw, 3)).out)


if __name__ == '__main__':
    unittest.main()
