"""The bytes a listing is expected to print, built from its fixed formats: the track map, the
volume lines, directory headings, entry lines, count lines, the grand total and the free
space.  Each takes plain values, so that a test states its image's contents once."""

from qxrun import dos

MEDIA_NAMES = {1: 'HD 8sector', 2: 'HD 15sector', 3: 'HD 1.44M', 4: 'DD 640K', 5: 'DD 720K',
               6: 'D 320K', 7: 'D 360K', 0x0C: 'DD 640K'}


def track_map(media, marks):
    """marks: a text of 'O' and '.' with one mark per track of the media."""
    out = dos('\n[TRACK MAP]  (2%s format)' % MEDIA_NAMES[media])
    for row in (0, 40, 80, 120):
        out += dos('\n%3d:' % row) + marks[row:row + 40].encode()
    return out + b'\r\n'


def all_stored(tracks):
    return 'O' * tracks


def volume(path, label=None, serial=None):
    """The volume label line (label: the 11 bytes as stored, or None) and the serial line."""
    if isinstance(path, str):
        path = path.encode('cp932')
    text = ' ' + label.ljust(11) if label is not None else 'ありません.'
    out = dos('\n ドライブ ') + path + dos(' のボリュームラベルは%s\n' % text)
    if serial is not None:
        out += dos(' ボリュームシリアル番号は %04X-%04X\n' % (serial >> 16, serial & 0xFFFF))
    return out


def heading(path='', recursive=False):
    return dos(('\n' if recursive else ' ') + 'ディレクトリは \\%s\n\n' % path)


def attribute_letters(attrs):
    return ' '.join(letter if attrs & bit else '_'
                    for letter, bit in (('R', 1), ('H', 2), ('S', 4), ('A', 0x20)))


def entry(name, ext='', size=0, stamp=(1995, 3, 5, 14, 7, 8), attrs=0x20, directory=False):
    """One entry line; a directory shows <DIR> in place of its size."""
    y, mo, d, h, mi, s = stamp
    text = '%-8s %-3s ' % (name, ext)
    text += '<DIR>     ' if directory else '%9u ' % size
    text += '%02u-%02u-%02u   %2u:%02u:%02u   %s \n' % (y % 100, mo, d, h, mi, s,
                                                       attribute_letters(attrs))
    return dos(text)


def count_line(count, total):
    return dos('%9u 個      %10u バイトのファイルがあります.\n' % (count, total))


def grand_total(count, total):
    return dos('\nファイルリスト総数:\n') + count_line(count, total)


def free_space(total):
    return dos(' ' * 18 + '%10u バイトが使用可能です.\n' % total)
