"""The usage text: no image argument, or an unrecognised option letter; and the long options
of the command line: --help (the usage text, status 0), --version (one line, status 0), and any
other word of "--" and a letter (the usage text, status 255, nothing read or written), which is
never a group of option letters."""

import os
import unittest

from qxrun import Case, USAGE, line, message


class UsageText(Case):
    def test_usage_text_and_status_255(self):
        cases = [
            ('no arguments', []),
            ('unknown letter x (a command letter, not an option)', ['/x']),
            ('question mark', ['/?']),
            ('hyphen group without image', ['-s']),
            ('lone slash: empty group', ['/']),
            ('lone hyphen: empty group', ['-']),
            ('only option groups', ['/s', '-d', '/u/z']),
            ('unknown letter after an image argument', ['DISK', '/x']),
            ('unknown letter before an image argument', ['/ux', 'DISK']),
            ('unknown letter behind a known one in a hyphen group', ['DISK', '-sx']),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertRun(args, USAGE, 255)

    def test_positional_arguments_reach_the_image_search(self):
        # A hyphen word with a full stop is an argument, not a group; nothing is named by it.
        cases = [
            ('hyphen with a full stop', ['-s.x']),
            ('plain name', ['NOSUCH']),
            ('known letters around a name', ['/s', 'NOSUCH', '-d-']),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertRun(args, message(1), 1)



class LongOptions(Case):
    def test_long_options(self):
        self.put('DISK.IMG', b'no image at all')  # read as an image, it would give message (2)
        cases = [
            # (name, arguments, standard output, status)
            ('--help alone', ['--help'], USAGE, 0),
            ('--help behind an image and a destination', ['DISK', 'out/', '--help'], USAGE, 0),
            ('--version', ['--version'], line('qxmcp 3.20'), 0),
            ('--version behind an image', ['DISK', '--version'], line('qxmcp 3.20'), 0),
            ('--overwrite: not the letters o, v, e, r, w, i, t', ['DISK', 'out/', '--overwrite'],
             USAGE, 255),
            ('--quiet', ['DISK', 'out/', '--quiet'], USAGE, 255),
            ('--HELP: long options are written in small letters', ['--HELP'], USAGE, 255),
            ('--help=x', ['--help=x'], USAGE, 255),
            ('a long option before the image', ['--s', 'DISK', 'out/'], USAGE, 255),
            ('the first long option decides', ['DISK', '--bogus', '--help'], USAGE, 255),
            ('"--" alone stays an empty group', ['DISK', '--'], message(2, 'DISK.IMG'), 2),
            ('"---" stays an empty group', ['DISK', '---'], message(2, 'DISK.IMG'), 2),
            ('"--1": a group with an unknown letter', ['DISK', '--1'], USAGE, 255),
            ('"-s" stays a group', ['NOSUCH', '-s'], message(1), 1),
        ]
        for name, args, out, status in cases:
            with self.subTest(name):
                self.assertRun(args, out, status)
                self.assertFalse(os.path.exists(self.path('out')), 'nothing is written')


if __name__ == '__main__':
    unittest.main()
