"""The usage text: no image argument, or an unrecognised option letter."""

import unittest

from qxrun import Case, USAGE, message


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


if __name__ == '__main__':
    unittest.main()
