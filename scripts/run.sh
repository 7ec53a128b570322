#!/usr/bin/env bash
# Sets up, builds, installs into the portable folder and starts the program.
# The records, pictures and settings live in that folder, outside the clone.
# The program also goes into the user's application menu, started from there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home_folder="${CORVANEL_HOME:-$HOME/Corvanel}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" corvanel corvanel_pageview
cmake --install "$root/build" --component portable --prefix "$home_folder" >/dev/null
home_folder="$(cd "$home_folder" && pwd)"
bash "$root/packaging/install-user-entry.sh" "$home_folder/corvanel"
echo "Corvanel is installed in $home_folder and in your application menu"
exec "$home_folder/corvanel"
