#!/usr/bin/env bash
# Builds the Debian package of tavolin, tavolin-cli and tavolin-sim (CPack; Depends: from
# dpkg-shlibdeps) from the build in build/, and prints its path.
#   scripts/package.sh              package in build/package/
#   BUILD_DIR=... PACKAGE_DIR=... scripts/package.sh
# Install it with: sudo apt install ./build/package/tavolin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
package_dir="${PACKAGE_DIR:-$build_dir/package}"

scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j2 --target tavolin tavolin-cli tavolin-sim man_pages
rm -f "$package_dir"/tavolin_*.deb
cpack --config "$build_dir/CPackConfig.cmake" -B "$package_dir" >"$build_dir/cpack.log" 2>&1 ||
    { cat "$build_dir/cpack.log" >&2; exit 1; }
ls "$package_dir"/tavolin_*.deb
