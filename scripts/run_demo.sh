#!/usr/bin/env bash
# The main job on a generated library, driven the way a user drives it:
#   1. two web service stand-ins: one on loopback HTTPS serving the
#      identification catalogue, one on plain HTTP for the program's login,
#      start page and the albums' cover images (the program speaks HTTPS to
#      its service only on port 443, which a demo cannot take);
#   2. a sample library: generated music in MP3 and M4A files with messy
#      tags, the player's library file, and the catalogue of the right albums;
#   3. KivoroApp under the player (kv_player hosting the plug-in iKivoro):
#      connected, docked, logged in, the library imported;
#   4. the clean-up through the page's own messages (kv_page_script, through
#      the browser's page console): analysis, a drop of the library's folder
#      on the window, identification, apply (one album without its cover),
#      cover-art repair, undo of one album;
#   5. a table of every file's tags before, after the apply and at the end,
#      as ffprobe reads them, and a check that no file's audio changed.
# Every process it starts is ended; everything happens in a fresh temporary
# folder (HOME, XDG_*, TMPDIR and the registry file point inside it), removed
# at the end unless --keep is given. Without a DISPLAY the whole job runs
# under xvfb-run, since KivoroApp opens windows.
#
# Usage: scripts/run_demo.sh [--keep] [--dir FOLDER] <build-dir>
#   --keep        keep the temporary folder (its path is printed)
#   --dir FOLDER  work in FOLDER (made empty first; implies --keep)
# The results stay in <folder>/results: tags-before.tsv, tags-applied.tsv,
# tags-after.tsv, audio-before.md5, audio-after.md5, expected.tsv,
# applied.txt and undone.txt (files, one a line), cleanup.txt, apply.txt,
# covers.txt and undo.txt (what the page showed), page-history.txt (every
# line of the page console), exit-codes.txt, screenshots.txt (one "name path WIDTHxHEIGHT" a
# line), pids.txt.
set -euo pipefail

keep=0
dir=""
while [ $# -gt 1 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --dir) dir="$2"; keep=1; shift ;;
    *) break ;;
  esac
  shift
