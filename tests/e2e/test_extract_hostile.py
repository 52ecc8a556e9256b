"""Extraction of hostile and damaged images.  Names come from the image: one holding a slash,
a separator backslash, "." or ".." alone, or a byte DOS forbids is refused (message (7) for a
file, the run goes on; message (3) for a directory, the run ends), while a Shift-JIS pair whose
second byte is 0x5C is an ordinary character.  Symbolic links already in the destination are
never followed.  A cluster on a track the image leaves out is a read failure (message (6)).
Bad chains end with message (5); odd but harmless ones give what the chain holds.

Every run maps drive A: onto the test directory and works there, so that a name that escaped
would land where the test sees it; names aimed at the host root are looked for there as well.
"""

import os
import re
import shutil
import unittest

import imagebuild as ib
import extract_support as X
from qxrun import Case, dos, message, run

MEDIA = 3
GEO = ib.GEOMETRIES[MEDIA]
LABEL = 'HOSTILE'
T1 = (1995, 3, 5, 14, 7, 8)
GUARD = 10  # seconds
# Names a fault could create at the host root.
ROOT_MARKS = ('/QXHOSTI.LE', '/QXHOSTI', '/QXROOT.TXT', '/QXROOT')


def head(image, media=MEDIA, marks=None, shown=None):
    g = ib.GEOMETRIES[media]
    return X.console(image, shown or media, marks or X.marks_for(g.tracks), LABEL,
                     ib.DEFAULT_SERIAL, b'')


def line_of(name, ext, data):
    """The console line of a written file."""
    return dos('%-8s.%-3s ' % (name, ext)) + X.dots(len(data)) + X.CRLF


class HostileCase(Case):
    def setUp(self):
        super().setUp()
        self.env = {'QXMCP_DRIVE_A': self.dir}
        for mark in ROOT_MARKS:
            self.assertFalse(os.path.lexists(mark), mark)

    def tearDown(self):
        escaped = [m for m in ROOT_MARKS if os.path.lexists(m)]
        for mark in escaped:
            if os.path.isdir(mark) and not os.path.islink(mark):
                shutil.rmtree(mark)
            else:
                os.remove(mark)
        self.assertEqual(escaped, [], 'made at the host root')
        super().tearDown()

    def build(self, name, entries, media=MEDIA):
        return bytearray(ib.build_raw(self.path(name), media, LABEL, entries=entries))

    def qx(self, args):
        return run(args, cwd=self.dir, env=self.env, timeout=GUARD)

    def outside(self):
        """Everything below the test directory but the destination."""
        return {k: v for k, v in X.snapshot(self.dir).items()
                if k != b'out' and not k.startswith(b'out/')}


