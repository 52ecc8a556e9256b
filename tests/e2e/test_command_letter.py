"""A one-letter command (L, V, E, X) in front of the image name, taken only when nothing
matches the letter as an image name.  Whether the run lists or extracts shows in the
continue question, which only an extraction asks."""

import unittest

from qxrun import Case, continue_question, message


class CommandLetter(Case):
    def setUp(self):
        super().setUp()
        self.put('A.QXM')
        self.put('B.QXM')

    def test_letters(self):
        a, b = message(2, 'A.QXM'), message(2, 'B.QXM')
        listed = (a + b, 2)
        extracted = (a + continue_question(2, 'No'), 2)
        cases = [
            ('L lists', ['L', '*'], listed),
            ('l lists', ['l', '*'], listed),
            ('V lists', ['V', '*'], listed),
            ('L drops a destination', ['L', '*', 'OUT\\'], listed),
            ('E extracts', ['E', '*'], extracted),
            ('X extracts', ['x', '*'], extracted),
            ('E with a destination', ['E', '*', 'OUT\\'], extracted),
            ('E with a file specification', ['E', 'A.QXM', 'B'], (a, 2)),
            ('unknown letter: empty image argument', ['Q', '*'], (message(1), 1)),
            ('letter without a second argument', ['L'], (message(1), 1)),
            ('two letters are a name', ['LL', '*'], (message(1), 1)),
        ]
        for name, args, (expected, status) in cases:
            with self.subTest(name):
                self.assertRun(args, expected, status, stdin=b'N')

    def test_a_matching_file_is_an_image_not_a_command(self):
        self.put('L.IMG')
        # L.IMG is the image; "*" is a file specification, so this is an extraction.
        self.assertRun(['L', '*'], message(2, 'L.IMG'), 2, stdin=b'N')


if __name__ == '__main__':
    unittest.main()
