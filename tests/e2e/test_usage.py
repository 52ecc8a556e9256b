"""The usage text: no image argument, or an unrecognised option letter; and the long options
of the command line: --help (the usage text and a section for this host, status 0), --version
(the version and the licence, status 0), --long-names, and any other word of "--" and a letter
(the usage text, status 255, nothing read or written), which is never a group of option
letters. A word that starts with "/" and names a host path is still options, with a hint on
standard error."""

import os
import unittest

from qxrun import Case, USAGE, line, message, run_full

VERSION = line('qxmcp 3.20') + line("Licence: MIT License; with zlib (Zlib) and OpenSSL's libcrypto (Apache-2.0) built in (the copyright file in share/doc/qxmcp/ of the installed program)")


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
    def test_help_adds_a_section_for_this_host(self):
        out, status = self.run_qx(['--help'])
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(USAGE), 'the usage text as it is, first')
        host = out[len(USAGE):].decode()
        self.assertTrue(host.startswith('\r\n  On this host:\r\n'), host)
        self.assertTrue(host.endswith('man qxmcp\r\n'), host)
        for needed in ('1261568', '2949120', 'D88', 'TeleDisk', 'HFE', 'FDI', 'DCP/DCU', 'DIP', 'FDD', 'Z:/srv/out/', 'starts with / is a group of options',
                       'destination ends in /', "'*.TXT'", "tr -d '\\r'",
                       '--help ', '--version ', '--catalog IMAGE...', '--long-names '):
            self.assertIn(needed, host)
        self.assertTrue(all(len(l) <= 80 for l in host.split('\r\n')), 'lines fit a terminal')

    def test_a_host_path_read_as_options_is_pointed_out(self):
        self.put('DISK.IMG', b'no image at all')
        existing = self.dir  # /tmp/...: starts with a slash and names a directory
        for word, hint in ((existing, True), (existing + 'zz', False)):
            with self.subTest(word=word):
                out, status, err = run_full(['DISK', word], cwd=self.dir)
                plain_out, plain_status, _ = run_full(['DISK', word + 'zz'], cwd=self.dir)
                self.assertEqual((out, status), (plain_out, plain_status), 'still read as options')
                expected = ('qxmcp: %s is read as options; a host path is written Z:%s\n' % (word, word)).encode()
                self.assertEqual(err, expected if hint else b'')

    def test_long_options(self):
        self.put('DISK.IMG', b'no image at all')  # read as an image, it would give message (2)
        cases = [
            # (name, arguments, standard output, status)
            ('--help behind an image and a destination', ['DISK', 'out/', '--help'],
             run_full(['--help'])[0], 0),
            ('--version', ['--version'], VERSION, 0),
            ('--version behind an image', ['DISK', '--version'], VERSION, 0),
            ('--long-names alone: no image', ['--long-names'], USAGE, 255),
            ('--long-names is no option group', ['DISK', '--long-names'], message(2, 'DISK.IMG'), 2),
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