class Names(HostileCase):
    # (name field, extension field) of files the create refuses.
    REFUSED = [
        (b'A/B', b'TXT'),
        (b'A\\B', b'TXT'),
        (b'/QXHOSTI', b'LE'),          # would name the drive's root
        (b'\\QXROOT', b'TXT'),
        (b'', b'.'),                   # ".."
        (b'', b'\0'),                  # "."
        (b'', b''),                    # the empty name
        (b'A B', b'TXT'),
        (b'A', b' TX'),
        (b'Q?', b'TXT'),
        (b'STAR*', b'TXT'),
        (b'CO:N', b'TXT'),
        (b'PIPE|', b'TXT'),
        (b'LT<', b'TXT'),
        (b'GT>', b'TXT'),
        (b'QU"', b'TXT'),
        (b'CTL\x01', b'TXT'),
        (b'TAB\x09', b'TXT'),
        (b'BR[', b'TXT'),
        (b'BR]', b'TXT'),
        (b'PLUS+', b'TXT'),
        (b'A,B', b'TXT'),
        (b'A;B', b'TXT'),
        (b'A=B', b'TXT'),
        (b'X\x83\x5c\\Y', b'TXT'),      # a separator right after the pair
        (b'\x83\x83\x5cA', b'TXT'),     # the pair is 0x83 0x83: the 0x5C stands alone
        (b'A\x83/B', b'TXT'),          # a slash is a separator even after a lead byte
    ]
    # Files written under their names; the host name is the raw CP932 bytes.
    ACCEPTED = [
        ((b'\x83\x5c', b'TXT'), b'\x83\x5c.TXT'),                 # katakana so
        ((b'A\x83\x5cB', b'DAT'), b'A\x83\x5cB.DAT'),
        ((b'\x05\x83\x65ST', b'TXT'), b'\xe5\x83\x65ST.TXT'),     # first byte 0xE5
        ((b'\xb1\xb2\xb3', b''), b'\xb1\xb2\xb3'),                # half-width katakana
        ((b"!#$%&-@^", b"_{}"), b"!#$%&-@^._{}"),
        ((b"'()`~", b''), b"'()`~"),
    ]
    # Names that begin with a dot: never looked at.
    SKIPPED = [(b'..\\QXHOS', b'TXT'), (b'.HIDDEN', b'TXT')]

    def test_file_names(self):
        cases = ([(n, None) for n in self.REFUSED] + list(self.ACCEPTED)
                 + [(n, 'skip') for n in self.SKIPPED])
        entries = [ib.File('FIRST.TXT', b'first', T1)]
        entries += [ib.File('F%02d.TXT' % i, b'data %d' % i, T1) for i in range(len(cases))]
        entries += [ib.File('LAST.TXT', b'last', T1)]
        raw = self.build('N.IMG', entries)
        expected = head('N.IMG') + X.heading() + line_of('FIRST', 'TXT', b'first')
        tree = {b'FIRST.TXT': ('file', b'first'), b'A': ('dir',)}
        for i, ((name, ext), outcome) in enumerate(cases):
            at = ib.entry_offset(raw, MEDIA, 'F%02d.TXT' % i)
            X.rename_entry(raw, at, name, ext)
            entry = bytes(raw[at:at + 32])
            if outcome is None:
                expected += X.dotted_name(entry) + message(7)
            elif outcome != 'skip':
                expected += X.dotted_name(entry) + b'.' + X.CRLF
                tree[outcome] = ('file', b'data %d' % i)
        expected += line_of('LAST', 'TXT', b'last')
        tree[b'LAST.TXT'] = ('file', b'last')
        ib.write(self.path('N.IMG'), raw)
        # Directories A and A+0x83 in the destination: "A/B.TXT" and "A+0x83/B.TXT" must not
        # reach into them.
        os.makedirs(self.path('out', 'A'))
        os.makedirs(os.path.join(self.dir.encode(), b'out', b'A\x83'))
        tree[b'A\x83'] = ('dir',)
        before = self.outside()
        out, status = self.qx(['N.IMG', 'out/'])
        self.assertEqual(out, expected)
        self.assertEqual(status, 7)
        self.assertEqual(X.snapshot(self.path('out')), tree)
        self.assertEqual(self.outside(), before)

    def directory_image(self, name, ext):
        """GOOD.TXT, the directory EVIL renamed to (name, ext) holding X.TXT, LATER.TXT."""
        raw = self.build('D.IMG', [ib.File('GOOD.TXT', b'good', T1), ib.Dir('EVIL', T1),
                                   ib.File('EVIL/X.TXT', b'inside', T1),
                                   ib.File('LATER.TXT', b'later', T1)])
        at = ib.entry_offset(raw, MEDIA, 'EVIL')
        X.rename_entry(raw, at, name, ext)
        ib.write(self.path('D.IMG'), raw)
        return raw, bytes(raw[at:at + 32])

    def test_directory_names_refused_end_the_run_with_message_3(self):
        cases = [(b'A/B', b''), (b'A\\B', b''), (b'', b'.'), (b'', b'\0'),
                 (b'', b''), (b'A B', b''), (b'STAR*', b''), (b'Q?', b''), (b'CO:N', b''),
                 (b'X\x83\x5c\\Y', b''), (b'/QXHOSTI', b'LE'), (b'A\x83/B', b'')]
        for name, ext in cases:
            with self.subTest(name=name, ext=ext):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                self.directory_image(name, ext)
                os.makedirs(self.path('out', 'A'))
                os.makedirs(os.path.join(self.dir.encode(), b'out', b'A\x83'))
                before = self.outside()
                expected = (head('D.IMG') + X.heading() + line_of('GOOD', 'TXT', b'good')
                            + message(3))
                self.assertEqual(self.qx(['D.IMG', 'out/']), (expected, 3))
                self.assertEqual(X.snapshot(self.path('out')), {
                    b'GOOD.TXT': ('file', b'good'), b'A': ('dir',), b'A\x83': ('dir',)})
                self.assertEqual(self.outside(), before)

    def test_directory_names_that_are_skipped_or_written_around(self):
        # A name that begins with a dot is never entered; one that begins with "?" is
        # reported with message (7) and the walk goes on.
        later = line_of('LATER', 'TXT', b'later')
        good = X.heading() + line_of('GOOD', 'TXT', b'good')
        _, entry = self.directory_image(b'..', b'')
        self.assertEqual(self.qx(['D.IMG', 'out/']), (head('D.IMG') + good + later, 0))
        shutil.rmtree(self.path('out'))
        _, entry = self.directory_image(b'?X', b'')
        expected = (head('D.IMG') + good + X.dotted_name(entry, directory=True) + message(7)
                    + later)
        self.assertEqual(self.qx(['D.IMG', 'out/']), (expected, 7))
        self.assertEqual(X.snapshot(self.path('out')), {b'GOOD.TXT': ('file', b'good'),
                                                        b'LATER.TXT': ('file', b'later')})

    def test_flattened_walk_makes_nothing_for_a_hostile_directory(self):
        # Without /s no directory is made or entered: the name only shows in the heading.
        for name, ext in [(b'', b'.'), (b'A/B', b'')]:
            with self.subTest(name=name, ext=ext):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                raw, _ = self.directory_image(name, ext)
                model = X.Extraction(X.Volume(raw, MEDIA), lambda n: True, subdirectories=False)
                before = self.outside()
                self.assertEqual(self.qx(['D.IMG', 'out/', '*.*']),
                                 (head('D.IMG') + model.out, 0))
                self.assertEqual(X.snapshot(self.path('out')), {
                    b'GOOD.TXT': ('file', b'good'), b'X.TXT': ('file', b'inside'),
                    b'LATER.TXT': ('file', b'later')})
                self.assertEqual(self.outside(), before)

    def test_shift_jis_directory_names(self):
        # Directories named so (0x83 0x5C) and A-so: made under their raw bytes and walked.
        # A dot inside the name field, and an extension, are no hostile names either.
        raw = self.build('J.IMG', [ib.Dir('D1', T1), ib.File('D1/IN.TXT', b'one', T1),
                                   ib.Dir('D2', T1), ib.File('D2/IN.TXT', b'two', T1),
                                   ib.Dir('D3', T1), ib.File('D3/IN.TXT', b'three', T1),
                                   ib.Dir('DIR.EXT', T1), ib.File('DIR.EXT/IN.TXT', b'four', T1)])
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'D1'), b'\x83\x5c')
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'D2'), b'A\x83\x5c')
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'D3'), b'A.B')
        ib.write(self.path('J.IMG'), raw)
        model = X.Extraction(X.Volume(raw, MEDIA))
        self.assertIn(X.heading(b'\x83\x5c\\'), model.out)
        self.assertEqual(self.qx(['J.IMG', 'out/']), (head('J.IMG') + model.out, 0))
        self.assertEqual(X.snapshot(self.path('out')), {
            b'\x83\x5c': ('dir',), b'\x83\x5c/IN.TXT': ('file', b'one'),
            b'A\x83\x5c': ('dir',), b'A\x83\x5c/IN.TXT': ('file', b'two'),
            b'A.B': ('dir',), b'A.B/IN.TXT': ('file', b'three'),
            b'DIR.EXT': ('dir',), b'DIR.EXT/IN.TXT': ('file', b'four')})


