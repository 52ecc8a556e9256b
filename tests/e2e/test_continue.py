"""The question before the next image after an error (extraction runs only), answered
with keys on standard input."""

import unittest

from qxrun import Case, continue_question, message


class ContinueAfterError(Case):
    def setUp(self):
        super().setUp()
        for name in ('A.QXM', 'B.QXM', 'C.QXM'):
            self.put(name)   # too short for a header: each is refused with message (2)

    def test_answers(self):
        a, b, c = (message(2, n) for n in ('A.QXM', 'B.QXM', 'C.QXM'))
        cases = [
            ('No ends with the status asked about', b'N', a + continue_question(2, 'No'), 2),
            ('lower-case n', b'n', a + continue_question(2, 'No'), 2),
            ('Enter answers No', b'\r', a + continue_question(2, 'No'), 2),
            ('Escape answers No', b'\x1b', a + continue_question(2, 'No'), 2),
            ('Yes clears the status, the next error asks again', b'Yy',
             a + continue_question(2, 'Yes') + b + continue_question(2, 'Yes') + c, 2),
            ('Yes, then No', b'YN',
             a + continue_question(2, 'Yes') + b + continue_question(2, 'No'), 2),
            ('All asks no more', b'A', a + continue_question(2, '+Yes') + b + c, 2),
            ('Ctrl-Y acts as All', b'\x19', a + continue_question(2, '+Yes') + b + c, 2),
            ('Ctrl-C', b'\x03', a + continue_question(2, None), 254),
            ('end of input acts as Ctrl-C', b'', a + continue_question(2, None), 254),
            ('end of input at the second question', b'y',
             a + continue_question(2, 'Yes') + b + continue_question(2, None), 254),
        ]
        for name, keys, expected, status in cases:
            with self.subTest(name):
                self.assertRun(['*', 'OUT\\'], expected, status, stdin=keys)

    def test_never_asked(self):
        all_refused = b''.join(message(2, n) for n in ('A.QXM', 'B.QXM', 'C.QXM'))
        cases = [
            ('listing', ['*']),
            ('listing, recursive', ['*', '/s']),
            ('extraction with /q', ['*', 'OUT\\', '/q']),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertRun(args, all_refused, 2, stdin=b'YYY')


if __name__ == '__main__':
    unittest.main()
