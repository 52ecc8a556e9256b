"""Standard output follows the locale: UTF-8 in a UTF-8 locale, into pipes, files and terminals
alike, with U+FFFD for what has no UTF-8 form and the text after it unharmed; the program's own
Shift-JIS bytes in the C and POSIX locales.  Line ends are CR LF in every case.

The images hold Japanese names and a Japanese label, and names whose bytes do not convert: a
pair with no Unicode form, a lead byte followed by the blank padding, and bytes that are no
character.  The listing expected in Shift-JIS comes from the independent listing model; its
UTF-8 form is that text with each such name put in by hand and everything else decoded by
Python's own cp932 codec.
"""

import errno
import os
import pty
import select
import subprocess
import termios
import unittest

import imagebuild as ib
import listing_fixtures as F
import qxrun
from qxrun import Case, utf8_locale

FFFD = '\ufffd'
# (name bytes, extension bytes, the name as a UTF-8 locale shows it, extension shown)
NAMES = [
    (b'\x95\x5c\x8e\xa6', b'TXT', '表示', 'TXT'),            # trail byte 0x5C
    (b'\xb1\xb2\xb3', b'\x83\x66', 'ｱｲｳ', 'デ'),              # half-width kana, kanji extension
    (b'BAD\xef\x40', b'TXT', 'BAD' + FFFD, 'TXT'),           # a pair with no Unicode form
    (b'LONE\x82', b'', 'LONE' + FFFD, ''),                   # a lead byte, then blanks
    (b'HI\x80\xa0\xfd', b'', 'HI' + FFFD * 3, ''),           # bytes that are no character
    (b'AFTER', b'TXT', 'AFTER', 'TXT'),
]
LABEL = b'\x93\xfa\x96\x7b\x8c\xea DISK'  # 日本語 DISK


def to_utf8(sjis):
    """The UTF-8 bytes a UTF-8 locale is to get for the expected Shift-JIS output."""
    marks = []
    for i, (name, ext, shown, shown_ext) in enumerate(NAMES):
        field = name.ljust(8) + b' ' + ext.ljust(3)
        shown_field = shown + ' ' * (8 - len(name)) + ' ' + shown_ext + ' ' * (3 - len(ext))
        mark = b'\x01%d\x01' % i
        sjis = sjis.replace(field, mark)
        marks.append((mark.decode(), shown_field))
    text = sjis.decode('cp932')
    for mark, shown_field in marks:
        text = text.replace(mark, shown_field)
    return text.encode('utf-8')