class Links(HostileCase):
    def setUp(self):
        super().setUp()
        self.build('L.IMG', [ib.File('README.TXT', b'new data', T1), ib.Dir('SUB', T1),
                             ib.File('SUB/B.TXT', b'bee', T1),
                             ib.File('LATER.TXT', b'later', T1, '+r')])
        self.put('outside/target.txt', b'keep')
        os.chmod(self.path('outside/target.txt'), 0o444)
        os.makedirs(self.path('outside/dir'))
        os.makedirs(self.path('out'))

    def link(self, name, target):
        os.symlink(target, self.path('out', name))

    def test_links_at_file_names_are_not_followed(self):
        # One link to an existing file, one to a file that does not exist yet; /o so that
        # an existing name is overwritten without a question.
        self.link('README.TXT', '../outside/target.txt')
        self.link('LATER.TXT', '../outside/new.txt')
        before = self.outside()
        expected = (head('L.IMG') + X.heading() + dos('README  .TXT ') + message(7)
                    + X.heading(b'SUB\\') + line_of('B', 'TXT', b'bee') + X.heading()
                    + dos('LATER   .TXT ') + message(7))
        self.assertEqual(self.qx(['L.IMG', 'out/', '/o']), (expected, 7))
        self.assertEqual(self.outside(), before)
        self.assertEqual(os.lstat(self.path('outside/target.txt')).st_mode & 0o777, 0o444)
        self.assertEqual(X.snapshot(self.path('out')), {
            b'README.TXT': ('link', b'../outside/target.txt'), b'SUB': ('dir',),
            b'SUB/B.TXT': ('file', b'bee'), b'LATER.TXT': ('link', b'../outside/new.txt')})

    def test_link_at_a_subdirectory_name_is_not_entered(self):
        self.link('SUB', '../outside/dir')
        before = self.outside()
        expected = (head('L.IMG') + X.heading() + line_of('README', 'TXT', b'new data')
                    + message(3))
        self.assertEqual(self.qx(['L.IMG', 'out/']), (expected, 3))
        self.assertEqual(self.outside(), before)
        self.assertEqual(X.snapshot(self.path('out')), {
            b'README.TXT': ('file', b'new data'), b'SUB': ('link', b'../outside/dir')})

    def test_links_found_under_another_case(self):
        # DOS names are case-insensitive: readme.txt and sub are the image's README.TXT and
        # SUB, and being links they are neither written through nor entered.
        self.link('readme.txt', '../outside/target.txt')
        self.link('sub', '../outside/dir')
        before = self.outside()
        expected = (head('L.IMG') + X.heading() + dos('README  .TXT ') + message(7)
                    + message(3))
        self.assertEqual(self.qx(['L.IMG', 'out/', '/o']), (expected, 3))
        self.assertEqual(self.outside(), before)

    def test_link_reached_through_a_slash_after_a_lead_byte(self):
        # A link named A+0x83 leads outside; the image names a file and a directory behind it
        # with a slash after the lead byte.  Both are refused; nothing lands outside.
        raw = self.build('S.IMG', [ib.File('GOOD.TXT', b'good', T1), ib.File('F.TXT', b'f', T1),
                                   ib.Dir('D', T1), ib.File('D/IN.TXT', b'in', T1)])
        file_at = ib.entry_offset(raw, MEDIA, 'F.TXT')
        X.rename_entry(raw, file_at, b'A\x83/B')
        X.rename_entry(raw, ib.entry_offset(raw, MEDIA, 'D'), b'A\x83/C')
        ib.write(self.path('S.IMG'), raw)
        os.symlink('../outside/dir', os.path.join(self.dir.encode(), b'out', b'A\x83'))
        before = self.outside()
        expected = (head('S.IMG') + X.heading() + line_of('GOOD', 'TXT', b'good')
                    + X.dotted_name(bytes(raw[file_at:file_at + 32])) + message(7) + message(3))
        self.assertEqual(self.qx(['S.IMG', 'out/']), (expected, 3))
        self.assertEqual(self.outside(), before)

    def test_link_at_a_flattened_file_name(self):
        self.link('B.TXT', '../outside/target.txt')
        before = self.outside()
        expected = (head('L.IMG') + X.heading() + line_of('README', 'TXT', b'new data')
                    + X.heading(b'SUB\\') + dos('B       .TXT ') + message(7) + X.heading()
                    + line_of('LATER', 'TXT', b'later'))
        self.assertEqual(self.qx(['L.IMG', 'out/', '*.*', '/o']), (expected, 7))
        self.assertEqual(self.outside(), before)


