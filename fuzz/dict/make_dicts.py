#!/usr/bin/env python3
# Writes fuzz/dict/<target>.dict from the readers' own sources: every short text literal of the
# files a format is read and written in (tags, version texts, keys), plus hand-picked values
# (odd counts, non-finite floats, IDs). Run it when a format changes; with --check it writes
# nothing and fails, naming them, when the dictionaries differ from what it would write.
import os
import re
import sys

# Paths below are the repository's, wherever the script is run from.
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
check = sys.argv[1:] == ['--check']
stale = []

def literals(files):
    out = []
    for f in files:
        for line in open(f):
            if line.lstrip().startswith('#include'):
                continue
            for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', line):
                t = m.group(1)
                # Messages are not worth the mutator's time: sentences and format strings out.
                if not t or len(t) > 24 or t.count(' ') > 3 or '%' in t or '\\' in t:
                    continue
                if re.search(r'[a-z] [a-z]+ [a-z]', t):
                    continue
                out.append(t)
    return out

def escape(t):
    return ''.join(c if 32 <= ord(c) < 127 and c not in '"\\' else '\\x%02X' % ord(c) for c in t)

def write(name, header, entries):
    unique = list(dict.fromkeys(entries))
    text = '# ' + header + ' Written by make_dicts.py.\n' + ''.join(f'"{escape(e)}"\n' for e in unique)
    path = f'fuzz/dict/{name}.dict'
    if not check:
        with open(path, 'w') as f:
            f.write(text)
        return
    try:
        with open(path) as f:
            same = f.read() == text
    except OSError:
        same = False
    if not same:
        stale.append(path)

envelopes = ['host/services/envelopes.cpp']
blocks = {
    'emitter_block': ['emitter/emitter_persistence.cpp', 'emitter/emitter_persistence.h', 'emitter/presets.cpp'],
    'collision_block': ['collision/collision_object.cpp', 'collision/collision_object.h'],
    'vortex_block': ['vortex/vortex_controller.cpp', 'vortex/vortex_controller.h'],
    'player_block': ['playback/player.cpp', 'playback/player.h'],
    'texture_block': ['texture/opacity_texture.cpp', 'texture/opacity_texture.h'],
}
# Values every block holds somewhere: quoted numbers of text blocks, the kinds of an envelope's
# header, big-endian extremes and NaN of binary ones.
block_values = ['"0"', '"1"', '"-1"', '"1e38"', '"nan"', '"inf"', '0 0', '16 0', '17 0', '32 0', '48 0',
                '\x7f\x7f\xff\xff', '\x7f\xc0\x00\x00', '\xff\xff\xff\xff', '\x00\x00\x00\x00']
for name, files in blocks.items():
    texts = [f for f in files if os.path.exists(f)] + envelopes
    e = literals(texts)
    write(name, 'Tags, version texts and values of the scene block (binary texts end in a NUL).',
          e + [x + '\x00' for x in e] + block_values)
write('vlp', 'The key tag, version numbers and odd counts of the particle-movement file (big-endian).',
      literals(['playback/particle_file.cpp']) +
      ['color_data\x00', '\x00\x00\x00\x02', '\x00\x00\x00\x01', '\x00\x00\x00\x03', '\x7f\xff\xff\xff',
       '\xff\xff\xff\xff', '\x80\x00\x00\x00', '\x7f\xc0\x00\x00', '\x7f\x80\x00\x00'])
write('scene', 'Keys, kinds and values of the scene file (JSON).',
      ['"%s"' % x for x in literals(['host/scene/scene_file.cpp', 'host/scene/scene_text.cpp', 'host/scene/scene_servers.cpp'])
       if re.fullmatch(r'[A-Za-z_]+', x)] +
      ['{', '}', '[', ']', ':', ',', 'true', 'false', 'null', '1e309', '-0', '"VeltraGenerator"',
       '"VeltraCollision"', '"VeltraVortex"', '"VeltraPlayer"', '"VeltraOpacity"', '"CustomObjHandler"'])
write('lwo', 'Chunk, form and polygon-type IDs of LightWave objects (IFF, big-endian sizes).',
      ['FORM', 'LWO2', 'LWOB', 'LAYR', 'PNTS', 'POLS', 'VMAP', 'WGHT', 'FACE', 'PTCH', 'SUBD', 'CURV', 'BONE',
       'MBAL', 'TAGS', 'PTAG', 'SURF', 'CLIP', 'VMAD', 'BBOX', 'TXUV', '\x00\x00\x00\x00', '\xff\x00',
       '\x00\x00\x00\x0c', '\xff\xff\xff\xff'])

if stale:
    print('Out of date with the sources they are written from: ' + ', '.join(stale) +
          '. Write them again with fuzz/dict/make_dicts.py and commit them.')
    sys.exit(1)
