#!/usr/bin/env bash
# Puts a copy of the program into the current user's application menu: the
# desktop entry, pointing at the given program file, and the icons, under
# ${XDG_DATA_HOME:-~/.local/share}. scripts/run.sh calls it for the portable
# folder. Usage: install-user-entry.sh /path/to/corvanel
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
app_id=example.corvanel.Corvanel
program="${1:?usage: install-user-entry.sh /path/to/corvanel}"
case "$program" in
/*) ;;
*) program="$PWD/$program" ;;
esac
if [[ "$program" == *$'\n'* || "$program" == *$'\r'* ]]; then
    echo "install-user-entry.sh: a path with a line break cannot go into a desktop entry" >&2
    exit 1
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}"

# The Exec value: the path as one quoted argument, with \ " ` $ escaped inside
# the quotes and % doubled; then every backslash doubled again, as a desktop
# entry string wants it.
exec_arg="$program"
exec_arg="${exec_arg//\\/\\\\}"
exec_arg="${exec_arg//\"/\\\"}"
exec_arg="${exec_arg//\`/\\\`}"
exec_arg="${exec_arg//\$/\\\$}"
exec_arg="${exec_arg//%/%%}"
exec_arg="\"$exec_arg\""
exec_arg="${exec_arg//\\/\\\\}"

mkdir -p "$data/applications"
entry="$data/applications/$app_id.desktop"
while IFS= read -r line; do
    if [[ "$line" == Exec=* ]]; then
        printf 'Exec=%s\n' "$exec_arg"
    else
        printf '%s\n' "$line"
    fi
done <"$here/$app_id.desktop" >"$entry.new"
mv "$entry.new" "$entry"

for icon in "$root"/src/resources/icons/hicolor/*/apps/corvanel.png; do
    size="$(basename "$(dirname "$(dirname "$icon")")")"
    install -D -m 644 "$icon" "$data/icons/hicolor/$size/apps/corvanel.png"
done
# Menus notice new icons by the theme folder's time.
touch "$data/icons/hicolor"
