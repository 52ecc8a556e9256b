"""Recovery of deleted entries during extraction, end to end: /d and /i with the default first
character, /c and the characters typed at the prompt (every key of it, through standard input),
deleted subdirectories with /ds and /is, /k, /m, file patterns (FILESPECS), the free test of the
clusters (reused clusters, overlapping deleted files, clusters beyond the FAT, images with absent
tracks), and the names whose first character is double-byte, begins with 0xE5, or whose second
byte is a backslash.

Images are made by mkfs.fat and mtools, files deleted with mdel and mrd (which leave the clusters
free); entries that those tools cannot make are put in by hand.  Each run's console bytes, exit
status and the files it leaves are compared in full; recovered bytes are also compared with what
The Sleuth Kit's icat reads for the same deleted entry.
"""

import calendar
import os
import unittest

import imagebuild as ib
import undelete_support as U
from qxrun import Case, INTERRUPTED, message
from undelete_support import (CANCELED, CRLF, KEPT, PROMPT, RUBOUT, YES_NO_ALL, asked, dotted,
                              heading, prologue, written)

MEDIA = 7          # 2D 360 KB: clusters of 1024 bytes, clusters 2 to 355
KANJI = '漢'.encode('cp932')           # 0x8A 0xBF
SO = 'ソ'.encode('cp932')              # 0x83 0x5C: its second byte is a backslash
E5_CHAR = b'\xE5\x40'                  # a double-byte character whose lead byte is 0xE5
BAD = message(9)
NO_WRITE = message(7)


def build(testcase, name, entries):
    return ib.build_raw(testcase.path(name), MEDIA, entries=entries)


# ---------------------------------------------------------------------------------------------
# Quick recovery


class QuickRecovery(Case):
    """/d gives deleted files "$" as first character, with the bytes their clusters hold."""

    README = U.data(3300, 1)       # several clusters, the last one partly used
    BIG = U.data(70000, 2)         # one write of 64512 bytes and one of 5488
    ENTRIES = [ib.File('README.TXT', README), ib.File('BIG.DAT', BIG), ib.File('EMPTY.TXT', b''),
               ib.File('KEEP.TXT', b'keep'), ib.Deleted('README.TXT'), ib.Deleted('BIG.DAT'),
               ib.Deleted('EMPTY.TXT')]

    def setUp(self):
        super().setUp()
        self.raw = build(self, 'q.img', self.ENTRIES)

    def test_d_recovers_every_intact_deleted_file(self):
        # 1024-byte clusters of two sectors, 512-byte clusters, 1024-byte sectors, and the
        # 640 KB file system in nine-slot tracks, where every cluster is read alone.
        forms = [('q.img', 7, None), ('q3.img', 3, None), ('q1.img', 1, None),
                 ('q4.qxm', 4, ib.padded_640)]
        for name, media, wrap in forms:
            with self.subTest(name):
                raw_path = self.path(name + '.raw' if wrap else name)
                raw = ib.build_raw(raw_path, media, entries=self.ENTRIES)
                if wrap:
                    ib.write(self.path(name), wrap(raw))
                out_dir = name.replace('.', '_') + '/'
                expected = (prologue(name, media) + heading() + written('$EADME', 'TXT', 3300) +
                            written('$IG', 'DAT', 70000) + written('$MPTY', 'TXT', 0) +
                            written('KEEP', 'TXT', 4))
                self.assertRun([name, out_dir, '/d'], expected, 0)
                self.assertEqual(U.tree(self.path(out_dir)), {
                    b'$EADME.TXT': self.README, b'$IG.DAT': self.BIG, b'$MPTY.TXT': b'',
                    b'KEEP.TXT': b'keep'})
                # The Sleuth Kit reads the same bytes for the same deleted entries.
                inodes = U.sleuthkit_deleted(raw_path)
                self.assertEqual(U.sleuthkit_bytes(raw_path, inodes['_EADME.TXT']), self.README)
                self.assertEqual(U.sleuthkit_bytes(raw_path, inodes['_IG.DAT']), self.BIG)
                # A recovered file gets its entry's stamp like any other.
                stamp = calendar.timegm(ib.DEFAULT_TIME + (0, 0, 0))
                self.assertEqual(os.stat(self.path(out_dir, '$EADME.TXT')).st_mtime, stamp)

    def test_the_recovered_name_meets_the_overwrite_policy(self):
        self.put('out/$EADME.TXT', b'old')
        expected = (prologue('q.img') + heading() + dotted('$EADME', 'TXT') + KEPT +
                    written('$IG', 'DAT', 70000) + written('$MPTY', 'TXT', 0) +
                    written('KEEP', 'TXT', 4))
        self.assertRun(['q.img', 'out/', '/d/n'], expected, 0)
        self.assertEqual(U.tree(self.path('out'))[b'$EADME.TXT'], b'old')

    def test_without_d_deleted_files_are_skipped_without_a_word(self):
        expected = prologue('q.img') + heading() + written('KEEP', 'TXT', 4)
        self.assertRun(['q.img', 'out/'], expected, 0)
        self.assertEqual(U.tree(self.path('out')), {b'KEEP.TXT': b'keep'})


