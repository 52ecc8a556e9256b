"""Hostile destinations: while the run goes on, the tests' interposer (fault_support) swaps a
directory the program has just made, or a name it is about to create, set a mode on, give an
extended attribute or stamp, for a symbolic link to a directory or file outside the
destination, at the worst moment: right after the call that made it, or right before the call
that uses the name.  Every call that names a file works on the name itself and never follows a
link, so the link's target stays untouched (contents, mode, stamp, extended attributes) and
nothing is made outside the destination; the program says what failed and goes on as it does
for that failure.

The image holds FIRST.TXT, the hidden directory SUB with IN.TXT, and LAST.TXT, read-only and
hidden (so it gets a mode and an extended attribute by name); the runs use /t, so that SUB gets
its stamp by name right after it is made and again when the walk leaves it.
"""

import os
import tempfile
import unittest

import extract_support as X
import imagebuild as ib
from fault_support import fault_env, run_with_fault, why_not_usable
from overwrite_support import dotted, heading, prologue, written
from qxrun import Case, message, run_full

MEDIA = 3
OLD = 500000000  # 1985-11-05: a stamp the program never gives anything


def data(n, seed):
    return bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(n))


CONTENTS = {
    'FIRST.TXT': data(1000, 1),
    'SUB/IN.TXT': data(300, 3),
    'LAST.TXT': data(500, 4),
}

FIRST = written('FIRST', 'TXT', 1000)
SUB = heading('SUB\\') + written('IN', 'TXT', 300) + heading()
LAST = written('LAST', 'TXT', 500)
ARGS = ['IMG.IMG', 'out/', '/t']


def start():
    return prologue('IMG.IMG', MEDIA)


def outside_state(root):
    """Everything about the outside tree that a write through a link could change: per entry
    (the top directory included) its kind, contents or link target, mode, modification time
    and extended attributes."""
    paths = [root]
    for here, dirs, files in os.walk(root):
        paths += [os.path.join(here, name) for name in dirs + files]
    out = {}
    for full in paths:
        info = os.lstat(full)
        attrs = {a: os.getxattr(full, a, follow_symlinks=False)
                 for a in os.listxattr(full, follow_symlinks=False)}
        body = None
        if os.path.islink(full):
            body = os.readlink(full)
        elif os.path.isfile(full):
            with open(full, 'rb') as f:
                body = f.read()
        out[os.path.relpath(full, root)] = (info.st_mode, info.st_mtime_ns, body, attrs)
    return out


