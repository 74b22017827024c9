#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git python3
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev
  libfmt-dev nlohmann-json3-dev libpcre2-dev libasio-dev
  libhowardhinnant-date-dev libstb-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libfontconfig-dev
  xvfb xauth fonts-dejavu-core
  curl openjdk-17-jre-headless google-cloud-cli-firestore-emulator
  clang-14 libclang-rt-14-dev
  libx11-dev libxi-dev libxtst-dev libatspi2.0-dev libglib2.0-dev libgtk-3-dev
  openbox dbus dbus-x11 at-spi2-core
)

# One query for the whole list, so that a machine that has everything is done at once and quietly.
declare -A have=()
while read -r name want ok state; do
  if [ "$want $ok $state" = "install ok installed" ]; then have[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  if [ -z "${have[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -y
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
