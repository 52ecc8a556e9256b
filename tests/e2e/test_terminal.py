"""The program on a real pseudo-terminal.

Names: text that comes from an image or a host name (file names, the label, directory paths
in headings, the image path in the volume line and in messages (2) and (5)) shows every byte
below 0x20 and 0x7F as "?" on a terminal, carriage return, line feed and backspace included,
so that a crafted image cannot move the cursor, fake a listing line or rub out text.  Each
image is made twice: once with control bytes in its names ("evil") and once with each of
those bytes replaced by "?" ("tame"), under the same relative path.  The evil one on a
terminal must show exactly what the tame one prints into a pipe; into a pipe the evil one
prints its names' bytes unchanged.

Settings: the terminal's settings are exactly those it had before after every way of ending,
and a Ctrl-C typed while the output runs is a signal, not a key: key mode is taken only while
a question waits.  A run in the background of a
job-control shell stops at its question as a read from the terminal stops a program
(SIGTTIN), stops again when continued in the background, and asks once it is brought to the
front, starting key mode from the settings the terminal has then.
"""

import fcntl
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

import imagebuild as ib
import qxrun
from qxrun import Case, message, utf8_locale

GUARD = 60  # seconds: a hang guard, never a pass condition
MEDIA = 5
STAMP = (1995, 3, 5, 14, 7, 8)
HERE = os.path.dirname(os.path.abspath(__file__))
OVERWRITE_QUESTION = qxrun.dos('書き換えてもいいですか [Yes/No/Update/Rename/All(update)] ')


def tame(data):
    """The bytes with every control byte (below 0x20, and 0x7F) replaced by '?'."""
    return bytes(b'?'[0] if b < 0x20 or b == 0x7F else b for b in data)


def environment(locale='C'):
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': locale, 'TZ': 'UTC'}
    env.update(qxrun._SANITIZER_ENV)
    return env


def key_mode(settings):
    """Key mode: no line editing and no signal keys (a line editor keeps the signal keys)."""
    return not settings[3] & termios.ICANON and not settings[3] & termios.ISIG