# ---------------------------------------------------------------------------------------------
# The free test of the clusters


class ReusedClusters(Case):
    """Deleted files whose clusters newer files took are reported with message (9) and never
    written; no recovered file carries bytes of a live file."""

    def test_first_and_later_cluster_reused_by_newer_files(self):
        alpha, bravo = U.data(3000, 3), U.data(2000, 4)
        p, q, r = U.data(700, 5), U.data(900, 6), U.data(1500, 7)
        # NEWER takes cluster 2, ALPHA 3-5, BRAVO 6-7, KEEP 8.  After both are deleted, P takes 3,
        # Q 4 and R 5-6; deleting P frees 3 again.  So ALPHA's first cluster is free and its
        # second and third are used; BRAVO's first cluster is R's second.  The newer files lie
        # in NEWER, so that mtools does not reuse the deleted root entries.
        raw = build(self, 'r.img', [
            ib.Dir('NEWER'), ib.File('ALPHA.TXT', alpha), ib.File('BRAVO.TXT', bravo),
            ib.File('KEEP.TXT', b'keep'), ib.Deleted('ALPHA.TXT'), ib.Deleted('BRAVO.TXT'),
            ib.File('NEWER/P.TXT', p), ib.File('NEWER/Q.TXT', q), ib.File('NEWER/R.TXT', r),
            ib.Deleted('NEWER/P.TXT')])
        self.assertEqual([ib.first_cluster_of(raw, MEDIA, n) for n in
                          ('?LPHA.TXT', '?RAVO.TXT', 'NEWER/?.TXT', 'NEWER/Q.TXT', 'NEWER/R.TXT')],
                         [3, 6, 3, 4, 5])
        expected = (prologue('r.img') + heading() +
                    heading('NEWER\\') + written('$', 'TXT', 700) + written('Q', 'TXT', 900) +
                    written('R', 'TXT', 1500) + heading() +
                    dotted('?LPHA', 'TXT') + BAD + dotted('?RAVO', 'TXT') + BAD +
                    written('KEEP', 'TXT', 4))
        self.assertRun(['r.img', 'out/', '/d'], expected, 9)
        self.assertEqual(U.tree(self.path('out')), {
            b'NEWER': None, b'NEWER/$.TXT': p, b'NEWER/Q.TXT': q, b'NEWER/R.TXT': r,
            b'KEEP.TXT': b'keep'})

    def test_cases_of_the_free_test(self):
        # One hand-made deleted entry VICTIM.TXT beside the live KEEP.TXT (cluster 2) and
        # LIVE.TXT (from cluster 3), on 1024-byte and on 512-byte clusters.  On the 1.44 MB
        # image the FAT table's last entries (2849 and 2850) lie above the last cluster (2848);
        # on the 360 KB image everything past cluster 355 does.
        for media in (7, 3):
            g = ib.GEOMETRIES[media]
            base = bytearray(ib.build_raw(self.path('base%d.img' % media), media, entries=[
                ib.File('KEEP.TXT', b'keep'), ib.File('LIVE.TXT', U.data(2000, 8))]))
            self.assertEqual(ib.first_cluster_of(base, media, 'LIVE.TXT'), 3)
            last, cs = g.last_cluster, g.cluster_size
            tail = U.data(3 * cs, 9)
            ib.patch(base, g.cluster_offset(last - 2), tail)
            cases = [
                # (case, first cluster, clusters of the file, FAT entries to set, recovered)
                ('first cluster used by a live file', 3, 1, {}, False),
                ('a middle cluster used', 20, 3, {21: 0xFFF}, False),
                ('only the last cluster of the range used', 20, 3, {22: 0xFFF}, False),
                ('the cluster after the range used', 20, 3, {23: 0xFFF}, True),
                ('first cluster marked bad', 20, 1, {20: 0xFF7}, False),
                ('first cluster holding an end mark', 20, 1, {20: 0xFFF}, False),
                ('first cluster 1', 1, 1, {}, False),
                ('the last three clusters of the image', last - 2, 3, {}, True),
                ('a range running past the last cluster', last - 1, 3, {}, False),
                ('first cluster above the last cluster', last + 1, 1, {}, False),
                ('first cluster beyond the FAT table', 4000, 1, {}, False),
            ]
            for number, (case, first, clusters, fat, recovered) in enumerate(cases):
                with self.subTest(case, media=media):
                    size = clusters * cs - 100
                    raw = bytearray(base)
                    for cluster, value in fat.items():
                        ib.fat_set(raw, media, cluster, value)
                    U.put_entry(raw, media, U.deleted_entry('VICTIM', 'TXT', first, size))
                    ib.write(self.path('v.img'), raw)
                    out_dir = 'out%d_%d/' % (media, number)
                    head = prologue('v.img', media) + heading() + written('KEEP', 'TXT', 4) + \
                        written('LIVE', 'TXT', 2000)
                    if recovered:
                        self.assertRun(['v.img', out_dir, '/d'],
                                       head + written('$ICTIM', 'TXT', size), 0)
                        got = U.tree(self.path(out_dir))[b'$ICTIM.TXT']
                        self.assertEqual(got, U.cluster_bytes(raw, media, first, size))
                        if first == last - 2:
                            self.assertEqual(got, tail[:size], "the image's very last bytes")
                    else:
                        self.assertRun(['v.img', out_dir, '/d'],
                                       head + dotted('?ICTIM', 'TXT') + BAD, 9)
                        self.assertNotIn(b'$ICTIM.TXT', U.tree(self.path(out_dir)))


