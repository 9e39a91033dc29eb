#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and runs with; a no-op when all are present.
set -euo pipefail
packages=(build-essential cmake pkgconf qt6-base-dev libsodium-dev libasound2-dev
          libmosquitto-dev mosquitto mosquitto-clients openssl
          libmodbus-dev mbpoll python3-pymodbus python3-serial-asyncio
          xvfb xauth fonts-dejavu-core desktop-file-utils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
