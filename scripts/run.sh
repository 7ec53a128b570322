#!/usr/bin/env bash
# Sets up, builds, installs into the portable folder and starts the program.
# The records, pictures and settings live in that folder, outside the clone.
# The program also goes into the user's application menu, started from there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home_folder="${CORVANEL_HOME:-$HOME/Corvanel}"
warn_if_root() {
    [ "$(id -u)" = 0 ] || return 0
    cat >&2 <<'EOF'
Warning: you are running this as root. The program runs, but its page engine
does not run as root: 下载图片 will only say 网页浏览组件无法加载，不能显示网页。
Run scripts/run.sh as a normal user instead (it uses sudo for the packages).
EOF
}
warn_if_root
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" corvanel corvanel_pageview
cmake --install "$root/build" --component portable --prefix "$home_folder" >/dev/null
home_folder="$(cd "$home_folder" && pwd)"
bash "$root/packaging/install-user-entry.sh" "$home_folder/corvanel"
echo "Corvanel is installed in $home_folder and in your application menu"
warn_if_root
exec "$home_folder/corvanel"
