"""Dates, times and attributes of extracted files and directories: each file carries its
entry's date and time (TZ=UTC); attributes become the write bits and the extended attribute
user.DOSATTRIB ("0x21"); /z copies none; /w (close each file at once) leaves the same files;
/t gives every made directory its entry's stamp, also one that received files, while without
/t a directory carries the time of its making; dates and times that DOS would refuse keep the
making's date or time; a directory that was there before keeps its own stamp.
"""

import datetime
import os
import time
import unittest

import imagebuild as ib
import extract_support as X
from qxrun import Case

T1 = (1995, 3, 5, 14, 7, 8)

# (path in the image, attribute byte the entry ends with, stamp, mattrib flags)
FILES = [
    ('PLAIN.TXT', 0x20, T1, ''),
    ('RO.TXT', 0x21, (2001, 12, 31, 23, 59, 58), '+r'),
    ('NONE.TXT', 0x00, (1980, 1, 1, 0, 0, 0), '-a'),
    ('HIDSYS.TXT', 0x26, (2107, 12, 31, 23, 59, 58), '+h +s'),
    ('ALL.TXT', 0x27, (1999, 9, 9, 9, 9, 8), '+r +h +s'),
    ('HID.TXT', 0x02, (1988, 8, 8, 8, 8, 8), '+h -a'),
    ('SUB/IN.TXT', 0x20, (1996, 1, 2, 9, 5, 0), ''),
    ('SUB/INNER/DEEP.TXT', 0x21, (1997, 7, 7, 7, 7, 6), '+r'),
    ('HIDDIR/F.TXT', 0x20, T1, ''),
    ('RODIR/G.TXT', 0x20, T1, ''),
]
DIRS = [
    ('SUB', 0x10, (1996, 1, 2, 9, 5, 0), ''),
    ('SUB/INNER', 0x10, (1997, 7, 7, 7, 7, 6), ''),
    ('HIDDIR', 0x12, (1998, 2, 3, 4, 5, 6), '+h'),
    ('RODIR', 0x11, (2003, 4, 5, 6, 7, 8), '+r'),
    ('EMPTY', 0x10, (1990, 2, 3, 4, 5, 6), ''),
]


def entries():
    out = []
    for name, _, stamp, attrs in DIRS:
        out.append(ib.Dir(name, stamp, attrs))
    for name, _, stamp, attrs in FILES:
        out.append(ib.File(name, name.encode() * 3, stamp, attrs))
    # Directories first makes mmd run before their files; order the root's entries so that
    # files come between directories as well.
    return sorted(out, key=lambda e: (e.name.count('/'), e.name))


def xattr_of(attr, directory=False):
    """The extended attribute an entry's attribute byte leaves, or None for the plain values
    that need no attribute call."""
    if directory:
        attr &= ~0x10
        return None if attr == 0 else b'0x%x' % attr
    return None if attr == 0x20 else b'0x%x' % attr


