#!/usr/bin/env bash
# Makes the seed corpus of the file-format targets in tests/fuzz/corpus/ from small real inputs: a client
# folder packed by the program's own pack mode (its .pack files and patch.dat), archives with folders written
# by Info-ZIP, ZIP64 and data descriptor archives from Info-ZIP and Python's zipfile, and short mirror lists, settings files and command lines. The HTTP target's seeds are inputs the
# fuzzer found itself (FuzzedDataProvider choices, not text), kept as they are.
#
#   tests/fuzz/make_corpus.sh build/ZentorUpdate
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:?usage: make_corpus.sh PATH_TO_ZentorUpdate}")
corpus=$(pwd)/tests/fuzz/corpus
work=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- .pack archives and patch.dat from the pack mode -----------------------------------------------------------
client="$work/client"
mkdir -p "$client/system" "$client/data/maps"
printf '[game]\nname=Kelvorn\nserver=varnholt\n' >"$client/Kelvorn.ini"
printf 'Welcome to Varnholt.\nWelcome to Varnholt.\nWelcome to Varnholt.\n' >"$client/system/readme.txt"
: >"$client/empty.txt"
head -c 600 /dev/zero | tr '\0' 'k' >"$client/data/maps/world.map"
printf '\x00\x01\x02\x03\xfe\xff' >"$client/data/maps/tiny.bin"
chmod 555 "$client/system/readme.txt"
find "$client" -exec touch -h -d '2021-03-04 05:06:08' {} +
(cd "$client" && TZ=UTC "$program" -console -pack -delete >/dev/null)
chmod -R u+w "$client"

