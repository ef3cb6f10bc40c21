#!/usr/bin/env bash
# The whole road once, on this machine only: installs and builds (scripts/setup.sh), packs a small demo client,
# serves it with nginx on a loopback port as the update server and a mirror, makes an out-of-date install and
# brings it up to date with ZentorUpdate, which then starts the demo game. Checks the result and cleans up.
#
#   scripts/demo.sh                 # the window when a display is there, the console (-console) otherwise
#   DEMO_CONSOLE=1 scripts/demo.sh  # always the console
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$ROOT"
repo=$ROOT

scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
program="$repo/$BUILD_DIR/ZentorUpdate"
[ -x "$program" ] || { echo "demo: $program was not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zentorupdate-demo-XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '\n== %s\n' "$*"; }

# --- A small game client -------------------------------------------------------------------------------------
client="$work/client"
say "Making a demo client in $client"
mkdir -p "$client"/{system,data/maps,data/sounds,textures,docs}
printf '[game]\nname=Kelvorn\nserver=varnholt\n' >"$client/Kelvorn.ini"
printf 'Welcome to Varnholt.\n' >"$client/docs/readme.txt"
: >"$client/empty.txt"
head -c 300000 /dev/urandom >"$client/data/maps/world.map"
head -c 90000 /dev/urandom >"$client/data/sounds/intro.ogg"
head -c 70000 /dev/urandom >"$client/textures/stone.dds"
# A stand-in for the game: it says so, and leaves a mark in the folder it was started in.
cat >"$client/system/kelvorn.exe" <<'EOF'
#!/bin/sh
echo "Kelvorn started"
echo "Kelvorn started in $PWD" > kelvorn-started.txt
EOF
chmod 755 "$client/system/kelvorn.exe"

# --- The publisher packs it ----------------------------------------------------------------------------------
www="$work/www"
mkdir -p "$www/mirror" "$www/varnholt/updates/news"
cp -a "$client/." "$www/mirror/"
say "Packing it: ZentorUpdate -console -pack -delete"
(cd "$www/mirror" && "$program" -console -pack -delete)

cat >"$www/varnholt/updates/news/news.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Varnholt news</title>
<style>
  body { margin: 0; padding: 14px 18px; background: #15130f; color: #e8dcc0;
         font: 13px/1.45 Georgia, serif; }
  h1 { margin: 0 0 8px; font-size: 19px; color: #f0c060; letter-spacing: 1px; }
  .item { border-left: 3px solid #a07030; padding: 2px 0 2px 10px; margin: 10px 0; }
  .date { color: #a09070; font-size: 11px; }
</style></head>
<body>
  <h1>Varnholt News</h1>
  <div class="item"><div class="date">Today</div>
    The demo mirror is up on this very machine. Press <b>Start</b> to bring your client up to date.</div>
  <div class="item"><div class="date">Yesterday</div>
    New world map and sounds: every changed file travels as its own small archive.</div>
</body></html>
EOF

# --- One nginx on a free loopback port serves the update server and the mirror --------------------------------
start_nginx "$www" "$work/nginx" --access-log "$work/nginx/access.log" --log-format combined
server="127.0.0.1:$NGINX_PORT"
printf '%s/mirror Demo mirror (this machine)\n' "$server" >"$www/varnholt/updates/mirror.dat"
say "Serving on http://$server/ (mirror list, news page, mirror)"

# --- A player's install that is out of date ------------------------------------------------------------------
install="$work/install"
cp -a "$client/." "$install/"
rm -r "$install/data/sounds" "$install/textures/stone.dds"        # missing
printf '[game]\nname=Kelvorn\nserver=old\n' >"$install/Kelvorn.ini"  # changed
head -c 300000 /dev/urandom >"$install/data/maps/world.map"         # changed
chmod 644 "$install/system/kelvorn.exe"                              # as an earlier update left it
say "Out-of-date install in $install: 2 files missing, 2 changed, the rest current"

# --- The update ------------------------------------------------------------------------------------------------
gui_built=no
if [ -f "$repo/window/updater_dlg.cpp" ] && grep -q '^VARNHOLT_BUILD_GUI:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
    gui_built=yes
fi
status=0
# Without a display the program refuses to start without -console (nobody could press Start), so the demo
# passes -console then.
has_display=no
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    has_display=yes
fi
if [ "$has_display" = yes ] && [ "$gui_built" = yes ] && [ -z "${DEMO_CONSOLE:-}" ]; then
    say "Running the window: press Start, wait for the closing line, then Play"
    (cd "$install" && "$program" "-server:$server") || status=$?
else
    say "Running ZentorUpdate -console -server:$server -play"
    (cd "$install" && "$program" -console "-server:$server" -play) || status=$?
fi

# --- The result --------------------------------------------------------------------------------------------------
started=no
for _ in $(seq 100); do
    if [ -s "$install/kelvorn-started.txt" ]; then
        started=yes
        break
    fi
    sleep 0.1
done
same=no
# The folder is locked itself: the lock leaves no file, so only the launched client's report and the install index
# the run records (.zentorupdate.index) are set aside.
if diff -r -x kelvorn-started.txt -x .zentorupdate.index "$client" "$install" >"$work/diff.txt" 2>&1; then
    same=yes
fi
leftovers=$(find "$install" -name '*.pack' | wc -l)

echo
if [ "$status" -eq 0 ] && [ "$same" = yes ] && [ "$leftovers" -eq 0 ] && [ "$started" = yes ]; then
    echo "DEMO PASSED: the install folder now equals the client, no archive is left, and the game started."
    exit 0
fi
echo "DEMO FAILED: exit status $status, folder equals client: $same, archives left: $leftovers, game started: $started"
[ "$same" = yes ] || sed -n '1,20p' "$work/diff.txt"
exit 1
