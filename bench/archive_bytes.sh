#!/usr/bin/env bash
# What an update costs the mirror per archive: a fresh install of files of 0.5 to 24 MiB (each MiB either
# random or word text, as a game's data files are) from nginx on loopback, with nginx's own count of the body
# bytes it sent for every request. Prints the requests and the bytes sent per archive against the archives'
# sizes: 1 request and a ratio of 1.000 is the least an install can cost.
#
#   bench/archive_bytes.sh                  # builds ZentorUpdate into build-release/ (or BUILD_DIR)
#   PROGRAM=build-core/ZentorUpdate bench/archive_bytes.sh   # an existing build instead
#   CONNECTIONS=N                          # passes -connections:N
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
. "$(dirname "$0")/rows.sh"
SEED=${SEED:-20240611}
CONNECTIONS=${CONNECTIONS:-}
require_tools python3 awk nginx

if [ -z "${PROGRAM:-}" ]; then
    build_release "$RELEASE_BUILD" -- ZentorUpdate
    PROGRAM="$RELEASE_BUILD/ZentorUpdate"
fi
PROGRAM=$(realpath "$PROGRAM")
[ -x "$PROGRAM" ] || lib_fail "no program at $PROGRAM"
bench_built

WORK=$(mktemp -d "${TMPDIR:-/tmp}/archive-bytes-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 - "$WORK/www" "$SEED" <<'PY'
import os, random, sys

dest, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(f"bytes-{seed}")
words = "client map texture sound server mirror player guild quest item castle river forest dragon".split()
pool = "".join("%08d %s=%d\n" % (n, rng.choice(words), rng.randrange(100000)) for n in range(300000)).encode()
mib = 1 << 20
# Sizes around the in-memory limit (1 MiB) and well above it.
sizes = [mib // 2, mib - 4096, mib + 4096, 3 * mib // 2, 2 * mib, 3 * mib, 5 * mib, 8 * mib, 12 * mib, 24 * mib]
for i, size in enumerate(sizes):
    blocks = []
    for b in range((size + mib - 1) // mib):
        if (b + i) % 2 == 0:
            blocks.append(rng.randbytes(mib))
        else:
            start = rng.randrange(len(pool) - mib)
            blocks.append(pool[start:start + mib])
    path = os.path.join(dest, "data/f%02d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"".join(blocks)[:size])
PY
(cd "$WORK/www" && "$PROGRAM" -console -pack -delete) >"$WORK/pack.log" 2>&1 ||
    { tail -5 "$WORK/pack.log" >&2; lib_fail "the pack run failed"; }

start_nginx "$WORK/www" "$WORK/nginx" --access-log "$WORK/access.log" --log-format combined
mkdir -p "$WORK/install"
SWITCHES=()
[ -z "$CONNECTIONS" ] || SWITCHES=("-connections:$CONNECTIONS")
(cd "$WORK/install" && "$PROGRAM" -console "-mirror:127.0.0.1:$NGINX_PORT" "${SWITCHES[@]}") >"$WORK/run.log" 2>&1 ||
    { tail -5 "$WORK/run.log" >&2; lib_fail "the update run failed"; }
sleep 0.5 # nginx logs a request once it has finished it

# combined: ... "GET /path HTTP/1.1" status bytes ...
find "$WORK/www" -name '*.pack' -printf '/%P %s\n' | sort >"$WORK/sizes.txt"
awk '$6 == "\"GET" && $7 ~ /\.pack$/ { print $7, $10 }' "$WORK/access.log" | sort >"$WORK/sent.txt"
awk 'NR == FNR { size[$1] = $2; next }
     { req[$1]++; sent[$1] += $2 }
     END {
         for (a in size) { n++; total += size[a]; bytes += sent[a]; reqs += req[a]
             if (size[a] > 1048576) { nl++; tl += size[a]; bl += sent[a]; rl += req[a] } }
         printf "%d archives, %d bytes: %d requests (%.2f per archive), %d bytes sent (%.3f of the archives)\n",
             n, total, reqs, reqs / n, bytes, bytes / total
         if (nl) printf "over 1 MiB: %d archives, %d bytes: %.2f requests per archive, bytes sent %.3f of the archives\n",
             nl, tl, rl / nl, bl / tl
         printf "%d %d %d %d\n", n, reqs, total, bytes > "/dev/stderr"
     }' "$WORK/sizes.txt" "$WORK/sent.txt" 2>"$WORK/totals.txt"
read -r ARCHIVES REQUESTS ARCHIVE_BYTES SENT_BYTES <"$WORK/totals.txt"
bench_row "archive_bytes: requests per archive (10 of 0.5-24 MiB)" "$REQUESTS req" "$ARCHIVES archives" \
    "$(awk -v r="$REQUESTS" -v n="$ARCHIVES" 'BEGIN { printf "%.2f", r / n }')" "<= 1.00"
bench_row "archive_bytes: bytes sent / the archives' bytes" "$SENT_BYTES B" "$ARCHIVE_BYTES B" \
    "$(awk -v s="$SENT_BYTES" -v a="$ARCHIVE_BYTES" 'BEGIN { printf "%.4f", s / a }')" "<= 1.0000"