class OverlappingDeletedFiles(Case):
    def test_each_is_judged_against_the_fat_as_loaded(self):
        # SUB takes cluster 2, ALPHA 3-5, KEEP 6; after ALPHA is deleted, SUB/BRAVO takes 3-4 and is
        # deleted too.  The walk meets BRAVO first (SUB comes first in the root), and ALPHA's
        # range holds BRAVO's: both are recovered, each with the bytes of its own range.
        alpha, bravo = U.data(3000, 10), U.data(2000, 11)
        raw = build(self, 'o.img', [
            ib.Dir('SUB'), ib.File('ALPHA.TXT', alpha), ib.File('KEEP.TXT', b'k'),
            ib.Deleted('ALPHA.TXT'), ib.File('SUB/BRAVO.TXT', bravo), ib.Deleted('SUB/BRAVO.TXT')])
        self.assertEqual(ib.first_cluster_of(raw, MEDIA, '?LPHA.TXT'), 3)
        self.assertEqual(ib.first_cluster_of(raw, MEDIA, 'SUB/?RAVO.TXT'), 3)
        expected = (prologue('o.img') + heading() + heading('SUB\\') +
                    written('$RAVO', 'TXT', 2000) + heading() + written('$LPHA', 'TXT', 3000) +
                    written('KEEP', 'TXT', 1))
        self.assertRun(['o.img', 'out/', '/d'], expected, 0)
        found = U.tree(self.path('out'))
        self.assertEqual(found[b'SUB/$RAVO.TXT'], bravo)
        self.assertEqual(found[b'$LPHA.TXT'], U.cluster_bytes(raw, MEDIA, 3, 3000))
        self.assertEqual(found[b'$LPHA.TXT'][:2000], bravo)
        self.assertEqual(found[b'$LPHA.TXT'][2048:], alpha[2048:])
        inodes = U.sleuthkit_deleted(self.path('o.img'))
        self.assertEqual(U.sleuthkit_bytes(self.path('o.img'), inodes['_LPHA.TXT']), found[b'$LPHA.TXT'])
        self.assertEqual(U.sleuthkit_bytes(self.path('o.img'), inodes['SUB/_RAVO.TXT']),
                         found[b'SUB/$RAVO.TXT'])


class RebuiltChainIsDropped(Case):
    def test_a_live_file_never_follows_a_recovered_files_chain(self):
        # GONE takes clusters 2-4 and is deleted; LIVE, met after it, has a damaged chain: its
        # cluster 5 links to the free cluster 2.  Recovering GONE rebuilds 2-3-4 for its copy;
        # LIVE must still read its chain as the image holds it (5, 2), not GONE's data after 2.
        gone = U.data(3000, 13)
        entries = [ib.File('GONE.TXT', gone), ib.File('LIVE.TXT', b'live' * 250), ib.Deleted('GONE.TXT')]
        raw = bytearray(build(self, 'c.img', entries))
        self.assertEqual(ib.first_cluster_of(raw, MEDIA, 'LIVE.TXT'), 5)
        ib.fat_set(raw, MEDIA, 5, 2)
        offset = ib.entry_offset(raw, MEDIA, 'LIVE.TXT')
        ib.patch(raw, offset + 28, (3000).to_bytes(4, 'little'))
        ib.write(self.path('c.img'), raw)
        self.run_qx(['c.img', 'plain/'])
        live = U.tree(self.path('plain'))[b'LIVE.TXT']
        self.run_qx(['c.img', 'out/', '/d'])
        found = U.tree(self.path('out'))
        self.assertEqual(found[b'$ONE.TXT'], gone)
        self.assertEqual(found[b'LIVE.TXT'], live)
        self.assertNotEqual(found[b'LIVE.TXT'][1024:2048], gone[1024:2048])