done
if [ $# -ne 1 ]; then
  echo "usage: $0 [--keep] [--dir FOLDER] <build-dir>" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
need() {  # path: prints it when it is built
  [ -e "$build/$1" ] && printf '%s\n' "$build/$1"
  return 0
}
sample_library=$(need tools/kv_sample_library/kv_sample_library)
catalogue=$(need platform/gnsdk/kv_gnsdk_catalogue)
service=$(need platform/service/kv_service_standin)
app=$(need app/main/KivoroApp)
player=$(need platform/player/player_program/kv_player)
plugin=$(need plugin/ikivoro/iKivoro.so)
page_script=$(need tools/kv_page_script/kv_page_script)
page_tool=$(need platform/browser/kv_page)
for tool in "$sample_library" "$catalogue" "$service" "$app" "$player" "$plugin" "$page_script" "$page_tool"; do
  if [ -z "$tool" ]; then
    echo "$0: build everything first (scripts/build_release.sh)" >&2
    exit 1
  fi
done
for program in ffmpeg ffprobe xwininfo import; do
  command -v "$program" >/dev/null || { echo "$0: $program is needed (scripts/setup.sh)" >&2; exit 1; }
done

if [ -z "${DISPLAY:-}" ] && [ -z "${KV_DEMO_UNDER_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "$0: no DISPLAY and no xvfb-run" >&2; exit 1; }
  export KV_DEMO_UNDER_XVFB=1
  args=()
  [ "$keep" = 1 ] && args+=(--keep)
  [ -n "$dir" ] && args+=(--dir "$dir")
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "${args[@]}" "$build"
fi

if [ -n "$dir" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  demo="$(cd "$dir" && pwd)"
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/kivorina-demo.XXXXXX")
fi
results="$demo/results"
shots="$demo/screenshots"
mkdir -p "$results" "$shots"
: > "$results/exit-codes.txt"
: > "$results/screenshots.txt"
: > "$results/pids.txt"

# Every process started here, ended in reverse order at exit; their ids are
# also listed in results/pids.txt.
pids=()
started() {  # pid
  pids+=("$1")
  echo "$1" >> "$results/pids.txt"
}
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  if [ "$keep" = 1 ]; then
    echo "Kept: $demo"
  else
    rm -rf "$demo"
  fi
}
trap cleanup EXIT
# Ends one started process with a signal and records how it ended.
stop() {  # name pid signal
  local rc=0
  kill "-$3" "$2" 2>/dev/null || true
  wait "$2" || rc=$?
  printf '%s %d\n' "$1" "$rc" >> "$results/exit-codes.txt"
  local kept=() p
  for p in "${pids[@]}"; do [ "$p" = "$2" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  return 0
}

export HOME="$demo/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$demo/run"
# Named mutexes and the plug-in's pipe: a namespace of the demo's own.
export KV_NAMESPACE_DIR="$demo/run"
export TMPDIR="$demo/tmp"
export KV_REGISTRY_FILE="$demo/registry.txt"
export KV_MESSAGE_BOX_FILE="$demo/message-boxes.txt"
export KV_DESKTOP_FILE="$demo/desktop.txt"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The shared log lives in the "KivoroWorks" folder of the all-users
# application-data folder, which the registry's "Common AppData" names;
# KivoroApp's install folder is "Path"; the player is found in "App Paths".
common="$demo/common"
install="$demo/install"
mkdir -p "$common/KivoroWorks" "$install"
printf '#!/bin/sh\nexit 0\n' > "$install/player"
chmod 700 "$install/player"
printf '%s\n' \
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\Common AppData=sz:$common" \
  "HKEY_LOCAL_MACHINE\\Software\\KivoroWorks\\Settings\\Path=sz:$install" \
  "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe\\=sz:$install/player" \
  > "$KV_REGISTRY_FILE"
log="$common/KivoroWorks/Kivoro.log"

step=0
say() { step=$((step + 1)); printf '[%d] %s\n' "$step" "$*"; }
wait_for() {  # seconds command...: true once the command succeeds
  local i seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
log_has() { grep -qF -- "$1" "$log"; }

echo "Kivorina demo in $demo"

# 1. The web services. The HTTPS one serves the identification catalogue;
# the plain one takes the program's login and serves its start page and the
# cover images.
www="$demo/www"
mkdir -p "$www/gcsp/1.0" "$www/art" "$www/html" "$demo/service" "$demo/login-service"
printf '<html><body>Kivorina</body></html>\n' > "$www/html/kivoro.html"
"$service" --dir "$demo/service" --files "$www" --key DEMO-KEY-1 > "$demo/service/out" 2>&1 &
started $!
service_pid=$!
"$service" --dir "$demo/login-service" --plain --files "$www" --key DEMO-KEY-1 > "$demo/login-service/out" 2>&1 &
started $!
login_pid=$!
wait_for 10 grep -q '^ca ' "$demo/service/out" && wait_for 10 grep -q '^port ' "$demo/login-service/out" || {
  cat "$demo/service/out" "$demo/login-service/out" >&2
  exit 1
}
port=$(sed -n 's/^port //p' "$demo/service/out")
base="https://127.0.0.1:$port"
login_port=$(sed -n 's/^port //p' "$demo/login-service/out")
login_base="http://127.0.0.1:$login_port"
export KIVORO_GNSDK_CA_FILE="$demo/service/cert.pem"
export KIVORO_GNSDK_SERVICE_URL="$base/gcsp/1.0"
say "web service stand-ins: identification at $base (its own certificate, trusted by the programs started here), login, start page and covers at $login_base"

# 2. The sample library; the program and the player find the player's
# library folder through KV_PLAYER_DIR.
samples="$demo/samples"
"$sample_library" --out "$samples" --art-base "$login_base/art" > "$results/sample-library.txt"
player_dir="$samples/player"
export KV_PLAYER_DIR="$player_dir"
cp "$samples"/art/*.jpg "$www/art/"

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$player_dir/Music" -type f -print0 | LC_ALL=C sort -z)
sed 's|^player/Music/||' "$samples/expected.tsv" | LC_ALL=C sort -t "$(printf '\t')" -k1,1 > "$results/expected.tsv"
say "sample library: $(sed 's/, library file.*//' "$results/sample-library.txt"), tags messy, no artwork, in $player_dir"

"$catalogue" --albums "$samples/albums.json" --audio "$samples" --out "$www/gcsp/1.0/catalogue"
albums=$(grep -c '"coverart_url"' "$www/gcsp/1.0/catalogue" || true)
tracks=$(grep -c '"fingerprint"' "$www/gcsp/1.0/catalogue" || true)
say "identification catalogue: $albums albums, $tracks fingerprinted tracks, covers at $login_base/art/"

# What an independent reader sees: ffprobe's tags and whether a cover is
# embedded, and a digest of the audio packets alone (tags excluded).
read_tags() {  # output file
  local f
  for f in "${files[@]}"; do
    { ffprobe -v error -show_entries format_tags=title,artist,album,track,date -of default=nw=1 "$f"
      ffprobe -v error -select_streams v -show_entries stream=codec_name -of default=nw=1 "$f" |
        sed 's/^codec_name=.*/TAG:cover=yes/'
    } | awk -v file="${f#"$player_dir"/Music/}" '
        { sub(/^TAG:/, ""); i = index($0, "="); v[tolower(substr($0, 1, i - 1))] = substr($0, i + 1) }
        END { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", file, v["title"], v["artist"], v["album"], v["track"], v["date"], v["cover"] == "" ? "no" : "yes" }'
  done > "$1"
}
read_audio() {  # output file
  local f
  for f in "${files[@]}"; do
    printf '%s %s\n' "$(ffmpeg -nostdin -v error -i "$f" -map 0:a -c copy -f md5 - | sed 's/^MD5=//')" \
      "${f#"$player_dir"/Music/}"
  done > "$1"
}
read_tags "$results/tags-before.tsv"
read_audio "$results/audio-before.md5"
say "tags read by ffprobe: ${#files[@]} files; audio digests taken"

# 3. KivoroApp under the player.
screenshot() {  # name: saves the program's window as <name>.png
  local id size
  read -r id size < <(xwininfo -root -tree 2>/dev/null |
    awk '/"Kivoro": \("KivoroApp"/ { for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+/) { split($i, g, "+"); print $1, g[1]; exit } }') || true
  [ -n "${id:-}" ] || return 0
  if import -window "$id" "$shots/$1.png" 2>/dev/null; then
    printf '%s %s %s\n' "$1" "$shots/$1.png" "$size" >> "$results/screenshots.txt"
  fi
}
settings_dir="$XDG_DATA_HOME/KivoroWorks"
mkdir -p "$settings_dir"
cat > "$settings_dir/KivoroAppSettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="UrlHost" val="127.0.0.1:$login_port"/>
  <VALUE name="PathMain" val="/html/kivoro.html"/>
  <VALUE name="ServerHost" val="127.0.0.1"/>
  <VALUE name="ServerPort" val="$login_port"/>
  <VALUE name="ServerUri" val="/client"/>
  <VALUE name="Serial" val="DEMO-KEY-1"/>
</PROPERTIES>
XML
# The page's script reaches the program through the browser's page console.
console="$XDG_RUNTIME_DIR/page-console"
export KV_PAGE_CONSOLE="$console"
(cd "$demo" && exec "$app" -d --no-update --no-itunes) > "$demo/app.out" 2>&1 &
app_pid=$!
started "$app_pid"
wait_for 30 log_has "initialization complete" || echo "    KivoroApp did not finish its start-up"
mkfifo "$demo/player-commands"
"$player" --plugin "$plugin" --library "$player_dir" --rect 100,50,600,500 < "$demo/player-commands" > "$demo/player.out" 2>&1 &
player_pid=$!
started "$player_pid"
exec 3> "$demo/player-commands"
# Docked at the player's right edge: x = player's x + 600, y = 50 + 5,
# 490 high.
x=100
docked() { grep -qP 'KivoroParent\tKivoro\t'"$((x + 600))"'\t55\t[0-9]+\t490' "$KV_DESKTOP_FILE"; }
if wait_for 20 log_has "handlePlayerHello: player iTunes connected"; then
  # The plug-in may hold its first report back as the echo of the
  # program's own z-order change; then the user moves the player.
  for ((i = 0; i < 6; i++)); do
    wait_for 1 docked && break
    x=$((x == 100 ? 120 : 100))
    echo "move $x 50 600 500" >&3
  done
fi
docked || { say "KivoroApp did not dock at the player (see $log)"; exit 1; }
# The page offers the covers its cover search finds: here the right albums'.
page() { "$page_script" --console "$console" --timeout 120 --covers "$samples/albums.json" "$@"; }
page page /html/kivoro.html > "$results/page.txt" || { cat "$results/page.txt"; exit 1; }
sleep 1
screenshot connected-docked
say "KivoroApp connected: the player's plug-in said hello, the window is docked at the player's right edge; logged in, $(cat "$results/page.txt")"
db="$settings_dir/CleanupDB"
imported() { [ "$(sqlite3 "$db" 'SELECT count(*) FROM track_info WHERE state = 0')" -ge "${#files[@]}" ]; }
wait_for 60 imported || true
rows=$(sqlite3 "$db" 'SELECT count(*) FROM track_info WHERE state = 0' 2>/dev/null || echo 0)
say "library import: $rows of ${#files[@]} tracks in the program's database (the undo record)"

# 4. The clean-up, step by step as the page does it.
page analyze > "$results/analysis.txt" || { cat "$results/analysis.txt"; exit 1; }
say "$(cat "$results/analysis.txt")"
page clean-up "$app_pid" "$player_dir/Music" > "$results/cleanup.txt" || { cat "$results/cleanup.txt"; exit 1; }
screenshot albums-shown
say "clean-up: $(head -1 "$results/cleanup.txt"); $(sed -n 2p "$results/cleanup.txt")"
tail -n +3 "$results/cleanup.txt"
no_cover="Winter Pieces"
page apply --no-cover "$no_cover" > "$results/apply.txt" || { cat "$results/apply.txt"; exit 1; }
sleep 1
screenshot applied
say "$(head -1 "$results/apply.txt") (the user took no cover for \"$no_cover\")"
tail -n +2 "$results/apply.txt" | sed "s|$player_dir/Music/||"
read_tags "$results/tags-applied.tsv"
page repair-covers > "$results/covers.txt" || { cat "$results/covers.txt"; exit 1; }
say "cover-art repair: $(head -1 "$results/covers.txt")"
tail -n +2 "$results/covers.txt" | sed "s|$player_dir/Music/||"
undo_album="Night Drives, Vol. 2"
page undo "$undo_album" > "$results/undo.txt" || { cat "$results/undo.txt"; exit 1; }
say "$(head -1 "$results/undo.txt")"
tail -n +2 "$results/undo.txt" | sed "s|$player_dir/Music/||"
# Which files should hold what: the undone album's files their own tags, the
# other applied ones the catalogue's, the ones left pending their own.
sed -n "s|^    restored: $player_dir/Music/||p" "$results/undo.txt" > "$results/undone.txt"
sed -n "s|^    saved: $player_dir/Music/||p" "$results/apply.txt" | grep -vxF -f "$results/undone.txt" > "$results/applied.txt" || true

# 5. The tags at the end, and the audio.
read_tags "$results/tags-after.tsv"
read_audio "$results/audio-after.md5"
if cmp -s "$results/audio-before.md5" "$results/audio-after.md5"; then
  audio="audio of every file unchanged"
else
  audio="AUDIO CHANGED"
fi
say "tags at the end: $(diff "$results/tags-before.tsv" "$results/tags-after.tsv" | grep -c '^>' || true) of ${#files[@]} files changed; $audio"
echo
echo "Tags of every file as ffprobe reads them: before, after the apply, at the end, and what the catalogue knows:"
paste "$results/tags-before.tsv" "$results/tags-applied.tsv" "$results/tags-after.tsv" "$results/expected.tsv" |
  awk -F '\t' '
    function show(s) { return s == "" ? "-" : s }
    function row(name, o) {
      printf "    %-8s %-20s | %-30s | %-30s | %-5s | %-4s | %s\n", name, show($(o + 2)), show($(o + 3)), show($(o + 4)), show($(o + 5)), show($(o + 6)), show($(o + 7)) }
    { printf "  %s\n", $1
      row("before:", 0); row("applied:", 7); row("end:", 14)
      printf "    %-8s %-20s | %-30s | %-30s | %-5s | %-4s |\n", "right:", $23, $24, $25, $26, $27 }'
echo "  (columns: title | artist | album | track | year | cover)"

"$page_tool" --console "$console" history > "$results/page-history.txt" 2>&1 || true

# Ending every process: the player quits and the program ends with it, then
# the services.
echo "quit" >&3 || true
exec 3>&-
wait_for 20 bash -c "! kill -0 $app_pid" || true
stop KivoroApp "$app_pid" INT
stop kv_player "$player_pid" TERM
stop kv_service_standin-login "$login_pid" TERM
stop kv_service_standin "$service_pid" TERM
say "processes ended: $(tr '\n' ' ' < "$results/exit-codes.txt")(name and exit code; 0 is a clean end)"
echo "Screenshots:"
sed 's/^/  /' "$results/screenshots.txt"