class Races(Case):
    @classmethod
    def setUpClass(cls):
        reason = why_not_usable()
        if reason:
            raise unittest.SkipTest(reason)
        with tempfile.TemporaryDirectory(prefix='qxmcp-races-') as scratch:
            cls.image = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=[
                ib.File('FIRST.TXT', CONTENTS['FIRST.TXT']),
                ib.Dir('SUB', attrs='+h'),
                ib.File('SUB/IN.TXT', CONTENTS['SUB/IN.TXT']),
                ib.File('LAST.TXT', CONTENTS['LAST.TXT'], attrs='+r +h'),
            ])

    def setUp(self):
        super().setUp()
        self.put('IMG.IMG', self.image)
        # Outside the destination: a directory and a file in it, stamped long ago, that a link
        # planted in the destination points at.
        self.outside = self.path('outside')
        self.victim = os.path.join(self.outside, 'VICTIM.TXT')
        os.makedirs(self.outside)
        with open(self.victim, 'wb') as f:
            f.write(b'not to be touched\n')
        os.chmod(self.victim, 0o644)
        os.utime(self.victim, (OLD, OLD))
        os.utime(self.outside, (OLD, OLD))
        self.before = outside_state(self.outside)

    def file(self, name):
        return ('file', CONTENTS[name])

    def test_links_planted_at_the_worst_moment(self):
        out_dir = self.outside.encode()
        victim = self.victim.encode()
        new = os.path.join(self.outside, 'NEW.TXT').encode()
        files = {b'FIRST.TXT': self.file('FIRST.TXT'), b'SUB': ('dir',),
                 b'SUB/IN.TXT': self.file('SUB/IN.TXT'), b'LAST.TXT': self.file('LAST.TXT')}
        cases = [
            # (case, fault, console, status, destination)
            ('SUB becomes a link to a directory outside right after it is made: entering it '
             'fails with message (3)',
             dict(call='mkdir', name='SUB', action='link-after', target=self.outside),
             start() + heading() + FIRST + message(3), 3,
             {b'FIRST.TXT': files[b'FIRST.TXT'], b'SUB': ('link', out_dir), b'SUB~': ('dir',)}),
            ('a link to a file outside appears right before FIRST.TXT is created: message (7), '
             'the run goes on',
             dict(call='create', name='FIRST.TXT', action='link-before', target=self.victim),
             start() + heading() + dotted('FIRST', 'TXT') + message(7) + SUB + LAST, 7,
             {**files, b'FIRST.TXT': ('link', victim)}),
            # The exclusive create meets the new name, which is then an existing file: under
            # /o it is replaced as a whole, and the file outside keeps its data.
            ('a hard link to a file outside appears right before FIRST.TXT is created: under /o '
             'the file is replaced as a whole, never written through the link',
             dict(call='create', name='FIRST.TXT', action='hardlink-before', target=self.victim, options=['/o']),
             start() + heading() + FIRST + SUB + LAST, 0, files),
            ('a link to a name outside that does not exist yet: nothing is made there',
             dict(call='create', name='FIRST.TXT', action='link-before', target=new.decode()),
             start() + heading() + dotted('FIRST', 'TXT') + message(7) + SUB + LAST, 7,
             {**files, b'FIRST.TXT': ('link', new)}),
            # Mode and extended attribute are set on the open file: a link that takes the
            # name once the file is made gets neither, and the file made gets both.
            ('LAST.TXT is moved aside for a link right after it is made: its mode and '
             'attribute go to the file made, never through the link',
             dict(call='create', name='LAST.TXT', action='link-after', target=self.victim),
             start() + heading() + FIRST + SUB + LAST, 0,
             {**files, b'LAST.TXT': ('link', victim), b'LAST.TXT~': self.file('LAST.TXT')}),
            ('SUB becomes a link right before the walk stamps it again on leaving it',
             dict(call='utimensat', name='SUB', skip=1, action='link-before',
                  target=self.outside),
             start() + heading() + FIRST + SUB + LAST, 0,
             {b'FIRST.TXT': files[b'FIRST.TXT'], b'SUB': ('link', out_dir), b'SUB~': ('dir',),
              b'SUB~/IN.TXT': self.file('SUB/IN.TXT'), b'LAST.TXT': self.file('LAST.TXT')}),
        ]
        for n, (name, fault, console, status, destination) in enumerate(cases):
            with self.subTest(name):
                out_name = 'out%d' % n
                fault = dict(fault)
                args = ['IMG.IMG', out_name + '/', '/t'] + fault.pop('options', [])
                got, got_status, met = run_with_fault(self, args, fault)
                self.assertEqual(met, ['%s %s' % (fault['call'], fault['name'])])
                self.assertEqual(got, console)
                self.assertEqual(got_status, status)
                self.assertEqual(X.snapshot(self.path(out_name)), destination)
                self.assertEqual(outside_state(self.outside), self.before)

    # The directory the walk works in is moved out of the destination (renamed into another
    # directory) while the program is inside it.  What the program writes into that directory
    # goes with it, but the walk must come back to the destination, not to the directory's new
    # parent: the host layer goes back to the directory it came down from, not by name.
    def test_a_directory_moved_away_while_in_use_does_not_lead_the_walk_outside(self):
        moved = os.path.join(self.outside, 'SUB')
        fault = dict(call='create', name='IN.TXT', action='rename-before',
                     **{'from': self.path('out', 'SUB'), 'to': moved})
        got, status, met = run_with_fault(self, ARGS, fault)
        self.assertEqual(met, ['create IN.TXT'])
        self.assertEqual(got, start() + heading() + FIRST + SUB + LAST)
        self.assertEqual(status, 0)
        self.assertEqual(X.snapshot(self.path('out')),
                         {b'FIRST.TXT': self.file('FIRST.TXT'),
                          b'LAST.TXT': self.file('LAST.TXT')})
        # Only the moved directory itself is new outside.
        self.assertEqual(set(outside_state(self.outside)),
                         set(self.before) | {'SUB', 'SUB/IN.TXT'})

    # The same with a directory whose name ends in the trail byte 0x5C of a double-byte
    # character (ソ, 83 5C): that byte is no separator, so the name is entered one level down
    # like any other and the way back is held just the same.
    def test_a_name_ending_in_a_trail_byte_5c_is_held_like_any_other(self):
        so = 'ソ'.encode('cp932')
        raw = bytearray(ib.build_raw(self.path('so.raw'), MEDIA, entries=[
            ib.Dir('SO'), ib.File('SO/IN.TXT', CONTENTS['SUB/IN.TXT']),
            ib.File('LAST.TXT', CONTENTS['LAST.TXT'])]))
        ib.patch(raw, ib.entry_offset(raw, MEDIA, 'SO'), so.ljust(8, b' '))
        ib.write(self.path('SO.IMG'), raw)
        moved = os.path.join(self.outside, 'SO')
        fault = dict(call='create', name='IN.TXT', action='rename-before',
                     **{'from': os.fsdecode(os.path.join(self.path('out').encode(), so)),
                        'to': moved})
        got, status, met = run_with_fault(self, ['SO.IMG', 'out/'], fault)
        self.assertEqual(met, ['create IN.TXT'])
        self.assertEqual(status, 0)
        self.assertTrue(got.endswith(LAST), got[-200:])
        self.assertEqual(X.snapshot(self.path('out')), {b'LAST.TXT': self.file('LAST.TXT')})
        self.assertEqual(set(outside_state(self.outside)), set(self.before) | {'SO', 'SO/IN.TXT'})