class AbsentTracks(Case):
    def test_only_empty_deleted_files_are_recovered(self):
        raw = build(self, 'full.img', [
            ib.File('LIVE.TXT', b'live' * 100), ib.File('GONE.TXT', U.data(1500, 12)),
            ib.File('EMPTY.TXT', b''), ib.Deleted('GONE.TXT'), ib.Deleted('EMPTY.TXT')])
        absent = {40, 79}      # far from every used cluster
        ib.write(self.path('gap.qxm'), ib.headered(raw, MEDIA, absent))
        expected = (prologue('gap.qxm', absent=absent) + heading() + written('LIVE', 'TXT', 400) +
                    dotted('?ONE', 'TXT') + BAD + written('$MPTY', 'TXT', 0))
        self.assertRun(['gap.qxm', 'out/', '/d'], expected, 9)
        self.assertEqual(U.tree(self.path('out')), {b'LIVE.TXT': b'live' * 100, b'$MPTY.TXT': b''})
        # The same image with every track stored recovers both.
        ib.write(self.path('whole.qxm'), ib.headered(raw, MEDIA))
        expected = (prologue('whole.qxm') + heading() + written('LIVE', 'TXT', 400) +
                    written('$ONE', 'TXT', 1500) + written('$MPTY', 'TXT', 0))
        self.assertRun(['whole.qxm', 'out2/', '/d'], expected, 0)


# ---------------------------------------------------------------------------------------------
# Deleted subdirectories, /k and /m on one tree


TREE_FILES = {
    'KEEP.TXT': U.data(100, 20), 'README.TXT': U.data(200, 21), 'LIVE/IN.TXT': U.data(300, 22),
    'LIVE/GONE.TXT': U.data(400, 23), 'LIVE/NEW.TXT': U.data(500, 24),
    'OLD/ALPHA.TXT': U.data(600, 25),
}


def tree_entries():
    """Root: KEEP.TXT, README.TXT (deleted), LIVE (IN.TXT, GONE.TXT deleted, NEW.TXT), USED
    (a deleted subdirectory whose cluster NEW.TXT took), OLD (a deleted subdirectory, its
    cluster free, holding the deleted ALPHA.TXT)."""
    f = lambda name: ib.File(name, TREE_FILES[name])
    return [f('KEEP.TXT'), f('README.TXT'), ib.Dir('LIVE'), f('LIVE/IN.TXT'), f('LIVE/GONE.TXT'),
            ib.Dir('USED'), ib.Dir('OLD'), f('OLD/ALPHA.TXT'), ib.Deleted('USED', True),
            f('LIVE/NEW.TXT'), ib.Deleted('LIVE/GONE.TXT'), ib.Deleted('OLD/ALPHA.TXT'),
            ib.Deleted('OLD', True), ib.Deleted('README.TXT')]


def w(name, ext, path):
    return written(name, ext, len(TREE_FILES[path]))


