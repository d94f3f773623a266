#!/usr/bin/env bash
# The main job, as far as it is built:
#  1. the preferences tool kv_prefs writes a few preferences into a
#     preferences file and reads them back;
#  2. a small player library is generated (a few short tones as WAV files and
#     the player's XML library file), and read back through the program's own
#     player access;
#  3. KivoroApp starts and shuts down with --verify-axhost: the browser
#     engine stand-in with the browser component Vek, the main window, the
#     tray icon and the main page;
#  4. KivoroApp runs connected: the web service stand-in answers on the
#     loopback (the program finds it through its settings and logs in), the
#     player (kv_player, hosting the plug-in iKivoro) says hello, KivoroApp
#     docks its window at the player's right edge, shows the service's start
#     page and imports the player's library into its database; a play is
#     reported to the service, and when the player quits KivoroApp ends.
#     (Without the player or the service built, KivoroApp runs alone and
#     shows its local "noconnection" page until a keyboard break ends it.)
# Then the preferences file and the shared log are shown. Everything happens
# in a fresh temporary folder (HOME, XDG_*, TMPDIR and the registry file point
# inside it), which is removed at the end. Without a DISPLAY the whole job
# runs under xvfb-run, since KivoroApp opens windows.
#
# Usage: scripts/run_demo.sh <build-dir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
exe="$1/tools/kv_prefs/kv_prefs"
if [ ! -x "$exe" ]; then
  echo "$0: $exe not found; build the kv_prefs target first" >&2
  exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/kv_prefs"
app=""
if [ -x "$1/app/main/KivoroApp" ]; then
  app="$(cd "$1/app/main" && pwd)/KivoroApp"
fi
demo_library=""
if [ -x "$1/app/demo/kv_demo_library" ]; then
  demo_library="$(cd "$1/app/demo" && pwd)/kv_demo_library"
fi
# The player (with the plug-in it hosts) and the web service stand-in.
player="" plugin="" service=""
if [ -x "$1/platform/player/player_program/kv_player" ] && [ -f "$1/plugin/ikivoro/iKivoro.so" ] &&
  [ -x "$1/platform/service/kv_service_standin" ]; then
  player="$(cd "$1/platform/player/player_program" && pwd)/kv_player"
  plugin="$(cd "$1/plugin/ikivoro" && pwd)/iKivoro.so"
  service="$(cd "$1/platform/service" && pwd)/kv_service_standin"
fi