# A tree deeper than the levels the host layer holds by descriptor: 70 nested directories,
# the deepest holding BOTTOM.TXT, the one above it AFTER.TXT behind the deepest directory.
DEEP_LEVELS = 70


def deep_image(path):
    raw = bytearray(ib.build_raw(path, MEDIA))
    g = ib.GEOMETRIES[MEDIA]
    offsets = ib.nest_directories(raw, MEDIA, 0, [b'D%02d' % level for level in range(DEEP_LEVELS)])
    files = 2 + DEEP_LEVELS
    raw[offsets[-1] + 64:offsets[-1] + 96] = ib.make_entry(b'BOTTOM', b'TXT', cluster=files, size=6)
    raw[offsets[-2] + 96:offsets[-2] + 128] = ib.make_entry(b'AFTER', b'TXT', cluster=files + 1, size=6)
    for n, body in enumerate((b'bottom', b'after!')):
        off = g.cluster_offset(files + n)
        raw[off:off + 6] = body
        ib.fat_set(raw, MEDIA, files + n, 0xFFF)
    ib.write(path, raw)


class DeepRaces(Case):
    def setUp(self):
        super().setUp()
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)
        deep_image(self.path('DEEP.IMG'))
        os.makedirs(self.path('outside'))

    # Below the held levels the way back is checked by the directory's identity: the deepest
    # directory moved out of the destination while BOTTOM.TXT is written in it leads '..'
    # elsewhere, and the run ends with message (3) rather than write AFTER.TXT there.
    def test_a_deep_directory_moved_away_ends_the_run(self):
        levels = ['D%02d' % n for n in range(DEEP_LEVELS)]
        fault = dict(call='create', name='BOTTOM.TXT', action='rename-before',
                     **{'from': self.path('out', *levels), 'to': self.path('outside', 'MOVED')})
        got, status, met = run_with_fault(self, ['DEEP.IMG', 'out/'], fault)
        self.assertEqual(met, ['create BOTTOM.TXT'])
        self.assertEqual(status, 3)
        self.assertTrue(got.endswith(written('BOTTOM', 'TXT', 6) + message(3)), got[-300:])
        self.assertEqual(sorted(os.listdir(self.path('outside'))), ['MOVED'])
        self.assertEqual(os.listdir(self.path('outside', 'MOVED')), ['BOTTOM.TXT'])
        self.assertFalse(os.path.exists(self.path('out', *levels[:-1], 'AFTER.TXT')))



class StartingDirectoryGone(Case):
    # Every image's destination is relative to the directory the run started in.  When that
    # directory is moved away during the first image, it cannot be made current again, and the
    # run ends with message (3) rather than extract the second image below the first one's
    # destination.
    def test_a_starting_directory_moved_away_ends_the_run_before_the_next_image(self):
        reason = why_not_usable()
        if reason:
            self.skipTest(reason)
        os.makedirs(self.path('images'))
        for name, body in (('1.IMG', b'first'), ('2.IMG', b'second')):
            ib.build_raw(self.path('images', name), MEDIA, entries=[ib.File('A.TXT', body)])
        work = self.path('work')
        os.makedirs(work)
        fault = dict(call='create', name='A.TXT', action='rename-before',
                     **{'from': work, 'to': self.path('moved')})
        log = self.path('faults.log')
        images = 'Z:' + self.path('images', '*.IMG')
        got, status, _ = run_full([images, 'out/'], cwd=work, env=fault_env(log, fault))
        with open(log) as f:
            self.assertEqual(f.read().splitlines(), ['create A.TXT'])
        self.assertEqual(status, 3)
        self.assertTrue(got.endswith(written('A', 'TXT', 5) + message(3)), got[-300:])
        self.assertEqual(X.snapshot(self.path('moved')),
                         {b'out': ('dir',), b'out/A.TXT': ('file', b'first')})

if __name__ == '__main__':
    unittest.main()