mkdir -p "$corpus/pack_archive" "$corpus/patch_list"
rm -f "$corpus/pack_archive"/* "$corpus/patch_list"/*
for pack in $(cd "$client" && find . -name '*.pack' | sort); do
    name=$(echo "${pack#./}" | tr '/' '_')
    cp "$client/$pack" "$corpus/pack_archive/$name"
done
cp "$client/patch.dat" "$corpus/patch_list/packed.dat"

# Folders, several entries, stored and deflated, from Info-ZIP.
tree="$work/tree"
mkdir -p "$tree/Data/Sub" "$tree/docs"
printf 'abcabcabcabcabcabcabcabc\n' >"$tree/Data/Sub/a.txt"
printf 'x' >"$tree/docs/b.txt"
find "$tree" -exec touch -h -d '2021-03-04 05:06:08' {} +
(cd "$tree" && TZ=UTC zip -q -X -r "$corpus/pack_archive/infozip_folders.pack" Data docs)
(cd "$tree" && TZ=UTC zip -q -X -0 "$corpus/pack_archive/infozip_stored.pack" docs/b.txt Data/Sub/a.txt)
# ZIP64 records in the local and central headers, and data descriptors with ZIP64 sizes.
(cd "$tree" && TZ=UTC zip -q -X -r -fz "$corpus/pack_archive/infozip_zip64.pack" Data docs)
(cd "$tree" && TZ=UTC zip -q -X -r -fz - Data docs | cat >"$corpus/pack_archive/infozip_zip64_streamed.pack")

# Python's zipfile: ZIP64 forced, data descriptors, UTF-8 names.
python3 tests/update/zip/make_python_archives.py "$work"
for name in py_zip64 py_descriptor py_descriptor_zip64 py_utf8; do
    cp "$work/$name.zip" "$corpus/pack_archive/$name.pack"
done
# The same with ZIP64 end records: the record and its locator before the end record, whose fields are marked.
python3 - "$work/py_zip64.zip" "$corpus/pack_archive/py_zip64_end.pack" <<'EOF_PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
end = len(b) - 22
_, _, _, _, total, size, offset, _ = struct.unpack("<IHHHHIIH", b[end:])
record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, total, total, size, offset)
locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
marked = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(sys.argv[2], "wb").write(b[:end] + record + locator + marked)
EOF_PY

# --- Manifests ----------------------------------------------------------------------------------------------
printf '0x1a2b3c4d\tsystem\\kelvorn.exe\n0xffffffff data\\maps\\world.map\r\n0x0\tempty.txt\n' \
    >"$corpus/patch_list/by_hand.dat"
printf '0x123456789\ttoo_many_digits\n0x\tno_digits\n0x1\n0x1\tdup\n0x2\tdup\n' >"$corpus/patch_list/invalid.dat"
printf '0x1\tReadme.txt\n0x2\treadme.txt.\n0x3\t\xc3\x9cbersicht.txt\n0x4\tsounds\\aux.wav\n0x5\tmaps\n0x6\tMaps\\a.map\n0x7\ta\xff\n0x8\t.\\updater.ini\n' \
    >"$corpus/patch_list/windows_names.dat"

# --- Mirror lists -------------------------------------------------------------------------------------------
mkdir -p "$corpus/mirror_list"
rm -f "$corpus/mirror_list"/*
printf 'mirror1.example.net First mirror\r\nmirror2.example.net:8080/varnholt Second mirror\r\n' \
    >"$corpus/mirror_list/two.dat"
printf '\n  \t\n   indented Description\nhost\thost-only\nlong-%s desc\nh d\r\r\n' "$(printf '%070d' 0)" \
    >"$corpus/mirror_list/odd.dat"

# --- Settings: updater.ini, then NUL and a command line -----------------------------------------------------
mkdir -p "$corpus/settings"
rm -f "$corpus/settings"/*
printf '# updater.ini\nserver=updates.example.net\nvote_host=www.example.org\nvote_id=1234\n' \
    >"$corpus/settings/plain.ini"
printf '[updater]\r\n; comment\r\nSERVER = 127.0.0.1:8080/varnholt\r\n\x00-console -server:other.example' \
    >"$corpus/settings/switch.ini"
printf 'server=http://x\nvote_id=\nunknown=1\n' >"$corpus/settings/bad.ini"

# --- Command lines (arguments separated by NUL) ---------------------------------------------------------------
mkdir -p "$corpus/command_line"
rm -f "$corpus/command_line"/*
printf -- '-console -server:updates.example.net -mirror:2 -play' >"$corpus/command_line/console.txt"
printf -- '-console\0-pack\0-delete' >"$corpus/command_line/pack.txt"
printf -- '/Mirror:"my host" -SERVER:a:b -x: -' >"$corpus/command_line/odd.txt"
printf -- '-console\0-server:host with space\0-mirror:mirror.example' >"$corpus/command_line/argv.txt"

# --- News pages ------------------------------------------------------------------------------------------------
mkdir -p "$corpus/news_text"
rm -f "$corpus/news_text"/*
printf '<html><head><title>News</title><style>p{color:red}</style><script>var s="</p>";</script></head>\n<body><h1>Patch 41</h1><p>New tracks &amp; karts&nbsp;&#8211; have fun!</p><ul><li>one<li>two</ul></body></html>\n' \
    >"$corpus/news_text/news.html"
printf '\xef\xbb\xbf<!DOCTYPE html><!-- note --><pre>  keep\n   this </pre><table><tr><td>a<td>b<tr><td>c</table><br/><a href="x?a=1&b=2" title=\x27a > b\x27>link</a>' \
    >"$corpus/news_text/layout.html"
printf '<p>Gr\xfc\xdfe \x80 \x93quoted\x94 &euro; &#x1F600; &#0; &#xD800; &bogus; 1 < 2 &</p><textarea><b>raw</b></textarea><SCRIPT>never ends' \
    >"$corpus/news_text/odd.html"

# --- Patches of the numbers 1 to 20000 (the patch target's earlier version) --------------------------------------
# One frame as zstd --patch-from makes it, and a table of two segments whose frames use parts of the earlier
# version as their prefixes, as segmented patches do.
mkdir -p "$corpus/patch_applier"
rm -f "$corpus/patch_applier"/*
seq 1 20000 >"$work/earlier"
sed -e 's/^1\(.\)5$/x\1/' -e '/^9999$/a inserted' "$work/earlier" >"$work/later"
zstd -q -19 --long=27 --patch-from="$work/earlier" "$work/later" -o "$corpus/patch_applier/one_frame.zpatch"
python3 - "$work" "$corpus/patch_applier/segmented.zpatch" <<'PY'
import struct, subprocess, sys
work, out = sys.argv[1], sys.argv[2]
earlier = open(work + "/earlier", "rb").read()
later = open(work + "/later", "rb").read()
segments = [(later[:60000], [(0, 50000)]), (later[60000:], [(30000, 20000), (60000, len(earlier) - 60000)])]
frames, table = [], b""
for data, ranges in segments:
    open(work + "/prefix", "wb").write(b"".join(earlier[o:o + n] for o, n in ranges))
    open(work + "/segment", "wb").write(data)
    frame = subprocess.run(["zstd", "-q", "-c", "-19", "--long=27", "--patch-from=" + work + "/prefix",
                            work + "/segment"], check=True, capture_output=True).stdout
    frames.append(frame)
    table += struct.pack("<QQI", len(data), len(frame), len(ranges))
    table += b"".join(struct.pack("<QQ", o, n) for o, n in ranges)
payload = struct.pack("<IQQI", 1, len(earlier), len(later), len(segments)) + table
open(out, "wb").write(struct.pack("<II", 0x184D2A5B, len(payload)) + payload + b"".join(frames))
PY

du -sh "$corpus"/*/