class Terminal:
    """A pseudo-terminal whose slave side the test holds open, so that its settings can be read
    after the program has ended.  Output is not post-processed: the master reads the bytes
    exactly as written."""

    def __init__(self, test):
        self.master, self.slave = pty.openpty()
        settings = termios.tcgetattr(self.slave)
        settings[1] &= ~termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.before = termios.tcgetattr(self.slave)
        self.shown = b''
        self.child = None
        test.addCleanup(self.close)

    def start(self, args, cwd, locale='C', stdin=None, core=True):
        """Starts the program as the session leader of the terminal, which is its standard
        output and (unless stdin is given) its standard input."""
        def take_terminal():
            fcntl.ioctl(1, termios.TIOCSCTTY, 0)
            if not core:
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        self.child = subprocess.Popen(
            [qxrun.BINARY] + args, cwd=cwd, env=environment(locale),
            stdin=self.slave if stdin is None else stdin, stdout=self.slave,
            stderr=subprocess.PIPE, start_new_session=True, preexec_fn=take_terminal)
        return self

    def settings(self):
        return termios.tcgetattr(self.slave)

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            self.shown += os.read(self.master, 65536)
        return bool(ready)

    def read_until(self, marker):
        deadline = time.monotonic() + GUARD
        while marker not in self.shown:
            if not self.read_some(max(0, deadline - time.monotonic())):
                raise AssertionError('%r not shown within %d s; shown: %r'
                                     % (marker, GUARD, self.shown[-300:]))

    def wait_for_key_mode(self):
        deadline = time.monotonic() + GUARD
        while not key_mode(self.settings()):
            if time.monotonic() > deadline:
                raise AssertionError('no key mode within %d s' % GUARD)
            self.read_some(0.005)

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Reads until the program has ended and all it wrote is read; its status (negative:
        the signal that ended it) and standard error."""
        deadline = time.monotonic() + GUARD
        while self.child.poll() is None:
            if time.monotonic() > deadline:
                self.child.kill()
                raise AssertionError('the program did not end within %d s' % GUARD)
            self.read_some(0.01)
        while self.read_some(0):
            pass
        err = self.child.stderr.read()
        self.child.stderr.close()
        for mark in qxrun._SANITIZER_MARKS:
            if mark in err:
                raise AssertionError('sanitizer report:\n' + err.decode(errors='replace'))
        return self.child.returncode, err

    def close(self):
        if self.child is not None and self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        os.close(self.master)
        os.close(self.slave)


def piped(args, cwd, locale='C'):
    out, status, _ = qxrun.run_full(args, cwd=cwd, env={'LC_ALL': locale})
    return out, status


class Names(Case):
    """Names from the image and from the host, evil and tame, on a terminal and in a pipe."""

    # (name, extension) bytes of the entries put into the root directory.
    IMAGE_NAMES = [
        (b'EVIL\rGOD', b'TXT'),       # a carriage return: GOD would overwrite EVIL
        (b'A\nB', b'TXT'),            # a line feed: a fake listing line
        (b'XY\b\b\bZ', b'\x1b[2'),    # backspaces rub out; an escape sequence clears
        (b'DEL\x7f+', b''),          # DEL is a name byte DOS takes: '+' makes both twins refused
        (b'\x82\rX', b'\x01'),        # a lead byte before a control byte, and a control alone
    ]
    SUB = b'S\x1b[7mB'                 # a subdirectory: its name goes into the heading too
    LABEL = b'LB\x07L\x08\x1b'         # the label entry's first bytes

    def build_image(self, path, clean):
        fix = tame if clean else (lambda b: b)
        raw = bytearray(ib.build_raw(path, MEDIA, 'LABEL', entries=[
            ib.File('A.TXT', b'a', STAMP), ib.Dir('SUB', STAMP), ib.File('SUB/IN.TXT', b'in', STAMP)]))
        label = ib.entry_offset(raw, MEDIA, 'LABEL')
        raw[label:label + len(self.LABEL)] = fix(self.LABEL)
        sub = ib.entry_offset(raw, MEDIA, 'SUB')
        raw[sub:sub + 8] = fix(self.SUB).ljust(8)
        first_free = next(i for i in range(224) if raw[ib.GEOMETRIES[MEDIA].root_offset + 32 * i] == 0)
        for index, (name, ext) in enumerate(self.IMAGE_NAMES):
            ib.put_root_entry(raw, MEDIA, first_free + index, ib.make_entry(fix(name), fix(ext)))
        # The subdirectory goes last, so that an extraction shows every name before the
        # subdirectory's name is refused (message (3), which ends the run).
        last = ib.GEOMETRIES[MEDIA].root_offset + 32 * (first_free + len(self.IMAGE_NAMES) - 1)
        raw[sub:sub + 32], raw[last:last + 32] = raw[last:last + 32], raw[sub:sub + 32]
        ib.write(path, raw)
        return bytes(raw)

    def fields(self):
        """(evil, tame) byte pairs of every name field as the listing shows it."""
        pairs = [(n.ljust(8) + b' ' + e.ljust(3), tame(n.ljust(8) + b' ' + e.ljust(3)))
                 for n, e in self.IMAGE_NAMES]
        pairs.append((self.SUB.ljust(8) + b' ', tame(self.SUB.ljust(8) + b' ')))
        pairs.append(((b'\\' + self.SUB + b'\\'), tame(b'\\' + self.SUB + b'\\')))
        pairs.append((self.LABEL, tame(self.LABEL)))
        return pairs

    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        self.locales = ['C'] + [l for l in [utf8_locale()] if l]
        for side in ('evil', 'tame'):
            os.mkdir(self.path(side))
            self.build_image(self.path(side, 'DISK.IMG'), side == 'tame')

    def on_terminal(self, args, cwd, locale):
        terminal = Terminal(self).start(args, cwd, locale, stdin=subprocess.DEVNULL)
        status, _ = terminal.finish()
        return terminal.shown, status

    def test_image_names_show_as_question_marks_on_a_terminal(self):
        for args in (['DISK', '/s'], ['DISK', 'out/', '/q']):
            for locale in self.locales:
                with self.subTest(args=args, locale=locale):
                    expected, status = piped(args, self.path('tame'), locale)
                    shown, shown_status = self.on_terminal(args, self.path('evil'), locale)
                    self.assertEqual(shown, expected)
                    self.assertEqual(shown_status, status)
        # The fixture shows what it is meant to: every name field, the label and the heading.
        listing, status = piped(['DISK', '/s'], self.path('tame'))
        self.assertEqual(status, 0)
        for _, shown in self.fields():
            self.assertIn(shown, listing)

    def test_a_pipe_gets_the_names_bytes_unchanged(self):
        listing, status = piped(['DISK', '/s'], self.path('tame'))
        for evil, shown in self.fields():
            listing = listing.replace(shown, evil)
        self.assertEqual(piped(['DISK', '/s'], self.path('evil')), (listing, status))
        self.assertIn(b'A\nB      TXT', listing)  # no CR is put before a name's line feed

    def test_host_names_show_as_question_marks_on_a_terminal(self):
        # A file that is no image (message (2)), an image, and an image whose FAT is bad
        # (message (5), which ends the run), in that order of their names.
        names = [b'a\x08\n.img', b'b\x1b[31m\r.img', b'c\x07.img']
        sound = ib.build_raw(self.path('build.bin'), MEDIA, 'HOST', entries=[
            ib.Dir('SUB', STAMP), ib.File('SUB/A.TXT', b'a', STAMP)])
        broken = bytearray(sound)
        sub = ib.entry_offset(broken, MEDIA, 'SUB')
        ib.set_first_cluster(broken, sub, ib.GEOMETRIES[MEDIA].last_cluster + 1)
        for side in ('hevil', 'htame'):
            fix = tame if side == 'htame' else (lambda b: b)
            os.makedirs(os.path.join(self.dir.encode(), side.encode(), b'disks'))
            for name, data in zip(names, (b'no image', sound, bytes(broken))):
                with open(os.path.join(self.dir.encode(), side.encode(), b'disks', fix(name)), 'wb') as f:
                    f.write(data)
        args = ['disks/*.img', '/s']
        for locale in self.locales:
            with self.subTest(locale=locale):
                expected, status = piped(args, self.path('htame'), locale)
                self.assertEqual(status, 5)
                shown, shown_status = self.on_terminal(args, self.path('hevil'), locale)
                self.assertEqual(shown, expected)
                self.assertEqual(shown_status, 5)
        expected, _ = piped(args, self.path('htame'))
        self.assertIn(message(2, b'disks/' + tame(names[0])), expected)
        self.assertIn(message(5, b'disks/' + tame(names[2])), expected)
        evil, _ = piped(args, self.path('hevil'))
        for name in names:
            expected = expected.replace(tame(name), name)
        self.assertEqual(evil, expected)


class Settings(Case):
    """The terminal's settings after every way of ending."""

    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        sound = ib.build_raw(self.path('DISK.IMG'), MEDIA, 'KEYS', entries=[
            ib.File('A.TXT', b'a', STAMP), ib.Dir('SUB', STAMP), ib.File('SUB/B.TXT', b'b', STAMP)])
        os.mkdir(self.path('out'))
        with open(self.path('out', 'A.TXT'), 'wb') as f:
            f.write(b'old')  # the extraction asks before it overwrites this
        # Many names of one image: their listing is far more than a terminal's buffer holds.
        os.mkdir(self.path('many'))
        for n in range(300):
            os.link(self.path('DISK.IMG'), self.path('many', 'D%03d.IMG' % n))
        # An image whose subdirectory starts above the last cluster: message (5).
        raw = bytearray(sound)
        sub = ib.entry_offset(raw, MEDIA, 'SUB')
        ib.set_first_cluster(raw, sub, ib.GEOMETRIES[MEDIA].last_cluster + 1)
        os.mkdir(self.path('bad'))
        ib.write(self.path('bad', 'DISK.IMG'), raw)
        os.mkdir(self.path('bad', 'out'))
        with open(self.path('bad', 'out', 'A.TXT'), 'wb') as f:
            f.write(b'old')

    def test_settings_are_restored_after_every_end(self):
        def at_question(then):
            def act(terminal):
                terminal.read_until(OVERWRITE_QUESTION)
                terminal.wait_for_key_mode()
                then(terminal)
            return act

        def key(data):
            return at_question(lambda t: t.type(data))

        def kill(sig):
            return at_question(lambda t: t.child.send_signal(sig))

        def ctrl_c_while_printing(terminal):
            # The test reads nothing yet, so the program soon waits on the full terminal.
            terminal.read_some(GUARD)
            terminal.type(b'\x03')

        interrupted = qxrun.INTERRUPTED
        cases = [
            # (name, arguments, working directory, standard input, action, status, shown at the end)
            ('a normal end of a listing', ['DISK', '/s'], '.', None, None, 0, None),
            ('a normal end after a question', ['DISK', 'out/'], '.', None, key(b'y'), 0, None),
            ('Ctrl-C at a question', ['DISK', 'out/'], '.', None, key(b'\x03'), 254, interrupted),
            ('the end of input at a question', ['DISK', 'out/'], '.', subprocess.DEVNULL, None, 254,
             interrupted),
            ('Ctrl-C during a listing', ['many/*.*'], '.', None, ctrl_c_while_printing, 254,
             interrupted),
            ('Ctrl-C during an extraction', ['many/*.*', 'many_out/', '/o', '/q'], '.', None,
             ctrl_c_while_printing, 254, interrupted),
            ('SIGTERM at a question', ['DISK', 'out/'], '.', None, kill(signal.SIGTERM),
             -signal.SIGTERM, None),
            ('SIGHUP at a question', ['DISK', 'out/'], '.', None, kill(signal.SIGHUP),
             -signal.SIGHUP, None),
            ('SIGQUIT at a question', ['DISK', 'out/'], '.', None, kill(signal.SIGQUIT),
             -signal.SIGQUIT, None),
            ('SIGINT at a question', ['DISK', 'out/'], '.', None, kill(signal.SIGINT), 254,
             interrupted),
            ('a fatal error after a question', ['DISK', 'out/'], 'bad', None, key(b'y'), 5,
             message(5, 'DISK.IMG')),
        ]
        for name, args, cwd, stdin, action, status, ending in cases:
            with self.subTest(name):
                terminal = Terminal(self).start(args, self.path(cwd), stdin=stdin, core=False)
                if action is not None:
                    action(terminal)
                got, err = terminal.finish()
                self.assertEqual(got, status, err.decode(errors='replace'))
                self.assertEqual(terminal.settings(), terminal.before)
                if ending is not None:
                    # A typed Ctrl-C is echoed by the terminal itself as "^C", which on a busy
                    # machine can reach the screen after the program's last bytes.
                    shown = terminal.shown.replace(b'^C', b'')
                    self.assertTrue(shown.endswith(ending), terminal.shown[-200:])


