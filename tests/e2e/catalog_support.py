"""Helpers of the catalogue's tests: runs of `qxmcp --catalog`, its records read back, and
the independent readers its fields are checked against (fiwalk, mcopy, mattrib, ifind)."""

import hashlib
import json
import os
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ET
import zlib

import imagebuild as ib
from qxrun import run_full

FILE_KEYS = ['type', 'image', 'path', 'path_sjis', 'long_name', 'dir', 'size', 'mtime',
             'stamp_raw', 'attr', 'attr_byte', 'deleted', 'recoverable', 'first_cluster',
             'status', 'bad_ranges', 'crc32', 'md5', 'sha1']
IMAGE_KEYS = ['type', 'image', 'form', 'media', 'file_size', 'crc32', 'md5', 'sha1',
              'sectors_sha1', 'label', 'serial', 'files', 'dirs', 'deleted', 'bytes_free',
              'sectors', 'status', 'errors']


def catalog(args, cwd, env=None):
    """(records, raw output, status) of a catalogue run; every line must be one JSON object
    that jq reads too, with the keys in their fixed order."""
    out, status, _ = run_full(['--catalog'] + list(args), cwd=cwd, env=env)
    assert out == b'' or out.endswith(b'\n'), out[-100:]
    jq = subprocess.run(['jq', '-c', '.'], input=out, stdout=subprocess.PIPE, check=True)
    records = [json.loads(line) for line in out.decode('utf-8').splitlines()]
    assert len(jq.stdout.splitlines()) == len(records)
    for record in records:
        keys = FILE_KEYS if record['type'] == 'file' else IMAGE_KEYS
        assert list(record) == keys, list(record)
    return records, out, status


def digests(data):
    return {'crc32': '%08x' % zlib.crc32(data), 'md5': hashlib.md5(data).hexdigest(),
            'sha1': hashlib.sha1(data).hexdigest()}


def fiwalk(path):
    """{lowercased path: (size, allocated, md5, sha1)} of the regular files fiwalk -X finds."""
    with tempfile.TemporaryDirectory(prefix='qxmcp-fiwalk-') as scratch:
        report = os.path.join(scratch, 'report.xml')
        subprocess.run(['fiwalk', '-X', report, path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        with open(report, 'rb') as f:
            xml = f.read()
    root = ET.fromstring(re.sub(rb'xmlns=[\'"][^\'"]*[\'"]', b'', xml, count=1))
    found = {}
    for obj in root.iter('fileobject'):
        if obj.findtext('name_type') != 'r' or 'Volume Label' in obj.findtext('filename'):
            continue
        hashes = {h.get('type'): h.text for h in obj.iter('hashdigest')}
        found[obj.findtext('filename').lower()] = (
            int(obj.findtext('filesize')), obj.find('alloc') is not None,
            hashes.get('md5'), hashes.get('sha1'))
    return found


def mcopy_bytes(image, path):
    return subprocess.run(['mcopy', '-n', '-i', image, '::' + path, '-'], stdout=subprocess.PIPE,
                          env=ib._tool_env(), check=True).stdout


def mattrib_letters(image, path):
    """The attribute letters that mattrib shows for a file, as a set ('A', 'R', 'H', 'S')."""
    out = subprocess.run(['mattrib', '-i', image, '::' + path], stdout=subprocess.PIPE,
                         env=ib._tool_env(), check=True).stdout.decode()
    return set(out.split('::')[0].replace(' ', ''))


def ifind_owner(image, sector):
    """The metadata address that ifind -d names as the owner of a sector, or None."""
    out = subprocess.run(['ifind', '-d', str(sector), image], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout.decode().strip()
    return None if not out or not out[0].isdigit() else int(out)


def ffind_names(image, address):
    out = subprocess.run(['ffind', '-a', image, str(address)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout.decode()
    return [line.strip().lstrip('*').strip().lstrip('/') for line in out.splitlines() if line.strip()]


def files_of(records):
    return {r['path']: r for r in records if r['type'] == 'file'}


def images_of(records):
    return [r for r in records if r['type'] == 'image']