class DeletedSubdirectories(Case):
    def setUp(self):
        super().setUp()
        self.raw = build(self, 't.img', tree_entries())
        used, new = ib.first_cluster_of(self.raw, MEDIA, '?SED'), ib.first_cluster_of(self.raw, MEDIA, 'LIVE/NEW.TXT')
        self.assertEqual(used, new)
        self.assertEqual(ib.fat_get(self.raw, MEDIA, ib.first_cluster_of(self.raw, MEDIA, '?LD')), 0)

    def files(self, names):
        return {os.fsencode(k): (None if v is None else TREE_FILES[v]) for k, v in names.items()}

    def test_d_skips_deleted_subdirectories_silently_and_ds_recovers_them(self):
        live = (w('KEEP', 'TXT', 'KEEP.TXT') + w('$EADME', 'TXT', 'README.TXT') +
                heading('LIVE\\') + w('IN', 'TXT', 'LIVE/IN.TXT') + w('$ONE', 'TXT', 'LIVE/GONE.TXT') +
                w('NEW', 'TXT', 'LIVE/NEW.TXT') + heading())
        live_files = {'KEEP.TXT': 'KEEP.TXT', '$EADME.TXT': 'README.TXT', 'LIVE': None,
                      'LIVE/IN.TXT': 'LIVE/IN.TXT', 'LIVE/$ONE.TXT': 'LIVE/GONE.TXT',
                      'LIVE/NEW.TXT': 'LIVE/NEW.TXT'}
        self.assertRun(['t.img', 'd/', '/d'], prologue('t.img') + heading() + live, 0)
        self.assertEqual(U.tree(self.path('d')), self.files(live_files))

        expected = (prologue('t.img') + heading() + live + dotted('?SED', '', True) + BAD +
                    heading('$LD\\') + w('$LPHA', 'TXT', 'OLD/ALPHA.TXT') + heading())
        self.assertRun(['t.img', 'ds/', '/ds'], expected, 9)
        self.assertEqual(U.tree(self.path('ds')), self.files(
            dict(live_files, **{'$LD': None, '$LD/$LPHA.TXT': 'OLD/ALPHA.TXT'})))

    def test_is_with_escape_cancels_the_subdirectory(self):
        keys = b'r\r' + b'g\r' + b'\x1b'
        expected = (prologue('t.img') + heading() + w('KEEP', 'TXT', 'KEEP.TXT') +
                    asked('?EADME', 'TXT') + b'R' + CRLF + w('README', 'TXT', 'README.TXT') +
                    heading('LIVE\\') + w('IN', 'TXT', 'LIVE/IN.TXT') +
                    asked('?ONE', 'TXT') + b'G' + CRLF + w('GONE', 'TXT', 'LIVE/GONE.TXT') +
                    w('NEW', 'TXT', 'LIVE/NEW.TXT') + heading() +
                    dotted('?SED', '', True) + BAD +
                    asked('?LD', '', True) + CANCELED + dotted('?LD', '', True) + NO_WRITE)
        self.assertRun(['t.img', 'out/', '/is'], expected, 7, stdin=keys)
        self.assertEqual(U.tree(self.path('out')), self.files({
            'KEEP.TXT': 'KEEP.TXT', 'README.TXT': 'README.TXT', 'LIVE': None,
            'LIVE/IN.TXT': 'LIVE/IN.TXT', 'LIVE/GONE.TXT': 'LIVE/GONE.TXT',
            'LIVE/NEW.TXT': 'LIVE/NEW.TXT'}))

    def test_ctrl_c_at_the_prompt_leaves_the_files_written_before_whole(self):
        expected = (prologue('t.img') + heading() + w('KEEP', 'TXT', 'KEEP.TXT') +
                    asked('?EADME', 'TXT') + CRLF + INTERRUPTED)
        self.assertRun(['t.img', 'out/', '/i'], expected, 254, stdin=b'\x03')
        self.assertEqual(U.tree(self.path('out')), self.files({'KEEP.TXT': 'KEEP.TXT'}))
        stamp = calendar.timegm(ib.DEFAULT_TIME + (0, 0, 0))
        self.assertEqual(os.stat(self.path('out', 'KEEP.TXT')).st_mtime, stamp)

    def test_m_enter_at_the_prompt_spares_the_question_and_tab_does_not(self):
        keys = (b'y' +          # KEEP.TXT: the per-file question
                b'r\r' +        # ?EADME.TXT: R and Enter, no question
                b'n' +          # LIVE: No skips it and everything in it
                b'o\r' +        # ?LD: O and Enter, entered without a question
                b'\t' +         # ?LPHA.TXT: Tab takes the default O; the question follows
                b'y')
        expected = (prologue('t.img') + heading() +
                    dotted('KEEP', 'TXT') + YES_NO_ALL + b'Yes' + CRLF + w('KEEP', 'TXT', 'KEEP.TXT') +
                    # The question counts as answered: the name stands once, then the dots.
                    asked('?EADME', 'TXT') + b'R' + CRLF +
                    w('README', 'TXT', 'README.TXT') +
                    dotted('LIVE', '', True) + YES_NO_ALL + b'No' + CRLF +
                    dotted('?SED', '', True) + BAD +
                    asked('?LD', '', True) + b'O' + CRLF + heading('OLD\\') +
                    asked('?LPHA', 'TXT') + b'O' + CRLF +
                    dotted('OLPHA', 'TXT') + YES_NO_ALL + b'Yes' + CRLF +
                    w('OLPHA', 'TXT', 'OLD/ALPHA.TXT') + heading())
        self.assertRun(['t.img', 'out/', '/is/m'], expected, 9, stdin=keys)
        self.assertEqual(U.tree(self.path('out')), self.files({
            'KEEP.TXT': 'KEEP.TXT', 'README.TXT': 'README.TXT', 'OLD': None,
            'OLD/OLPHA.TXT': 'OLD/ALPHA.TXT'}))

    def test_k_writes_deleted_entries_only(self):
        cases = [
            # (options, printed after the root heading, status, files left)
            ('/k/d', w('$EADME', 'TXT', 'README.TXT'), 0, {'$EADME.TXT': 'README.TXT'}),
            ('/k/ds', w('$EADME', 'TXT', 'README.TXT') + dotted('?SED', '', True) + BAD +
             heading('$LD\\') + w('$LPHA', 'TXT', 'OLD/ALPHA.TXT') + heading(), 9,
             {'$EADME.TXT': 'README.TXT', '$LD': None, '$LD/$LPHA.TXT': 'OLD/ALPHA.TXT'}),
            # Without /d or /i, /k does nothing: a plain extraction.
            ('/k', w('KEEP', 'TXT', 'KEEP.TXT') + heading('LIVE\\') + w('IN', 'TXT', 'LIVE/IN.TXT') +
             w('NEW', 'TXT', 'LIVE/NEW.TXT') + heading(), 0,
             {'KEEP.TXT': 'KEEP.TXT', 'LIVE': None, 'LIVE/IN.TXT': 'LIVE/IN.TXT',
              'LIVE/NEW.TXT': 'LIVE/NEW.TXT'}),
        ]
        for options, body, status, files in cases:
            with self.subTest(options):
                out_dir = 'k%d/' % len(options)
                self.assertRun(['t.img', out_dir, options], prologue('t.img') + heading() + body,
                               status)
                self.assertEqual(U.tree(self.path(out_dir)), self.files(files))