class Background(Case):
    """A run in the background of a job-control shell that reaches a question."""

    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        ib.build_raw(self.path('DISK.IMG'), MEDIA, 'JOBS', entries=[ib.File('A.TXT', b'a', STAMP)])
        os.mkdir(self.path('out'))
        with open(self.path('out', 'A.TXT'), 'wb') as f:
            f.write(b'old')

    def run_job(self, shell_args, answer):
        """Runs the program as a background job of jobshell.py; returns the shell's reports,
        the terminal and what the shell's line editor settings were."""
        terminal = Terminal(self)
        env = environment()
        shell = subprocess.Popen(
            [sys.executable, os.path.join(HERE, 'jobshell.py')] + shell_args
            + [qxrun.BINARY, 'DISK', 'out/'], cwd=self.dir, env=env, stdin=terminal.slave,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        terminal.child = shell
        reports = b''
        answered = False
        deadline = time.monotonic() + 2 * GUARD
        while not (reports.endswith(b'\n') and reports.split(b'\n')[-2].split()[0] in (b'exit', b'signal')):
            if time.monotonic() > deadline:
                raise AssertionError('the job did not end; reports: %r' % reports)
            ready, _, _ = select.select([terminal.master, shell.stdout], [], [], 0.01)
            if terminal.master in ready:
                terminal.shown += os.read(terminal.master, 65536)
            if shell.stdout in ready:
                got = os.read(shell.stdout.fileno(), 4096)
                if not got:
                    break
                reports += got
            if (answer and not answered and OVERWRITE_QUESTION in terminal.shown
                    and key_mode(terminal.settings())):
                terminal.type(answer)
                answered = True
        status, err = terminal.finish()
        self.assertEqual(status, 0, err.decode(errors='replace'))
        return reports.decode().splitlines(), terminal

    def test_a_question_in_the_background_stops_the_job_until_it_is_in_front(self):
        reports, terminal = self.run_job([], b'y')
        ttin = signal.SIGTTIN.value
        self.assertEqual(reports, ['stopped %d untouched' % ttin,   # at the question
                                   'stopped %d untouched' % ttin,   # continued in the background
                                   'exit 0'])                       # asked in front, answered
        # Key mode came from the settings given back to the job, and they are there again.
        self.assertEqual(terminal.settings(), terminal.before)
        with open(self.path('out', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'a')

    def test_sigttin_ignored_acts_as_the_end_of_input(self):
        # A read from the background would fail; the question ends the run as at the end of input.
        reports, terminal = self.run_job(['--ignore-sigttin'], None)
        self.assertEqual(reports, ['exit 254'])
        self.assertFalse(key_mode(terminal.settings()))
        self.assertTrue(terminal.shown.endswith(qxrun.INTERRUPTED), terminal.shown[-200:])
        with open(self.path('out', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'old')


if __name__ == '__main__':
    unittest.main()
