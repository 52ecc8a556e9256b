"""The tests' own writers of TeleDisk and CopyQM files: TeleDisk's checks and records (so that
damaged and hostile files can be made field by field), its advanced compression (LZSS with an
adaptive Huffman code, written here from the format's description), and CopyQM's header, run
lengths and check.  The independent readers of these files are dsktrans (libdsk-utils) and
MAME's floptool: `oracle_raw` asks either for the raw image."""

import os
import subprocess
import tempfile

import formbuild as fb

# ---- TeleDisk ------------------------------------------------------------------------------

def tele_crc(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0xA097) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def tele_header(signature=b'TD', sequence=0, version=21, density=2, stepping=0, sides=2):
    head = signature + bytes([sequence, 0xC6, version, density, 4, stepping, 0, sides])
    return head + tele_crc(head).to_bytes(2, 'little')


def tele_comment(text, date=(126, 0, 1, 12, 0, 0)):
    rest = len(text).to_bytes(2, 'little') + bytes(date) + text
    return tele_crc(rest).to_bytes(2, 'little') + rest


def tele_track(count, cylinder, head):
    head3 = bytes([count, cylinder, head])
    return head3 + bytes([tele_crc(head3) & 0xFF])


def tele_sector(c, h, r, n, data, flags=0, method=0, crc=None, block=None):
    """A sector's header and data block: `data` stored by `method` (0 plain, 1 one repeated pair,
    2 a repeated pattern of the whole sector when it is one, else one literal fragment), or
    `block` (method and payload) as given; no block when the flags say so."""
    check = tele_crc(data) & 0xFF if crc is None else crc
    head = bytes([c, h, r, n, flags, check])
    if flags & 0x30 or n >= 8:
        return head
    if block is None:
        if method == 0:
            block = b'\0' + data
        elif method == 1:
            block = b'\1' + (len(data) // 2).to_bytes(2, 'little') + data[:2]
        elif data == data[:2] * (len(data) // 2):
            pairs = len(data) // 2
            block = b'\2' + b''.join(bytes([1, min(255, pairs - k)]) + data[:2] for k in range(0, pairs, 255))
        else:
            block = b'\2' + b''.join(bytes([0, len(data[i:i + 255])]) + data[i:i + 255]
                                     for i in range(0, len(data), 255))
    return head + len(block).to_bytes(2, 'little') + block


def tele_of_raw(raw, cylinders, heads, sectors, size, method=0, comment=None, header=None, stored=None,
                density=2):
    """A plain TeleDisk file of a raw image in cylinder, head order, every sector by `method`;
    of the tracks `stored` alone when given (logical track numbers)."""
    n = size.bit_length() - 8
    out = bytearray(header or tele_header(density=density, stepping=0x80 if comment is not None else 0, sides=heads))
    if comment is not None:
        out += tele_comment(comment)
    track_bytes = sectors * size
    for t in range(cylinders * heads):
        if stored is not None and t not in stored:
            continue
        c, h = divmod(t, heads)
        out += tele_track(sectors, c, h)
        for r in range(1, sectors + 1):
            at = t * track_bytes + (r - 1) * size
            out += tele_sector(c, h, r, n, raw[at:at + size], method=method)
    return bytes(out + b'\xFF\xFF\x34')


# ---- Advanced compression ------------------------------------------------------------------

RING = 4096
LONGEST = 60
SYMBOLS = 256 + LONGEST - 3 + 1  # literals, then copies of 3 .. 60 bytes
NODES = 2 * SYMBOLS - 1
ROOT = NODES - 1


class _Tree:
    """The adaptive Huffman tree that the expander keeps, kept the same way."""

    def __init__(self):
        self.freq = [1] * SYMBOLS + [0] * (NODES - SYMBOLS) + [0xFFFF]
        self.son = [s + NODES for s in range(SYMBOLS)] + [0] * (NODES - SYMBOLS)
        self.prnt = [0] * (NODES + SYMBOLS)
        for s in range(SYMBOLS):
            self.prnt[s + NODES] = s
        i = 0
        for j in range(SYMBOLS, NODES):
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.son[j] = i
            self.prnt[i] = self.prnt[i + 1] = j
            i += 2
        self.prnt[ROOT] = 0

    def rebuild(self):
        freq, son, prnt = self.freq, self.son, self.prnt
        j = 0
        for p in range(NODES):
            if son[p] >= NODES:
                freq[j] = (freq[p] + 1) // 2
                son[j] = son[p]
                j += 1
        i = 0
        for j in range(SYMBOLS, NODES):
            f = freq[i] + freq[i + 1]
            k = j - 1
            while f < freq[k]:
                k -= 1
            k += 1
            freq[k + 1:j + 1] = freq[k:j]
            son[k + 1:j + 1] = son[k:j]
            freq[k] = f
            son[k] = i
            i += 2
        for p in range(NODES):
            a = son[p]
            prnt[a] = p
            if a < NODES:
                prnt[a + 1] = p

    def update(self, s):
        freq, son, prnt = self.freq, self.son, self.prnt
        if freq[ROOT] == 0x8000:
            self.rebuild()
        p = prnt[s + NODES]
        while True:
            freq[p] += 1
            k = freq[p]
            if k > freq[p + 1]:
                l = p + 1
                while k > freq[l + 1]:
                    l += 1
                freq[p] = freq[l]
                freq[l] = k
                a = son[p]
                prnt[a] = l
                if a < NODES:
                    prnt[a + 1] = l
                b = son[l]
                son[l] = a
                prnt[b] = p
                if b < NODES:
                    prnt[b + 1] = p
                son[p] = b
                p = l
            p = prnt[p]
            if p == 0:
                break

    def code(self, s):
        """The symbol's code, root first, as (value, bits); then counts it."""
        value = bits = 0
        p = self.prnt[s + NODES]
        while p != ROOT:
            value |= (p & 1) << bits
            bits += 1
            p = self.prnt[p]
        self.update(s)
        return value, bits


# The code of a distance's upper six bits: (first code, bits) for h from `low` up.
_DISTANCE_CODES = [(0, 0, 3), (1, 0b0010, 4), (4, 0b01010, 5), (12, 0b100100, 6), (24, 0b1100000, 7),
                   (48, 0b11110000, 8)]


def _distance_code(d):
    h = d >> 6
    for low, first, bits in reversed(_DISTANCE_CODES):
        if h >= low:
            return ((first + h - low) << 6) | (d & 0x3F), bits + 6
    raise AssertionError(d)


def lzh_compress(data, matches=True):
    """The stream of advanced compression that expands to `data`: a greedy LZSS parse (copies
    of 3 to 60 bytes from the last 4000), each symbol coded by the adaptive tree, the last
    byte padded with zero bits."""
    tree = _Tree()
    out = bytearray()
    acc = nacc = 0

    def put(value, bits):
        nonlocal acc, nacc
        acc = (acc << bits) | value
        nacc += bits
        while nacc >= 8:
            nacc -= 8
            out.append((acc >> nacc) & 0xFF)
        acc &= (1 << nacc) - 1

    recent = {}
    i, n = 0, len(data)
    while i < n:
        best, at = 0, 0
        key = data[i:i + 3]
        if matches and len(key) == 3:
            for cand in reversed(recent.get(key, ())):
                if i - cand > 4000:
                    break
                length = 3
                limit = min(LONGEST, n - i)
                while length < limit and data[cand + length] == data[i + length]:
                    length += 1
                if length > best:
                    best, at = length, cand
                    if length == limit:
                        break
        step = best if best >= 3 else 1
        # Within a long copy, its first and last places are enough to find the data again.
        places = range(i, min(i + step, n - 2))
        if step > 8:
            places = list(places[:4]) + list(places[-4:])
        for k in places:
            chain = recent.setdefault(data[k:k + 3], [])
            chain.append(k)
            if len(chain) > 16:
                del chain[0]
        if best >= 3:
            put(*tree.code(best + 253))
            put(*_distance_code(i - at - 1))
        else:
            put(*tree.code(data[i]))
        i += step
    if nacc:
        put(0, 8 - nacc)
    return bytes(out)


def tele_advanced(td, matches=True):
    """A plain TeleDisk file in advanced compression: "td", a new header check, the rest one
    compressed stream."""
    head = b'td' + td[2:10]
    return head + tele_crc(head).to_bytes(2, 'little') + lzh_compress(td[12:], matches)


# ---- CopyQM --------------------------------------------------------------------------------

def _copyqm_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CQM_TABLE = _copyqm_table()


def copyqm_crc(data, crc=0):
    for b in data:
        crc = _CQM_TABLE[(b ^ crc) & 0x3F] ^ (crc >> 8)
    return crc


def copyqm_runs(data, run=32767):
    """The run-length stream of `data`: repeats of 5 bytes and more, the rest as literals."""
    out = bytearray()
    i, n = 0, len(data)
    literal = bytearray()

    def flush():
        for k in range(0, len(literal), 32767):
            piece = literal[k:k + 32767]
            out.extend(len(piece).to_bytes(2, 'little') + piece)
        literal.clear()

    while i < n:
        j = i
        while j < n and j - i < run and data[j] == data[i]:
            j += 1
        if j - i >= 5:
            flush()
            out.extend((-(j - i)).to_bytes(2, 'little', signed=True) + data[i:i + 1])
            i = j
        else:
            literal.append(data[i])
            i += 1
    flush()
    return bytes(out)


def copyqm(raw, cylinders, heads, sectors, size, stream=None, crc=None, stored=None, fields=None,
           comment=b''):
    """A CopyQM file of a raw image; `fields` sets header bytes {offset: bytes} before the sum."""
    head = bytearray(133)
    head[0:3] = b'CQ\x14'
    head[3:5] = size.to_bytes(2, 'little')
    head[0x10:0x12] = sectors.to_bytes(2, 'little')
    head[0x12:0x14] = heads.to_bytes(2, 'little')
    head[0x59] = 1
    head[0x5A] = cylinders if stored is None else stored
    head[0x5B] = cylinders
    head[0x5C:0x60] = (copyqm_crc(raw) if crc is None else crc).to_bytes(4, 'little')
    head[0x6F:0x71] = len(comment).to_bytes(2, 'little')
    for at, value in (fields or {}).items():
        head[at:at + len(value)] = value
    head[0x84] = (-sum(head[:0x84])) & 0xFF
    return bytes(head) + comment + (copyqm_runs(raw) if stream is None else stream)


# ---- The independent readers ---------------------------------------------------------------

def oracle_raw(image, reader, layout=None):
    """The raw image that `reader` ('dsktrans' or 'floptool') reads from a TeleDisk file of the
    disk of `layout` (formbuild.Layout, which dsktrans is told of sectors of 1024 bytes, and
    floptool reads as a PC-98 disk); None when it refuses it."""
    pc98 = layout is not None and layout.sector_size == 1024
    with tempfile.TemporaryDirectory(prefix='qxmcp-oracle-') as home:
        source = os.path.join(home, 'in.td0')
        target = os.path.join(home, 'out.img')
        with open(source, 'wb') as f:
            f.write(image)
        if reader == 'dsktrans':
            command = ['dsktrans', '-itype', 'tele', source, '-otype', 'raw', target]
            if pc98:
                with open(os.path.join(home, '.libdskrc'), 'w') as f:
                    f.write(fb.libdskrc(layout))
                command[3:3] = ['-format', 'qx']
        else:
            command = ['floptool', 'flopconvert', 'td0', 'pc98' if pc98 else 'pc', source, target]
        done = subprocess.run(command, cwd=home, env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if done.returncode != 0 or not os.path.exists(target):
            return None
        with open(target, 'rb') as f:
            return f.read()


def tele_sector_at(td, track, r):
    """The offset of the header of sector R of a track (cylinder x 2 + head) in a plain
    TeleDisk file, and the length of its data block with the block's length field (0 when it
    has none)."""
    at = 12
    if td[7] & 0x80:
        at += 10 + int.from_bytes(td[14:16], 'little')
    while td[at] != 0xFF:
        count, cylinder, head = td[at], td[at + 1], td[at + 2]
        at += 4
        for _ in range(count):
            flags, n = td[at + 4], td[at + 3]
            block = 0 if flags & 0x30 or n >= 8 else 2 + int.from_bytes(td[at + 6:at + 8], 'little')
            if cylinder * 2 + (head & 1) == track and td[at + 2] == r:
                return at, block
            at += 6 + block
    raise ValueError('no sector %d on track %d' % (r, track))


def tele_replace_sector(td, track, r, sector):
    """The plain TeleDisk file with sector R of the track (its header and block) replaced by
    the bytes `sector`."""
    at, block = tele_sector_at(td, track, r)
    return td[:at] + sector + td[at + 6 + block:]


def tele_before_end(td, extra):
    """The plain TeleDisk file with `extra` (records of tracks) before its end mark."""
    end = len(td) - 3
    assert td[end] == 0xFF
    return td[:end] + extra + td[end:]
