"""Standard output that cannot be written.

A write that fails (a full device) ends the run with status 7 and message (7) on standard
error, whether it fails while the run goes on or at the final flush on the way out: a listing
that was never written is never reported as done.  Standard error gets the message as standard
output would have had it (Shift-JIS in the C locale, UTF-8 in a UTF-8 locale), with CR LF.

A reader that goes away (a closed pipe, `| head -c 10`) ends the program as SIGPIPE ends any
program, also when the parent left SIGPIPE ignored, so that the write gives EPIPE instead.
"""

import os
import signal
import subprocess
import unittest

import imagebuild as ib
import qxrun
from qxrun import Case

STAMP = (1995, 3, 5, 14, 7, 8)
FILES = [ib.File('A.TXT', b'a' * 3000, STAMP), ib.File('B.TXT', b'b', STAMP)]


def environment(locale='C'):
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': locale, 'TZ': 'UTC'}
    env.update(qxrun._SANITIZER_ENV)
    return env


def checked(err):
    for mark in qxrun._SANITIZER_MARKS:
        if mark in err:
            raise AssertionError('sanitizer report:\n' + err.decode(errors='replace'))
    return err


class StdoutFailure(Case):
    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        ib.build_raw(self.path('DISK.IMG'), 5, 'OUT', entries=FILES)
        # Many names of one image: far more output than a pipe or the output buffer holds.
        os.mkdir(self.path('many'))
        for n in range(300):
            os.link(self.path('DISK.IMG'), self.path('many', 'D%03d.IMG' % n))
        self.utf8 = next((n for n in subprocess.run(['locale', '-a'], capture_output=True,
                                                     text=True).stdout.split()
                          if n in ('C.utf8', 'C.UTF-8')), None)

    def test_a_full_device_ends_with_status_7_and_message_7(self):
        sjis = qxrun.message(7)
        utf8 = '書き込みが出来ません.(7)'.encode('utf-8') + b'\r\n'
        cases = [
            # (name, arguments, locale, standard error)
            ('a listing, failing at the final flush', ['DISK'], 'C', sjis),
            ('a listing, failing while it runs', ['many/*.*'], 'C', sjis),
            ('an extraction, failing at the final flush', ['DISK', 'out/'], 'C', sjis),
            ('an extraction, failing while it runs', ['many/*.*', 'many_out/', '/o', '/q'], 'C',
             sjis),
        ]
        if self.utf8:
            cases.append(('a listing in a UTF-8 locale', ['DISK'], self.utf8, utf8))
        for name, args, locale, expected in cases:
            with self.subTest(name):
                with open('/dev/full', 'wb') as full:
                    done = subprocess.run([qxrun.BINARY] + args, cwd=self.dir, env=environment(locale),
                                          stdin=subprocess.DEVNULL, stdout=full,
                                          stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(checked(done.stderr), expected)
                self.assertEqual(done.returncode, 7)
        # The small extraction wrote its files before its output failed on the way out.
        with open(self.path('out', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), FILES[0].data)

    def test_a_closed_pipe_ends_the_program_by_sigpipe(self):
        def ignore_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        cases = [
            # (name, arguments, bytes read before the pipe is closed)
            ('while it runs', ['many/*.*'], 10),
            ('at the final flush', ['DISK'], 0),
        ]
        for name, args, read in cases:
            for ignored in (False, True):
                with self.subTest(name, sigpipe_ignored=ignored):
                    child = subprocess.Popen([qxrun.BINARY] + args, cwd=self.dir, env=environment(),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE,
                                             preexec_fn=ignore_sigpipe if ignored else None)
                    try:
                        if read:
                            self.assertEqual(len(child.stdout.read(read)), read)
                        child.stdout.close()
                        err = child.stderr.read()
                        child.wait(timeout=60)
                    finally:
                        if child.poll() is None:
                            child.kill()
                            child.wait()
                        child.stderr.close()
                    self.assertEqual(checked(err), b'')
                    self.assertEqual(child.returncode, -signal.SIGPIPE)


if __name__ == '__main__':
    unittest.main()