if [ -n "$app" ] && [ -z "${DISPLAY:-}" ] && [ -z "${KV_DEMO_UNDER_XVFB:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    export KV_DEMO_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
  fi
  echo "$0: no DISPLAY and no xvfb-run: KivoroApp is left out" >&2
  app=""
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/kivorina-demo.XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap cleanup EXIT

export HOME="$demo/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$demo/run"
export TMPDIR="$demo/tmp"
export KV_REGISTRY_FILE="$demo/registry.txt"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The shared log lives in the "KivoroWorks" folder of the all-users
# application-data folder, which the registry's "Common AppData" names.
common="$demo/common"
mkdir -p "$common"
printf '%s\n' \
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\Common AppData=sz:$common" \
  > "$KV_REGISTRY_FILE"
# KivoroApp's install folder ("Path"), where its local pages and the updater
# would be; and the registry's record of the player's program, which the
# installation check reads (the player itself is the stand-in player that
# KivoroApp installs in its own process).
install="$demo/install"
mkdir -p "$install"
printf '#!/bin/sh\nexit 0\n' > "$install/player"
chmod 700 "$install/player"
printf '%s\n' \
  "HKEY_LOCAL_MACHINE\\Software\\KivoroWorks\\Settings\\Path=sz:$install" \
  "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iTunes.exe\\=sz:$install/player" \
  >> "$KV_REGISTRY_FILE"
# Message boxes and the desktop's window list of the stand-ins stay here too.
export KV_MESSAGE_BOX_FILE="$demo/message-boxes.txt"
export KV_DESKTOP_FILE="$demo/desktop.txt"
log="$common/KivoroWorks/Kivoro.log"

prefs_dir="$XDG_CONFIG_HOME/KivoroWorks"
mkdir -p "$prefs_dir"
cd "$prefs_dir"

section() { printf '\n=== %s\n' "$*"; }
# Shows a kv_prefs command line, runs it and shows its exit code.
run() {
  printf '$ kv_prefs'
  printf ' %q' "$@"
  printf '\n'
  local rc=0
  "$exe" "$@" || rc=$?
  printf '(exit code %d)\n' "$rc"
}

section "Temporary home: $demo"
echo "Preferences file: $prefs_dir/KivoroPreferences.xml"
echo "Log file:         $log"

section "Write preferences (a file that does not exist yet is created; -d logs the details)"
run -d -w createKivoroPlaylists:1 -w tagComments:0 -w defaultTab:PipeHomeTab \
  -w languagePreference:de-AT KivoroPreferences.xml

section "Change one preference; the other entries stay as they are"
run -w tagComments:1 KivoroPreferences.xml

section "Read one preference: the bare value"
run -r languagePreference KivoroPreferences.xml

section "Read several preferences: name and quoted value; an absent name is reported"
run -r createKivoroPlaylists -r tagComments -r hideTips KivoroPreferences.xml

section "Read into an output file"
run -o values.txt -r defaultTab -r tagComments KivoroPreferences.xml
echo "values.txt:"
cat values.txt

section "Command lines that are refused"
run -w :no-name KivoroPreferences.xml
run -r tagComments -w tagComments:0 KivoroPreferences.xml
echo "this is not a preferences file" > notes.txt
run -w tagComments:0 notes.txt
echo "notes.txt is unchanged:"
cat notes.txt

section "The preferences file"
cat KivoroPreferences.xml

# The player's library: KivoroApp looks in "My Music/iTunes" of the user's
# documents folder ($HOME) unless KV_PLAYER_DIR names another folder.
player_dir="$HOME/My Music/iTunes"
if [ -n "$demo_library" ]; then
  section "A small player library in $player_dir"
  rc=0
  "$demo_library" "$player_dir" || rc=$?
  printf '(exit code %d)\n' "$rc"
  (cd "$player_dir" && find Music -type f | sort)
else
  section "The demo library tool is not built (target kv_demo_library); no player library"
fi

wait_for_log() {  # text, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

if [ -n "$app" ]; then
  section "KivoroApp -d --verify-axhost: start-up and shutdown with the browser engine stand-in"
  log_from=$(($(wc -l < "$log") + 1))
  rc=0
  (cd "$demo" && "$app" -d --verify-axhost) || rc=$?
  printf '(exit code %d; 0 is success)\n' "$rc"
  echo "Its log lines:"
  tail -n +"$log_from" "$log"

  if [ -n "$player" ] && [ -n "$demo_library" ]; then
    section "The web service, the player and KivoroApp, connected"
    # The loopback web service; the program finds it through its settings,
    # as it finds the real one, and logs in with the account key stored there.
    mkdir -p "$demo/service"
    "$service" --dir "$demo/service" --plain --key DEMO-KEY-1 > "$demo/service/out" &
    pids+=($!)
    port=""
    for ((i = 0; i < 100; i++)); do
      port=$(sed -n 's/^port //p' "$demo/service/out")
      [ -n "$port" ] && break
      sleep 0.1
    done
    echo "Web service stand-in on 127.0.0.1:$port"
    settings_dir="$XDG_DATA_HOME/KivoroWorks"
    mkdir -p "$settings_dir"
    cat > "$settings_dir/KivoroAppSettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="UrlHost" val="127.0.0.1:$port"/>
  <VALUE name="PathMain" val="/html/kivoro.html"/>
  <VALUE name="ServerHost" val="127.0.0.1"/>
  <VALUE name="ServerPort" val="$port"/>
  <VALUE name="ServerUri" val="/client"/>
  <VALUE name="Serial" val="DEMO-KEY-1"/>
</PROPERTIES>
XML
    log_from=$(($(wc -l < "$log") + 1))
    (cd "$demo" && exec "$app" -d --no-update --no-itunes) &
    app_pid=$!
    pids+=($app_pid)
    wait_for_log "initialization complete" 30 || echo "KivoroApp did not finish its start-up."
    # The player: its window at (100, 50), 600 x 500, the plug-in loaded;
    # commands go to it through a pipe.
    mkfifo "$demo/player-commands"
    "$player" --plugin "$plugin" --rect 100,50,600,500 < "$demo/player-commands" > "$demo/player.out" &
    pids+=($!)
    player_pid=$!
    exec 3> "$demo/player-commands"
    if wait_for_log "handlePlayerHello: player iTunes connected" 20; then
      echo "The plug-in said hello: the player is connected."
    fi
    # Docked at the player's right edge: x = 100 + 600, y = 50 + 5, 490 high.
    # (The plug-in may hold its first report back as the echo of the
    # program's own z-order change; then the user moves the player.)
    docked() { grep -qP 'KivoroParent\tKivoro\t'"$1"'\t55\t[0-9]+\t490' "$KV_DESKTOP_FILE"; }
    x=100
    for ((i = 0; i < 50; i++)); do
      docked $((x + 600)) && break
      if ((i % 10 == 9)); then
        x=$((x == 100 ? 120 : 100))
        echo "move $x 50 600 500" >&3
      fi
      sleep 0.1
    done
    echo "The desktop (top window first; KivoroParent docked at the player's right edge):"
    cat "$KV_DESKTOP_FILE"
    if wait_for_log "navigate: http://127.0.0.1:$port/html/kivoro.html" 20; then
      echo "Logged in: the start page of the service is shown."
    fi
    tracks=$(grep -c '<key>Location</key>' "$player_dir/iTunes Music Library.xml" || true)
    db="$XDG_DATA_HOME/KivoroWorks/CleanupDB"
    rows=0
    for ((i = 0; i < 200; i++)); do
      rows=$(sqlite3 "$db" "SELECT count(*) FROM track_info WHERE state = 0" 2>/dev/null || echo 0)
      [ "$rows" -ge "$tracks" ] && [ "$tracks" -gt 0 ] && break
      sleep 0.1
    done
    echo "The imported library ($rows undo records for $tracks tracks of the player):"
    sqlite3 -header -column "$db" \
      "SELECT t.Filename, i.TrackTitle, i.TrackArtist, i.AlbumTitle FROM track t
       JOIN track_info i ON i.trackId = t.id WHERE i.state = 0" 2>/dev/null || true
    echo "play 1" >&3
    if wait_for_log "xmlrpc response for Kivoro.logSongPlay" 20; then
      echo "The player played track 1; the program reported the play to the service."
    fi
    echo "quit" >&3
    exec 3>&-
    rc=0
    wait "$app_pid" || rc=$?
    wait "$player_pid" 2>/dev/null || true
    printf '(KivoroApp ended with the player: exit code %d; 0 is success)\n' "$rc"
  else
    section "KivoroApp -d --no-update --no-itunes: a normal run, ended by a keyboard break"
    log_from=$(($(wc -l < "$log") + 1))
    (cd "$demo" && exec "$app" -d --no-update --no-itunes) &
    pid=$!
    if wait_for_log "/html/noconnection_" 20; then
      echo "The 2000 ms timer has shown the local \"noconnection\" page (no web service here)."
    else
      echo "The \"noconnection\" page did not come within 20 s."
    fi
    kill -INT "$pid" 2>/dev/null || true
    rc=0
    wait "$pid" || rc=$?
    printf '(exit code %d; 0 is success)\n' "$rc"
  fi
  echo "Its log lines:"
  tail -n +"$log_from" "$log"
else
  section "KivoroApp is not built (target KivoroApp), or there is no display"
fi

section "Not built yet"
cat <<'TEXT'
These parts come in later issues, so the demo cannot show them yet:
  - identification (the identification SDK stand-in and the engine), the
    library analyzer and the clean-up, apply/undo and album-art controllers.
TEXT

section "The log file"
cat "$log"