# ---------------------------------------------------------------------------------------------
# The first-character prompt


README = U.data(100, 30)
SECOND = U.data(50, 31)


def prompt_image(testcase, name='p.img'):
    """Root: README.TXT and SECOND.TXT, both deleted, then the live KEEP.TXT."""
    return build(testcase, name, [ib.File('README.TXT', README), ib.File('SECOND.TXT', SECOND),
                                  ib.File('KEEP.TXT', b'keep'), ib.Deleted('README.TXT'),
                                  ib.Deleted('SECOND.TXT')])


ASK_README = asked('?EADME', 'TXT')
ASK_SECOND = asked('?ECOND', 'TXT')
KEEP_LINE = written('KEEP', 'TXT', 4)


class PromptKeys(Case):
    def setUp(self):
        super().setUp()
        prompt_image(self)

    def test_every_key(self):
        def readme(first):
            name = first + (b'ADME' if len(first) == 2 else b'EADME')
            return written(name, 'TXT', 100), {name + b'.TXT': README}

        def second(first):
            name = first + (b'COND' if len(first) == 2 else b'ECOND')
            return written(name, 'TXT', 50), {name + b'.TXT': SECOND}

        keep = {b'KEEP.TXT': b'keep'}
        cases = []

        def case(title, keys, out, status, files):
            cases.append((title, keys, out, status, files))

        case('Ctrl-C as the first key', b'\x03', ASK_README + CRLF + INTERRUPTED, 254, {})
        case('the end of input as the first key', b'', ASK_README + CRLF + INTERRUPTED, 254, {})
        case('Escape cancels, and "?" is the default of the next prompt', b'\x1b\t',
             ASK_README + CANCELED + dotted('?EADME', 'TXT') + NO_WRITE +
             ASK_SECOND + b'?' + CRLF + dotted('?ECOND', 'TXT') + NO_WRITE + KEEP_LINE, 7, keep)
        r, rf = readme(b'$')
        s, sf = second(b'$')
        case('Tab takes the default and ends prompting', b'\t',
             ASK_README + b'$' + CRLF + r + s + KEEP_LINE, 0, {**keep, **rf, **sf})
        r, rf = readme(b'R')
        s, sf = second(b'-')
        case('bad-name bytes are ignored, a letter is upper-cased, the hyphen is taken',
             b' "*+,./:;<=>?[\\]|\r\x08\x01' + b'r\r' + b'-\r',
             ASK_README + b'R' + CRLF + r + ASK_SECOND + b'-' + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(b'R')
        s, sf = second(b'R')
        case('the character typed is the default of the next prompt', b'r\r\t',
             ASK_README + b'R' + CRLF + r + ASK_SECOND + b'R' + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(KANJI)
        s, sf = second(KANJI)
        case('a double-byte character replaces the first two bytes', KANJI + b'\r\t',
             ASK_README + KANJI + CRLF + r + ASK_SECOND + KANJI + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(SO)
        s, sf = second(b'S')
        case('a double-byte character whose second byte is a backslash', SO + b'\r' + b's\r',
             ASK_README + SO + CRLF + r + ASK_SECOND + b'S' + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(E5_CHAR)
        s, sf = second(b'$')
        case('a double-byte character with the lead byte 0xE5', E5_CHAR + b'\r' + b'$\r',
             ASK_README + E5_CHAR + CRLF + r + ASK_SECOND + b'$' + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(b'D')
        s, sf = second(b'D')
        case('Backspace, Escape and Ctrl-C take the character back; other keys are ignored',
             b'a\x08b\x1bc\x03dx \t\r' + KANJI + b'\x08\t',
             ASK_README + b'A' + RUBOUT + b'B' + RUBOUT + b'C' + RUBOUT + b'D' + CRLF + r +
             ASK_SECOND + KANJI + RUBOUT + RUBOUT + b'D' + CRLF + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        r, rf = readme(b'$')
        s, sf = second(b'$')
        case('taking back restores the default before the prompt', b'a\x08\t',
             ASK_README + b'A' + RUBOUT + b'$' + CRLF + r + s + KEEP_LINE, 0,
             {**keep, **rf, **sf})
        case('Escape after a character takes it back, a second Escape cancels', b'q\x1b\x1b\x03',
             ASK_README + b'Q' + RUBOUT + CANCELED + dotted('?EADME', 'TXT') + NO_WRITE +
             ASK_SECOND + CRLF + INTERRUPTED, 254, {})
        case('the end of input after a character takes it back and ends the run', b'a',
             ASK_README + b'A' + RUBOUT + CRLF + INTERRUPTED, 254, {})

        for number, (title, keys, out, status, files) in enumerate(cases):
            with self.subTest(title):
                out_dir = 'out%d/' % number
                self.assertRun(['p.img', out_dir, '/i'], prologue('p.img') + heading() + out,
                               status, stdin=keys)
                self.assertEqual(U.tree(self.path(out_dir)), files)


class PromptAcrossImages(Case):
    def test_the_prompt_state_lasts_for_the_run(self):
        # The character typed in the first image is the default of the second; Tab there ends
        # prompting for the rest of the run.
        prompt_image(self, 'a.img')
        prompt_image(self, 'b.img')
        expected = (prologue('a.img') + heading() + ASK_README + b'X' + CRLF +
                    written('XEADME', 'TXT', 100) + ASK_SECOND + b'Y' + CRLF +
                    written('YECOND', 'TXT', 50) + KEEP_LINE +
                    prologue('b.img') + heading() + ASK_README + b'Y' + CRLF +
                    written('YEADME', 'TXT', 100) + written('YECOND', 'TXT', 50) + KEEP_LINE)
        self.assertRun(['?.img', 'out/', '/i/o'], expected, 0, stdin=b'x\ry\r\t')
        self.assertEqual(U.tree(self.path('out')), {
            b'XEADME.TXT': README, b'YECOND.TXT': SECOND, b'YEADME.TXT': README,
            b'KEEP.TXT': b'keep'})


# ---------------------------------------------------------------------------------------------
# Names


class FirstCharacterOption(Case):
    def test_c_with_single_and_double_byte_characters(self):
        prompt_image(self)
        cases = [
            # (option word, first bytes of the recovered names, status)
            (b'/d/c_', b'_', 0),
            (b'/d/c' + KANJI, KANJI, 0),
            (b'/d/cx', b'x', 0),                  # taken as typed, not upper-cased
            (b'/d/c' + E5_CHAR, E5_CHAR, 0),      # stored as 0x05, written back as 0xE5
            (b'/d/c' + SO, SO, 0),
            (b'/d/c*', b'?', 7),                  # a bad name byte becomes "?": not writable
        ]
        for number, (option, first, status) in enumerate(cases):
            with self.subTest(option):
                if len(first) == 2:
                    names = [(first + b'ADME', README), (first + b'COND', SECOND)]
                else:
                    names = [(first + b'EADME', README), (first + b'ECOND', SECOND)]
                out_dir = 'c%d/' % number
                if first == b'?':
                    body = b''.join(dotted(n, 'TXT') + NO_WRITE for n, _ in names)
                    files = {}
                else:
                    body = b''.join(written(n, 'TXT', len(d)) for n, d in names)
                    files = {n + b'.TXT': d for n, d in names}
                self.assertRun(['p.img', out_dir, option],
                               prologue('p.img') + heading() + body + KEEP_LINE, status)
                self.assertEqual(U.tree(self.path(out_dir)), {**files, b'KEEP.TXT': b'keep'})


class BackslashSecondByte(Case):
    """A deleted name that began with ソフト: its first byte is 0xE5 and its second the trail
    byte 0x5C of ソ.  A single-byte first character goes into both bytes; a double-byte one
    replaces them."""

    def test_second_byte_backslash(self):
        name = 'ソフト'.encode('cp932')          # 83 5C 83 74 83 67
        body = U.data(1200, 40)
        raw = bytearray(build(self, 'b.img', [ib.File('SOFT.TXT', body), ib.Deleted('SOFT.TXT')]))
        offset = ib.entry_offset(raw, MEDIA, '?OFT.TXT')
        ib.patch(raw, offset + 1, name[1:].ljust(7, b' '))
        ib.write(self.path('b.img'), raw)
        deleted = b'?' + name[1:]
        cases = [
            # (options, keys, printed before the file's line, host name)
            ('/d', b'', b'', b'$$' + name[2:]),
            ('/i', b'x\r', asked(deleted, 'TXT') + b'X' + CRLF, b'XX' + name[2:]),
            ('/i', KANJI + b'\r', asked(deleted, 'TXT') + KANJI + CRLF, KANJI + name[2:]),
        ]
        for number, (options, keys, before, host) in enumerate(cases):
            with self.subTest(options=options, keys=keys):
                out_dir = 'out%d/' % number
                expected = prologue('b.img') + heading() + before + written(host, 'TXT', 1200)
                self.assertRun(['b.img', out_dir, options], expected, 0, stdin=keys)
                self.assertEqual(U.tree(self.path(out_dir)), {host + b'.TXT': body})


# ---------------------------------------------------------------------------------------------
# File patterns (FILESPECS)


class FilePatterns(Case):
    def test_only_matching_deleted_files_are_offered(self):
        notes = U.data(300, 50)
        build(self, 's.img', [ib.File('README.TXT', README), ib.File('NOTES.DOC', notes),
                              ib.File('KEEP.TXT', b'keep'), ib.Deleted('README.TXT'),
                              ib.Deleted('NOTES.DOC')])
        readme = written('$EADME', 'TXT', 100)
        cases = [
            # (pattern, options, keys, printed after the heading, files left)
            # Matched before the first character is written, so README.TXT finds $EADME.TXT.
            ('README.TXT', '/d', b'', readme, {b'$EADME.TXT': README}),
            # The first character of a deleted name is not compared.
            ('XEADME.TXT', '/d', b'', readme, {b'$EADME.TXT': README}),
            ('*.DOC', '/d', b'', written('$OTES', 'DOC', 300), {b'$OTES.DOC': notes}),
            # NOTES.DOC is not offered: had it been, the end of input would end the run.
            ('*.TXT', '/i', b'q\r', ASK_README + b'Q' + CRLF + written('QEADME', 'TXT', 100) +
             KEEP_LINE, {b'QEADME.TXT': README, b'KEEP.TXT': b'keep'}),
            ('KEEP.TXT', '/i', b'', KEEP_LINE, {b'KEEP.TXT': b'keep'}),
        ]
        for number, (pattern, options, keys, body, files) in enumerate(cases):
            with self.subTest(pattern=pattern, options=options):
                out_dir = 'out%d/' % number
                self.assertRun(['s.img', out_dir, pattern, options],
                               prologue('s.img') + heading() + body, 0, stdin=keys)
                self.assertEqual(U.tree(self.path(out_dir)), files)



class DeletedLongNames(Case):
    """The long-name slots of a deleted file are deleted entries too, but never files: they
    are not recovered and no first character is asked for them."""

    def test_only_the_short_entry_is_offered(self):
        image = self.path('l.img')
        ib.mkfs(image, MEDIA)
        data = U.data(1500, 7)
        ib.add_file(image, 'A LONG FILE NAME.TXT', data, vfat=True)
        ib.delete(image, 'ALONGF~1.TXT')
        expected = (prologue('l.img') + heading() + asked('?LONGF~1', 'TXT') + b'X' + CRLF +
                    written('XLONGF~1', 'TXT', len(data)))
        self.assertRun(['l.img', 'out/', '/i'], expected, 0, stdin=b'x\r')
        self.assertEqual(U.tree(self.path('out')), {b'XLONGF~1.TXT': data})

if __name__ == '__main__':
    unittest.main()