def placed(test, media, entries, target, where):
    """Builds the image and picks the left-out track: the one holding cluster where(volume)
    of the entry target.  Returns (raw, volume, track)."""
    raw = ib.build_raw(test.path('raw.img'), media, LABEL, entries=entries)
    volume = X.Volume(raw, media)
    chain = volume.chain(ib.first_cluster(volume.entry(target)))
    return raw, volume, X.track_of_cluster(volume, where(chain))


class AbsentTracks(HostileCase):
    """Headered images with one track left out, on which data lies."""

    FORMS = [
        # (media, wraps the raw image with the left-out tracks, media shown)
        (3, lambda raw, absent: ib.headered(raw, 3, absent=absent), 3),
        (4, lambda raw, absent: ib.padded_640(raw, 5, absent=absent), X.MEDIA_PADDED),
    ]

    def entries(self, media, *rest):
        g = ib.GEOMETRIES[media]
        return ([ib.File('README.TXT', b'r' * 100, T1),
                 ib.File('FILL.TMP', b'f' * (3 * g.track_bytes), T1)] + list(rest)
                + [ib.File('LATER.TXT', b'later', T1), ib.Deleted('FILL.TMP')])

    def run_form(self, media, wrap, shown, raw, track):
        g = ib.GEOMETRIES[media]
        readme = X.Volume(raw, media).entry('README.TXT')
        self.assertNotEqual(X.track_of_cluster(X.Volume(raw, media), ib.first_cluster(readme)),
                            track)
        ib.write(self.path('GAP.QXM'), wrap(raw, {track}))
        prefix = (head('GAP.QXM', media, X.marks_for(g.tracks, {track}), shown) + X.heading()
                  + line_of('README', 'TXT', b'r' * 100))
        return prefix

    def test_subdirectory_on_a_left_out_track(self):
        for media, wrap, shown in self.FORMS:
            with self.subTest(media=media):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                entries = self.entries(media, ib.Dir('SUB', T1), ib.File('SUB/X.TXT', b'x', T1))
                raw, _, track = placed(self, media, entries, 'SUB', lambda c: c[0])
                prefix = self.run_form(media, wrap, shown, raw, track)
                self.assertEqual(self.qx(['GAP.QXM', 'out/']), (prefix + message(6), 6))
                self.assertEqual(X.snapshot(self.path('out')),
                                 {b'README.TXT': ('file', b'r' * 100)})
                # Listing every directory reads SUB too; the root alone does not.
                out, status = self.qx(['GAP.QXM', '/s'])
                self.assertEqual(status, 6)
                self.assertTrue(out.endswith(message(6)), out[-100:])
                self.assertEqual(self.qx(['GAP.QXM'])[1], 0)

    def test_file_on_a_left_out_track(self):
        for media, wrap, shown in self.FORMS:
            g = ib.GEOMETRIES[media]
            cases = [
                # (case, size of ONGAP.DAT, which cluster's track is left out)
                ('wholly on it', 2 * g.cluster_size, lambda c: c[0]),
                ('running into it', g.track_bytes + 100, lambda c: c[-1]),
            ]
            for case, size, where in cases:
                with self.subTest(media=media, case=case):
                    shutil.rmtree(self.path('out'), ignore_errors=True)
                    entries = self.entries(media, ib.File('ONGAP.DAT', b'g' * size, T1))
                    raw, volume, track = placed(self, media, entries, 'ONGAP.DAT', where)
                    chain = volume.chain(ib.first_cluster(volume.entry('ONGAP.DAT')))
                    if case == 'running into it':
                        self.assertNotEqual(X.track_of_cluster(volume, chain[0]), track)
                    prefix = self.run_form(media, wrap, shown, raw, track)
                    expected = prefix + dos('ONGAP   .DAT ') + message(6)
                    self.assertEqual(self.qx(['GAP.QXM', 'out/']), (expected, 6))
                    # The file was created before its data was read; the fatal end takes it
                    # back, so that no file claims to be whole that is not.
                    self.assertEqual(X.snapshot(self.path('out')), {b'README.TXT': ('file', b'r' * 100)})


    def test_file_cut_short_by_the_image_end(self):
        # A headered image that stores every track but ends inside ONGAP.DAT's second cluster.
        raw = ib.build_raw(self.path('raw.img'), MEDIA, LABEL, entries=self.entries(
            MEDIA, ib.File('ONGAP.DAT', b'g' * 2 * GEO.cluster_size, T1)))
        volume = X.Volume(raw, MEDIA)
        second = volume.chain(ib.first_cluster(volume.entry('ONGAP.DAT')))[1]
        cut = ib.HEADER_SIZE + GEO.cluster_offset(second) + 100
        ib.write(self.path('CUT.QXM'), ib.headered(raw, MEDIA)[:cut])
        expected = (head('CUT.QXM') + X.heading() + line_of('README', 'TXT', b'r' * 100)
                    + dos('ONGAP   .DAT ') + message(6))
        self.assertEqual(self.qx(['CUT.QXM', 'out/']), (expected, 6))


