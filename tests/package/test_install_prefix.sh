#!/usr/bin/env bash
# cmake --install into a prefix it cannot write to stops before copying anything and says
# where and why. Tests run as root, so the prefixes are ones that even root cannot write.
#   test_install_prefix.sh BUILD_DIR
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_refused PREFIX REASON: the install fails, naming the prefix and the reason.
expect_refused() {
    local prefix=$1 reason=$2 output
    if output=$(cmake --install "$build_dir" --prefix "$prefix" 2>&1); then
        echo "FAIL: installing into $prefix succeeded" >&2
        failures=$((failures + 1))
        return
    fi
    output=$(tr -s ' \n' ' ' <<<"$output")
    for text in "Cannot install Tavolin into $prefix:" "$reason" "--prefix DIR"; do
        if ! grep -qF -- "$text" <<<"$output"; then
            echo "FAIL: installing into $prefix: no \"$text\" in: $output" >&2
            failures=$((failures + 1))
        fi
    done
}

expect_refused /proc/tavolin-install-test "No such file or directory"

touch "$work/file"
expect_refused "$work/file" "$work/file is a file, not a folder"

# A file where one of the folders must go: nothing at all is installed.
mkdir -p "$work/prefix/share"
touch "$work/prefix/share/man"
expect_refused "$work/prefix" "$work/prefix/share/man"
installed=$(find "$work/prefix" -type f ! -path "$work/prefix/share/man")
if [ -n "$installed" ]; then
    echo "FAIL: files installed in spite of the refusal: $installed" >&2
    failures=$((failures + 1))
fi

[ $failures -eq 0 ]