def run_on_terminal(args, cwd, env):
    """Runs the program with a pseudo-terminal as standard output (its output not post-
    processed, so that line ends arrive as written); returns (bytes shown, status)."""
    master, slave = pty.openpty()
    settings = termios.tcgetattr(slave)
    settings[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, settings)
    full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'TZ': 'UTC'}
    full_env.update(env)
    child = subprocess.Popen([qxrun.BINARY] + args, cwd=cwd, env=full_env,
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    shown = b''
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                child.kill()
                raise AssertionError('no output within 60 s on the terminal')
            try:
                got = os.read(master, 65536)
            except OSError as e:  # EIO: every writer of the terminal has gone
                if e.errno != errno.EIO:
                    raise
                break
            if not got:
                break
            shown += got
    finally:
        os.close(master)
    child.wait(timeout=60)
    return shown, child.returncode


class LocaleOutput(Case):
    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        self.utf8 = utf8_locale()
        if self.utf8 is None:
            self.fail('no UTF-8 locale is installed (locale -a); C.UTF-8 comes with libc-bin')
        os.mkdir(self.path('disks'))
        raw = bytearray(ib.build_raw(self.path('disks', 'JP.IMG'), 3))
        entries = [ib.make_entry(LABEL[:8], LABEL[8:], attr=ib.ATTR_VOLUME)]
        entries += [ib.make_entry(name, ext) for name, ext, _, _ in NAMES]
        for index, entry in enumerate(entries):
            ib.put_root_entry(raw, 3, index, entry)
        ib.write(self.path('disks', 'JP.IMG'), raw)
        # A second image after the first: its listing is to follow whole.
        plain = ib.build_raw(self.path('disks', 'ZZ.IMG'), 3, label='PLAIN',
                             entries=[ib.File('ONE.TXT', b'one')])
        self.args = ['disks/*.*']
        self.sjis = (F.expected_listing(bytes(raw), 'disks/JP.IMG')[0]
                     + F.expected_listing(plain, 'disks/ZZ.IMG')[0])
        self.assertIn(b'\r\n', self.sjis)
        self.assertIn(b'BAD\xef\x40', self.sjis)

    def test_pipes_follow_the_locale(self):
        cases = [
            ('C', {'LC_ALL': 'C'}, self.sjis),
            ('POSIX', {'LC_ALL': 'POSIX'}, self.sjis),
            ('UTF-8 through LC_ALL', {'LC_ALL': self.utf8}, to_utf8(self.sjis)),
            ('UTF-8 through LANG', {'LC_ALL': '', 'LANG': self.utf8}, to_utf8(self.sjis)),
            ('UTF-8 through LC_CTYPE under a C LANG',
             {'LC_ALL': '', 'LANG': 'C', 'LC_CTYPE': self.utf8}, to_utf8(self.sjis)),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                self.assertRun(self.args, expected, 0, env=env)

    def test_a_file_gets_utf8_in_a_utf8_locale(self):
        target = self.path('listing.txt')
        full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'TZ': 'UTC',
                    'LC_ALL': self.utf8}
        with open(target, 'wb') as out:
            status = subprocess.run([qxrun.BINARY] + self.args, cwd=self.dir, env=full_env,
                                    stdin=subprocess.DEVNULL, stdout=out, timeout=60).returncode
        self.assertEqual(status, 0)
        with open(target, 'rb') as f:
            self.assertEqual(f.read(), to_utf8(self.sjis))

    def test_a_terminal_follows_the_locale(self):
        cases = [
            ('UTF-8', self.utf8, to_utf8(self.sjis)),
            ('C', 'C', self.sjis),
        ]
        for name, locale, expected in cases:
            with self.subTest(name):
                shown, status = run_on_terminal(self.args, self.dir, {'LC_ALL': locale})
                self.assertEqual(shown, expected)
                self.assertEqual(status, 0)


def installed(locale):
    names = subprocess.run(['locale', '-a'], capture_output=True, text=True).stdout.split()
    return locale.lower().replace('-', '') in (n.lower().replace('-', '') for n in names)


class HostPathBytes(Case):
    """In en_US.UTF-8, a host name that Shift-JIS has no form for (é, WAVE DASH, which CP932
    would fold into the fullwidth tilde, bytes of no character) names the host file or folder
    it is, byte for byte, and shows as the host shows it; Japanese converts as before."""

    LOCALE = 'en_US.UTF-8'

    def setUp(self):
        super().setUp()
        if not installed(self.LOCALE):
            self.skipTest('%s is not installed (package locales-all)' % self.LOCALE)
        raw = bytearray(ib.build_raw(self.path('build.bin'), 5, 'HOSTNAMES', entries=[
            ib.File('A.TXT', b'a'), ib.File('NIHON.TXT', b'nihon')]))
        ib.patch(raw, ib.entry_offset(raw, 5, 'NIHON.TXT'), b'\x93\xfa\x96\x7b    ')  # 日本.TXT
        self.raw = bytes(raw)

    def test_destinations_and_images_keep_their_bytes(self):
        env = {'LC_ALL': self.LOCALE}
        cases = [
            ('é', 'disque é.img'.encode(), 'café/'.encode()),
            ('WAVE DASH', 'wave\u301c.img'.encode(), 'to\u301c/'.encode()),
            ('bytes of no character', b'raw\xff.img', b'out\xfe\xc3/'),
            ('Japanese', '\u65e5\u672c.img'.encode(), '\u8868/'.encode()),
        ]
        for name, image, destination in cases:
            with self.subTest(name):
                here = self.path(name.replace(' ', '_')).encode()
                os.mkdir(here)
                ib.write(os.path.join(here, image), self.raw)
                out, status = qxrun.run([image, destination], cwd=here, env=env)
                self.assertEqual(status, 0, out)
                self.assertEqual(sorted(os.listdir(here)), sorted([image, destination[:-1]]))
                made = os.path.join(here, destination[:-1])
                self.assertEqual(sorted(os.listdir(made)), sorted([b'A.TXT', '\u65e5\u672c.TXT'.encode()]))
                # The image's name as the host shows it (U+FFFD for bytes of no character).
                shown = image.decode('utf-8', errors='replace').encode()
                self.assertIn(b' ' + shown + b' ', out)
                listed, status = qxrun.run([image], cwd=here, env=env)
                self.assertEqual(status, 0)
                self.assertIn(b' ' + shown + b' ', listed)
                # The folder exists now: extracted into again, it is the same folder.
                out, status = qxrun.run([image, destination, '/o'], cwd=here, env=env)
                self.assertEqual((status, sorted(os.listdir(here))), (0, sorted([image, destination[:-1]])))


if __name__ == '__main__':
    unittest.main()
