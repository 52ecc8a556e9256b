"""The sample image of the repository: scripts/make-sample makes exactly the committed
samples/SAMPLE.IMG, and the demo's listing of it prints what its files say."""

import os
import subprocess
import sys
import unittest

import expect
from qxrun import Case

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, 'samples', 'SAMPLE.IMG')


class Sample(Case):
    def test_make_sample_rebuilds_the_committed_image(self):
        made = self.path('SAMPLE.IMG')
        subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'make-sample'), made],
                       check=True, stdout=subprocess.DEVNULL)
        with open(made, 'rb') as f, open(SAMPLE, 'rb') as g:
            self.assertTrue(f.read() == g.read(), 'samples/SAMPLE.IMG is not what make-sample makes')

    def test_listing(self):
        head = (expect.track_map(5, 'O' * 160)
                + expect.volume('samples/SAMPLE.IMG', 'QXMCP DEMO', 0x19950305)
                + expect.heading()
                + expect.entry('README', 'TXT', 144, (1995, 3, 5, 14, 7, 8))
                + expect.entry('MEMO', 'TXT', 49, (1996, 7, 21, 9, 30, 0), 0x21)
                + expect.entry('DATA', 'BIN', 5000, (1998, 12, 31, 23, 59, 58))
                + expect.entry('GAMES', '', 0, (1995, 3, 5, 14, 0, 0), 0x10, directory=True))
        free = expect.free_space((714 - 1 - 9) * 1024)
        cases = [
            ('root', [], head + expect.count_line(4, 5193) + free),
            ('with deleted entries', ['/d'],
             head + expect.entry('?LD', 'TXT', 53, (2000, 1, 1, 0, 0, 0))
             + expect.count_line(5, 5246) + free),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                self.assertRun(['samples/SAMPLE'] + options, expected, 0, cwd=ROOT)


if __name__ == '__main__':
    unittest.main()
