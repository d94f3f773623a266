#!/usr/bin/env bash
# The main job for now: the preferences tool kv_prefs writes a few
# preferences into a preferences file and reads them back, then the file and
# the shared log it wrote are shown. Everything happens in a fresh temporary
# folder (HOME, XDG_*, TMPDIR and the registry file point inside it), which
# is removed at the end.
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

demo=$(mktemp -d "${TMPDIR:-/tmp}/kivorina-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT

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

section "The log file"
cat "$log"
