#!/usr/bin/env bash
# Sets up, builds, installs into the portable folder and starts the program.
# The records, pictures and settings live in that folder, outside the clone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home_folder="${CORVANEL_HOME:-$HOME/Corvanel}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" corvanel corvanel_pageview
cmake --install "$root/build" --prefix "$home_folder" >/dev/null
echo "Corvanel is installed in $home_folder"
exec "$home_folder/corvanel"