class BadChains(HostileCase):
    """FILE.TXT (3000 bytes, six clusters of 512) first in the root, then SUB with IN.TXT,
    then LATER.TXT."""

    def setUp(self):
        super().setUp()
        self.raw = self.build('base.img', [
            ib.File('FILE.TXT', bytes(range(256)) * 11 + b'\xAA' * 184, T1),
            ib.Dir('SUB', T1), ib.Dir('SUB/INNER', T1), ib.File('SUB/IN.TXT', b'in', T1),
            ib.File('LATER.TXT', b'later', T1)])
        self.volume = X.Volume(self.raw, MEDIA)
        self.file_at = ib.entry_offset(self.raw, MEDIA, 'FILE.TXT')
        self.c = self.volume.chain(ib.first_cluster(self.volume.entry('FILE.TXT')))
        self.assertEqual(len(self.c), 6)

    def image(self, *pokes):
        raw = bytearray(self.raw)
        for poke in pokes:
            poke(raw)
        ib.write(self.path('BAD.IMG'), raw)
        return raw

    def fat(self, cluster, value):
        return lambda raw: ib.fat_set(raw, MEDIA, cluster, value)

    def start(self, offset, cluster):
        return lambda raw: ib.set_first_cluster(raw, offset, cluster)

    def size(self, value):
        return lambda raw: ib.patch(raw, self.file_at + 28, value.to_bytes(4, 'little'))

    def test_file_chains_that_end_with_message_5(self):
        c, last = self.c, GEO.last_cluster
        prefix = head('BAD.IMG') + X.heading() + dos('FILE    .TXT ')
        cases = [
            # (case, pokes, dots may come before the message)
            ('two-cluster loop', [self.fat(c[1], c[0])], True),
            ('loop back to the second cluster', [self.fat(c[5], c[1])], True),
            ('a cluster linking to itself', [self.fat(c[2], c[2])], False),
            ('a link above the last cluster', [self.fat(c[2], last + 1)], False),
            ('a link to 0xFEF', [self.fat(c[2], 0xFEF)], False),
            # Cluster 1 lies outside the data area as well.
            ('a link to cluster 1', [self.fat(c[2], 1)], False),
            ('a first cluster above the last', [self.start(self.file_at, last + 1)], False),
            ('a first cluster of 0xFFF', [self.start(self.file_at, 0xFFF)], False),
            # Clusters 0 and 1 hold no data.
            ('first cluster 0', [self.start(self.file_at, 0)], False),
            ('first cluster 1', [self.start(self.file_at, 1)], False),
        ]
        for case, pokes, loops in cases:
            with self.subTest(case):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                self.image(*pokes)
                out, status = self.qx(['BAD.IMG', 'out/'])
                self.assertEqual(status, 5)
                if loops:
                    self.assertRegex(out, b'^' + re.escape(prefix) + rb'\.*'
                                     + re.escape(message(5, 'BAD.IMG')) + b'$')
                else:
                    self.assertEqual(out, prefix + message(5, 'BAD.IMG'))

    def test_odd_chains_give_what_they_hold(self):
        c, cs = self.c, GEO.cluster_size
        clusters = [self.volume.cluster(n) for n in c]
        cases = [
            # (case, pokes, bytes written to FILE.TXT)
            ('a free link after two clusters', [self.fat(c[1], 0)],
             clusters[0] + clusters[1][:(3000 - 1) % cs + 1]),
            ('an end mark after three clusters', [self.fat(c[2], 0xFFF)],
             b''.join(clusters[:2]) + clusters[2][:(3000 - 1) % cs + 1]),
            ('a bad-cluster mark after three clusters', [self.fat(c[2], 0xFF7)],
             b''.join(clusters[:2]) + clusters[2][:(3000 - 1) % cs + 1]),
            ('a size of 700 on six clusters', [self.size(700)],
             b''.join(clusters[:5]) + clusters[5][:(700 - 1) % cs + 1]),
            ('a size of 3072 on six clusters', [self.size(3072)], b''.join(clusters)),
        ]
        for case, pokes, data in cases:
            with self.subTest(case):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                raw = self.image(*pokes)
                entry = bytes(raw[self.file_at:self.file_at + 32])
                out, status = self.qx(['BAD.IMG', 'out/'])
                self.assertEqual(status, 0)
                self.assertTrue(out.startswith(head('BAD.IMG') + X.heading() + X.dotted_name(entry)
                                               + X.dots(len(data)) + X.CRLF), out[:400])
                self.assertEqual(X.snapshot(self.path('out'))[b'FILE.TXT'], ('file', data))

    def test_subdirectory_chains(self):
        sub_at = ib.entry_offset(self.raw, MEDIA, 'SUB')
        inner_at = ib.entry_offset(self.raw, MEDIA, 'SUB/INNER')
        sub = ib.first_cluster(self.raw[sub_at:sub_at + 32])
        file_line = line_of('FILE', 'TXT', self.volume.file_data(self.volume.entry('FILE.TXT')))
        before_sub = head('BAD.IMG') + X.heading() + file_line
        for case, pokes in [('SUB links to itself', [self.fat(sub, sub)]),
                            ('SUB starts above the last cluster',
                             [self.start(sub_at, GEO.last_cluster + 1)])]:
            with self.subTest(case):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                self.image(*pokes)
                self.assertEqual(self.qx(['BAD.IMG', 'out/']),
                                 (before_sub + message(5, 'BAD.IMG'), 5))
                self.assertNotIn(b'SUB', X.snapshot(self.path('out')))
        with self.subTest('INNER points back at SUB'):
            shutil.rmtree(self.path('out'), ignore_errors=True)
            self.image(self.start(inner_at, sub))
            out, status = self.qx(['BAD.IMG', 'out/'])
            self.assertEqual(status, 5)
            self.assertTrue(out.startswith(before_sub + X.heading(b'SUB\\')), out[:600])
            self.assertTrue(out.endswith(message(5, 'BAD.IMG')), out[-200:])

    def test_a_directory_sharing_clusters_is_walked_once(self):
        # TWIN, put behind LATER.TXT, leads into SUB's clusters: it is neither made nor
        # walked a second time, and the run ends well.
        sub_at = ib.entry_offset(self.raw, MEDIA, 'SUB')
        later_at = ib.entry_offset(self.raw, MEDIA, 'LATER.TXT')
        twin = ib.make_entry('TWIN', attr=ib.ATTR_DIRECTORY,
                             cluster=ib.first_cluster(self.raw[sub_at:sub_at + 32]))
        self.image(lambda raw: ib.patch(raw, later_at + 32, twin))
        out, status = self.qx(['BAD.IMG', 'out/'])
        self.assertEqual(status, 0)
        self.assertNotIn(b'TWIN', out)
        tree = X.snapshot(self.path('out'))
        self.assertEqual(sorted(tree), [b'FILE.TXT', b'LATER.TXT', b'SUB', b'SUB/IN.TXT',
                                        b'SUB/INNER'])


if __name__ == '__main__':
    unittest.main()
