#!/usr/bin/env bash
# Takes screenshots of a corvanel program under a virtual X display, with a
# fixed run folder (three records, the first with a picture), so that two
# builds can be compared pixel for pixel.
#
#   scripts/screenshots.sh PROGRAM OUTDIR
#       writes OUTDIR/1-start.png, 2-picture.png, 3-no-picture.png,
#       4-edit-menu.png, 5-add-window.png (and 5-add-window-b.png, taken
#       half a second later: the text cursor blinks)
#   scripts/screenshots.sh --compare DIR_A DIR_B
#       compares the shots of two runs with ImageMagick (compare -metric AE)
#       and prints the number of differing pixels of each; exit status 1
#       when any differ
#
# Needs xvfb-run, xdotool, ImageMagick and iconv.
set -euo pipefail

shots=(1-start 2-picture 3-no-picture 4-edit-menu 5-add-window)

if [[ "${1:-}" == "--compare" ]]; then
    a="$2" b="$3" differ=0
    for shot in "${shots[@]}"; do
        # The blinking text cursor: the add window counts as equal when
        # either of its two shots in one run matches one in the other.
        best=""
        for x in "$a/$shot.png" "$a/$shot-b.png"; do
            for y in "$b/$shot.png" "$b/$shot-b.png"; do
                [[ -f "$x" && -f "$y" ]] || continue
                n=$(compare -metric AE "$x" "$y" "$b/$shot-diff.png" 2>&1 >/dev/null || true)
                n=${n%% *}
                if [[ -z "$best" ]] || (( ${n%.*} < ${best%.*} )); then best=$n; fi
            done
        done
        echo "$shot: ${best:-missing} pixels differ"
        [[ "$best" == "0" ]] || differ=1
    done
    exit $differ
fi

if [[ "${1:-}" != "--inside" ]]; then
    program="$(readlink -f "$1")"
    out="$(mkdir -p "$2" && cd "$2" && pwd)"
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside "$program" "$out"
fi

program="$2"
out="$3"
work="$(mktemp -d)"
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

# The run folder: the program beside its data, as a portable folder.
run="$work/run"
mkdir -p "$run/images" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp "$program" "$run/corvanel"
printf '甲 有图|http://www.zarvik.example/avatar/1000001/look.html\r\n乙 无图|http://www.zarvik.example/avatar/1000002/look.html\r\nthird|http://h/3\r\n' |
    iconv -f UTF-8 -t GBK >"$run/AvatarDate.vrk"
convert -size 240x160 gradient:'#3060c0-#f0d040' -quality 92 "$run/images/甲 有图.jpg"

cd "$run"
env -i DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/home" PATH="$PATH" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$work/runtime" ./corvanel >"$work/log" 2>&1 &
pid=$!
window=""
for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --name 'Corvanel' 2>/dev/null | head -1 || true)"
    [[ -n "$window" ]] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/log" >&2; echo "the program ended" >&2; exit 1; }
    sleep 0.2
done
[[ -n "$window" ]] || { echo "no window" >&2; exit 1; }
sleep 1.5

eval "$(xdotool getwindowgeometry --shell "$window")" # X, Y, WIDTH, HEIGHT
menu_height=$((HEIGHT - 406 - 20))                    # client area 406, status bar 20

shot() {
    # Out of the way, so no tooltip or hover shows.
    xdotool mousemove 0 0
    sleep "${2:-0.8}"
    import -window root "$out/$1.png"
}
click() { # x y in the window
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

shot 1-start
click 60 $((menu_height + 136 + 8))  # the first record, which has a picture
shot 2-picture
xdotool key Down                     # the second, which has none
shot 3-no-picture
click 60 $((menu_height / 2))        # "编辑" on the menu bar
shot 4-edit-menu 1
xdotool key Escape
sleep 0.5
xdotool key ctrl+n                   # the add window
shot 5-add-window 1.2
sleep 0.5
import -window root "$out/5-add-window-b.png"
xdotool key Escape
sleep 0.5
echo "screenshots in $out"
