"""Ctrl-C while a listing runs: the program is stopped with SIGINT while its output is held
up in a full pipe, and must end with the forced-end message and status 254 after what it had
already printed, wherever the listing was."""

import os
import select
import signal
import subprocess
import tempfile
import unittest

import imagebuild
import qxrun

INTERRUPTED = qxrun.dos('\n強制終了します\n')


class InterruptDuringListing(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        folder = os.path.join(self.work.name, 'disks')
        os.mkdir(folder)
        first = os.path.join(folder, 'D000.IMG')
        imagebuild.build_raw(first, 6, label='CTRLC')
        # Many names of one image: a listing of them all prints far more than a pipe holds.
        for n in range(1, 400):
            os.link(first, os.path.join(folder, 'D%03d.IMG' % n))

    def tearDown(self):
        self.work.cleanup()

    def test_sigint_ends_the_listing_with_status_254(self):
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
        child = subprocess.Popen([qxrun.BINARY, 'disks/'], cwd=self.work.name, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            # Nothing is read yet, so the program soon waits on its standard output. Its
            # first bytes show that it has started and installed its handler (which comes
            # before any output), however slowly a loaded machine runs it.
            ready, _, _ = select.select([child.stdout], [], [], 120)
            self.assertTrue(ready, 'the listing printed nothing')
            self.assertIsNone(child.poll(), 'the listing ended before it could be interrupted')
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=30)
        finally:
            if child.poll() is None:
                child.kill()
        self.assertEqual(child.returncode, 254, err.decode(errors='replace'))
        self.assertTrue(out.endswith(INTERRUPTED), out[-200:])
        # It stopped part way: not every image was listed.
        self.assertLess(out.count(b'[TRACK MAP]'), 400)
        self.assertGreater(out.count(b'[TRACK MAP]'), 0)


if __name__ == '__main__':
    unittest.main()