class Stamps(Case):
    def setUp(self):
        super().setUp()
        self.raw = ib.build_raw(self.path('S.IMG'), 3, 'STAMPS', entries=entries())
        self.volume = X.Volume(self.raw, 3)
        self.umask = X.current_umask()
        self.xattrs = X.xattrs_supported(self.dir)

    def test_fixture_attributes(self):
        for name, attr, stamp, _ in FILES + DIRS:
            with self.subTest(name):
                entry = self.volume.entry(name)
                self.assertEqual(entry[11], attr)
                self.assertEqual((X.word(entry, 24), X.word(entry, 22)),
                                 (ib.dos_date(*stamp[:3]), ib.dos_time(*stamp[3:])))

    def extract(self, dest, *options):
        started = time.time()
        out, status = self.run_qx(['S.IMG', dest + '/'] + list(options))
        ended = time.time()
        self.assertEqual(status, 0)
        return out, started, ended

    def check_files(self, dest, copied=True):
        for name, attr, stamp, _ in FILES:
            path = self.path(dest, name)
            with self.subTest(dest=dest, file=name):
                st = os.lstat(path)
                self.assertEqual((st.st_mtime, st.st_atime), (X.epoch(stamp), X.epoch(stamp)))
                created = 0o666 & ~self.umask
                readonly = copied and attr & ib.ATTR_READONLY
                self.assertEqual(st.st_mode & 0o777, created & ~0o222 if readonly else created)
                if self.xattrs:
                    got = X.dos_attribute(path)
                    if copied and attr != 0x20:
                        self.assertEqual(got, xattr_of(attr))
                    else:
                        self.assertIn(got, (None, b'0x20'))

    def check_dir_attributes(self, dest, copied=True):
        for name, attr, _, _ in DIRS:
            path = self.path(dest, name)
            with self.subTest(dest=dest, directory=name):
                # A directory's read-only bit leaves its write bits alone.
                self.assertEqual(os.lstat(path).st_mode & 0o777, 0o777 & ~self.umask)
                if self.xattrs:
                    self.assertEqual(X.dos_attribute(path), xattr_of(attr, True) if copied else None)

    def test_files_and_directories_carry_their_entries_stamps_and_attributes(self):
        out, started, ended = self.extract('out')
        self.check_files('out')
        self.check_dir_attributes('out')
        # Without /t a made directory carries the time of its making.
        for name, _, _, _ in DIRS:
            with self.subTest(directory=name):
                mtime = os.lstat(self.path('out', name)).st_mtime
                self.assertTrue(started - 2 <= mtime <= ended + 2, (name, mtime, started))
        self.assertEqual(out, X.console('S.IMG', 3, X.marks_for(160), 'STAMPS',
                                        ib.DEFAULT_SERIAL, X.Extraction(self.volume).out))

    def test_options_z_w_t(self):
        plain, _, _ = self.extract('plain')
        self.check_files('plain')
        cases = [('z', '/z'), ('w', '/w'), ('zw', '/z/w'), ('t', '/t'), ('tw', '/t/w')]
        for dest, options in cases:
            with self.subTest(options=options):
                out, _, _ = self.extract(dest, options)
                self.assertEqual(out, plain)
                # Stamps first: reading the files for the snapshot moves their access times.
                self.check_files(dest, copied='z' not in dest)
                self.check_dir_attributes(dest, copied='z' not in dest)
                self.assertEqual(X.snapshot(self.path(dest)), X.snapshot(self.path('plain')))

    def test_t_stamps_every_made_directory(self):
        # SUB and RODIR receive files and SUB a subdirectory after they are made; EMPTY
        # receives nothing.  Each ends with its entry's stamp.
        self.extract('out', '/t')
        for name, _, stamp, _ in DIRS:
            with self.subTest(directory=name):
                self.assertEqual(os.lstat(self.path('out', name)).st_mtime, X.epoch(stamp))

    def test_t_leaves_a_directory_that_was_there_before(self):
        old = X.epoch((2000, 1, 1, 0, 0, 0))
        os.makedirs(self.path('out', 'EMPTY'))
        os.utime(self.path('out', 'EMPTY'), (old, old))
        self.extract('out', '/t')
        self.assertEqual(os.lstat(self.path('out', 'EMPTY')).st_mtime, old)
        self.assertEqual(os.lstat(self.path('out', 'SUB')).st_mtime, X.epoch(DIRS[0][2]))

    def test_shift_jis_names_with_0x5c_get_their_attributes_and_stamps(self):
        # so (0x83 0x5C) ends each name: setting attributes and stamps by name must not take
        # its second byte for a separator.
        stamp_f, stamp_d = (1993, 6, 7, 8, 9, 10), (1994, 5, 6, 7, 8, 10)
        raw = bytearray(ib.build_raw(self.path('J.IMG'), 3, 'STAMPS', entries=[
            ib.File('F.TXT', b'ro', stamp_f, '+r'), ib.Dir('D', stamp_d, '+h'),
            ib.File('D/IN.TXT', b'in', stamp_f, '+h -a')]))
        X.rename_entry(raw, ib.entry_offset(raw, 3, 'F.TXT'), b'F\x83\x5c')
        X.rename_entry(raw, ib.entry_offset(raw, 3, 'D'), b'D\x83\x5c')
        ib.write(self.path('J.IMG'), raw)
        out, status = self.run_qx(['J.IMG', 'out/', '/t'])
        self.assertEqual(status, 0)
        base = os.path.join(self.dir.encode(), b'out')
        f = os.path.join(base, b'F\x83\x5c.TXT')
        d = os.path.join(base, b'D\x83\x5c')
        self.assertEqual(os.lstat(f).st_mtime, X.epoch(stamp_f))
        self.assertEqual(X.write_bits(f), 0)
        self.assertEqual(os.lstat(d).st_mtime, X.epoch(stamp_d))
        self.assertEqual(os.lstat(os.path.join(d, b'IN.TXT')).st_mtime, X.epoch(stamp_f))
        if self.xattrs:
            self.assertEqual(X.dos_attribute(f), b'0x21')
            self.assertEqual(X.dos_attribute(d), b'0x2')
            self.assertEqual(X.dos_attribute(os.path.join(d, b'IN.TXT')), b'0x2')

    def test_t_with_dates_and_times_dos_refuses(self):
        # (directory, FAT date word, FAT time word, which part is kept from the entry)
        d, t = ib.dos_date, ib.dos_time
        cases = [
            ('GOOD', d(1996, 2, 29), t(10, 20, 30), 'both'),
            ('MONTH0', d(1995, 0, 10), t(10, 20, 30), 'time'),
            ('MONTH13', d(1995, 13, 10), t(10, 20, 30), 'time'),
            ('DAY0', d(1995, 3, 0), t(10, 20, 30), 'time'),
            ('FEB29', d(1995, 2, 29), t(10, 20, 30), 'time'),
            ('APR31', d(1995, 4, 31), t(10, 20, 30), 'time'),
            ('Y2100', d(2100, 1, 1), t(10, 20, 30), 'time'),
            ('HOUR24', d(1995, 3, 5), t(24, 0, 0), 'date'),
            ('SEC62', d(1995, 3, 5), 10 << 11 | 20 << 5 | 31, 'date'),
        ]
        raw = bytearray(ib.build_raw(self.path('T.IMG'), 3, 'STAMPS',
                                     entries=[ib.Dir(name) for name, _, _, _ in cases]))
        for name, date, tm, _ in cases:
            X.set_stamp(raw, ib.entry_offset(raw, 3, name), date, tm)
        ib.write(self.path('T.IMG'), raw)
        started = datetime.datetime.fromtimestamp(time.time(), datetime.timezone.utc)
        out, status = self.run_qx(['T.IMG', 'out/', '/t'])
        ended = datetime.datetime.fromtimestamp(time.time(), datetime.timezone.utc)
        self.assertEqual(status, 0)
        for name, date, tm, kept in cases:
            with self.subTest(directory=name):
                got = datetime.datetime.fromtimestamp(os.lstat(self.path('out', name)).st_mtime,
                                                      datetime.timezone.utc)
                entry_time = ((tm >> 11) & 31, (tm >> 5) & 63, (tm & 31) * 2)
                entry_date = (1980 + (date >> 9), (date >> 5) & 15, date & 31)
                if kept in ('both', 'date'):
                    self.assertEqual((got.year, got.month, got.day), entry_date)
                else:
                    self.assertIn(got.date(), (started.date(), ended.date()))
                if kept in ('both', 'time'):
                    self.assertEqual((got.hour, got.minute, got.second), entry_time)
                else:
                    of_day = got.replace(year=started.year, month=started.month, day=started.day)
                    self.assertTrue(started - datetime.timedelta(seconds=2) <= of_day
                                    <= ended + datetime.timedelta(seconds=2), got)


if __name__ == '__main__':
    unittest.main()
