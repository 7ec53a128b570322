#!/usr/bin/env bash
# Draws the built-in pictures with ImageMagick and the WenQuanYi font.
# The results are kept in pictures/ and icons/; run this again only to change
# the artwork.
set -euo pipefail
cd "$(dirname "$0")/pictures"
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

# 352 x 252 GIF panels: background 247, a one-pixel frame 211 along the four
# edges, words in 195 (all RGB greys). The colours are mapped onto a fixed grey
# palette without dithering, so the three colours stay exact in the GIF.
palette=$(mktemp --suffix=.gif)
trap 'rm -f "$palette"' EXIT
convert xc:'rgb(247,247,247)' xc:'rgb(211,211,211)' xc:'rgb(195,195,195)' \
    xc:'rgb(203,203,203)' xc:'rgb(219,219,219)' xc:'rgb(227,227,227)' \
    xc:'rgb(235,235,235)' xc:'rgb(241,241,241)' +append "$palette"
panel() { # output text gravity y-offset
    convert -size 350x250 xc:'rgb(247,247,247)' \
        -fill 'rgb(195,195,195)' -font "$font" -pointsize 44 \
        -gravity "$3" -annotate "+0+$4" "$2" \
        -bordercolor 'rgb(211,211,211)' -border 1 \
        +dither -remap "$palette" -strip "$1"
}
panel preview.gif '预览图' center 0
panel placeholder.gif '暂无预览图' north 55

# 573 x 80 header banner: blue gradient, faint circles, a light rule at the
# bottom, the name with a soft shadow.
convert -size 573x80 gradient:'rgb(52,88,152)-rgb(136,182,228)' \
    -fill 'rgba(255,255,255,0.10)' -draw 'circle 470,10 470,70' \
    -draw 'circle 530,60 530,105' -draw 'circle 400,85 400,125' \
    -fill 'rgba(255,255,255,0.35)' -draw 'rectangle 0,76 573,77' \
    -font "$font" -fill 'rgba(0,0,0,0.25)' -pointsize 34 -gravity west -annotate +26+2 'Corvanel' \
    -fill white -annotate +24+0 'Corvanel' \
    -pointsize 18 -fill 'rgb(235,242,250)' -gravity east -annotate +24+0 'Zarvik 纸娃娃预览' \
    -quality 95 banner.jpg

# The program logo, drawn once at 256 x 256: an orange tile with a white C.
# The 85 x 85 logo (also the window icon) and the desktop icons of every size
# are scaled down from this one picture.
master=$(mktemp --suffix=.png)
trap 'rm -f "$palette" "$master"' EXIT
convert -size 256x256 radial-gradient:'rgb(252,220,130)-rgb(210,112,36)' \
    -fill none -stroke 'rgba(255,255,255,0.6)' -strokewidth 6 \
    -draw 'roundrectangle 12,12 243,243 36,36' -stroke none \
    -font "$font" -fill 'rgba(120,50,0,0.35)' -pointsize 157 -gravity center -annotate +6+6 'C' \
    -fill white -annotate +0+0 'C' \
    -strip "$master"
convert "$master" -filter Lanczos -resize 85x85 -quality 95 logo.jpg

# Desktop icons in the hicolor theme layout, as they are installed.
for size in 16 32 48 64 128 256; do
    mkdir -p "../icons/hicolor/${size}x${size}/apps"
    convert "$master" -filter Lanczos -resize "${size}x${size}" -depth 8 -strip \
        "../icons/hicolor/${size}x${size}/apps/corvanel.png"
done
