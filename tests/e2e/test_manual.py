"""The manual page: mandoc finds nothing to complain about, and it tells every option letter
that the parser takes or the usage text shows, the command letters, the image sizes, every
exit status of the README, the environment and the option file, in their own sections. The
Japanese README keeps in step with the English one: the same options, statuses and commands."""

import os
import re
import shutil
import subprocess
import unittest

import imagebuild as ib
from qxrun import Case, run

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
PAGE = os.path.join(ROOT, 'man', 'qxmcp.1')


def read(*names):
    with open(os.path.join(ROOT, *names), encoding='utf-8') as f:
        return f.read()


def function_body(source, signature):
    """The text of a C++ function from its signature to the closing brace in column 0."""
    start = source.index(signature)
    return source[start:source.index('\n}\n', start)]


def parser_letters():
    """The letters the option parser acts on: those of its switch (the separators and blanks
    it skips left out) and the rows of its letter tables."""
    source = read('driver', 'options.cpp')
    body = function_body(source, 'void ScanOptionGroup(')
    switch = set(re.findall(r"case '([^'\\])':", body)) - {' ', '-', '/'}
    rows = set(re.findall(r"\{'([A-Z])', (?:&OptionRecord::|OverwriteMode::)", source))
    return sorted(switch | rows)


def command_letters():
    body = function_body(read('driver', 'options.cpp'), 'void ApplyCommandLetter(')
    return sorted(set(re.findall(r"case '([A-Z])':", body)))


def usage_letters(usage):
    return sorted(set(re.findall(r'/([a-z!])', usage)))


def readme_statuses():
    section = read('README.md').split('### Exit status', 1)[1].split('\n#', 1)[0]
    return re.findall(r'^\| (\d+) \|', section, re.M)


def table_keys(text):
    """The first cells of every table row that starts with a code span or a number."""
    return re.findall(r'^\| (`[^`]+`|\d+) \|', text, re.M)


def code_spans(text):
    return set(re.findall(r'`([^`\n]+)`', text))


def rendered_sections():
    """The page as mandoc shows it, split into its sections by heading."""
    shown = subprocess.run(['mandoc', '-T', 'utf8', '-O', 'width=200', PAGE],
                           capture_output=True, check=True).stdout.decode('utf-8')
    shown = re.sub('.\b', '', shown)  # bold and underline are made by overstriking
    sections = {}
    heading = None
    for text in shown.splitlines():
        if re.fullmatch(r'[A-Z][A-Z ]+', text):
            heading = text
            sections[heading] = ''
        elif heading:
            sections[heading] += text + '\n'
    return sections


class ManualPage(Case):
    def setUp(self):
        super().setUp()
        if shutil.which('mandoc') is None:
            self.fail('mandoc is not installed (scripts/test installs it)')

    def test_mandoc_finds_nothing(self):
        done = subprocess.run(['mandoc', '-T', 'lint', '-W', 'all', PAGE], capture_output=True)
        self.assertEqual(done.stdout.decode() + done.stderr.decode(), '')
        self.assertEqual(done.returncode, 0)

    def test_the_page_tells_what_the_program_takes(self):
        usage, status = run([])
        self.assertEqual(status, 255)
        usage = usage.decode('cp932')
        sections = rendered_sections()
        letters = sorted(set(l.lower() for l in parser_letters()) | set(usage_letters(usage)))
        self.assertGreaterEqual(len(letters), 20, letters)  # the extraction found them
        self.assertEqual(command_letters(), ['E', 'L', 'V', 'X'])
        checks = [('option /' + l, 'OPTIONS', r'(?<![\w/])/%s' % re.escape(l)) for l in letters]
        checks += [('command ' + l, 'COMMANDS', r'^ +%s +\S' % l) for l in command_letters()]
        checks += [('size %d' % g.raw_size, 'IMAGE FORMS', r'\b%d\b' % g.raw_size)
                   for g in ib.GEOMETRIES.values()]
        checks += [('status ' + s, 'EXIT STATUS', r'^ +%s +\S' % s) for s in readme_statuses()]
        checks += [(name, 'ENVIRONMENT', r'\b%s\b' % name) for name in
                   ('QXMCP', 'QXMCP_DRIVE_A', 'QXMCP_DRIVE_Y', 'QXMCP_DOS_MEMORY', 'LC_ALL',
                    'LANG')]
        checks += [('option file', 'FILES', r'qxmcp\.opt'),
                   ('drive Z:', 'DRIVES AND PATHS', r'Z:/'),
                   ('UTF-8 output', 'OUTPUT', r'U\+FFFD')]
        checks += [(page, 'SEE ALSO', re.escape(page)) for page in
                   ('mtools(1)', 'mdir(1)', 'mcopy(1)', 'mkfs.fat(8)', 'fsck.fat(8)', 'iconv(1)')]
        self.assertEqual(len(readme_statuses()), 13)
        for name, section, pattern in checks:
            with self.subTest(name):
                self.assertIn(section, sections)
                self.assertRegex(sections[section], re.compile(pattern, re.M))


class Readmes(unittest.TestCase):
    def test_the_japanese_readme_keeps_in_step(self):
        english, japanese = read('README.md'), read('README.ja.md')
        self.assertIn('(README.ja.md)', english.split('\n\n', 2)[1], 'linked from the top')
        # The Japanese README leaves out what works now and the performance figures.
        kept = '\n'.join(part for part in english.split('\n## ')
                         if not part.startswith(('What works now', 'Performance')))
        self.assertEqual(table_keys(japanese), table_keys(kept))
        # Every command and name shown in code in the English text is shown in the Japanese.
        self.assertEqual(sorted(code_spans(kept) - code_spans(japanese)), [])

if __name__ == '__main__':
    unittest.main()
