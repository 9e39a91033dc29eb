#!/usr/bin/env bash
# The Debian package as apt would get it: made by CPack from this build's programs (as
# scripts/package.sh makes it), then read back with dpkg-deb.
#   test_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
architecture=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tavolin_${version}_${architecture}.deb" ] ||
    fail "file name $(basename "$deb"), expected tavolin_${version}_${architecture}.deb"
[ "$(dpkg-deb -f "$deb" Package)" = tavolin ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "Architecture"

# Exactly these files, nothing else (no libraries, tests or headers of the build): the
# programs, the desktop entry and icons, the manual pages, and the documentation as the source
# tree has it.
doc=./usr/share/doc/tavolin
expected_files=$({ cat <<'LIST'
./usr/bin/tavolin
./usr/bin/tavolin-cli
./usr/bin/tavolin-sim
./usr/share/applications/tavolin.desktop
./usr/share/icons/hicolor/48x48/apps/tavolin.png
./usr/share/icons/hicolor/64x64/apps/tavolin.png
./usr/share/icons/hicolor/256x256/apps/tavolin.png
./usr/share/icons/hicolor/scalable/apps/tavolin.svg
./usr/share/man/man1/tavolin.1.gz
./usr/share/man/man1/tavolin-cli.1.gz
./usr/share/man/man1/tavolin-sim.1.gz
./usr/share/man/man5/tavolin-files.5.gz
./usr/share/man/man5/Tavolin_mqtt.ini.5.gz
./usr/share/man/man5/Tavolin_modbus.ini.5.gz
./usr/share/doc/tavolin/copyright
./usr/share/doc/tavolin/LICENSE
./usr/share/doc/tavolin/README.md
./usr/share/doc/tavolin/NEWS.md
./usr/share/doc/tavolin/CONTRIBUTING.md
LIST
(cd "$source_dir" && find docs -type f \( -name '*.md' -o -name '*.png' \)) | sed "s#^#$doc/#"
} | sort)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
[ "$files" = "$expected_files" ] ||
    fail "package files differ from the expected list:
$(diff <(echo "$expected_files") <(echo "$files") || true)"
for program in tavolin tavolin-cli tavolin-sim; do
    grep -Eq "^-rwxr-xr-x root/root +[0-9]+ .* \./usr/bin/$program$" <<<"$listing" ||
        fail "$program is not an executable owned by root"
done

# Depends: what the programs link, found by dpkg-shlibdeps (hence the versions), and Qt's
# platform plugins.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 'libsodium[0-9]+' \
               libasound2 'libmosquitto1' libc6 'libstdc\+\+6'; do
    grep -Eq "(^|, )$package \(>= [^)]+\)(,|$)" <<<"$depends" ||
        fail "Depends does not name $package with its version: $depends"
done
grep -Eq "(^|, )qt6-qpa-plugins(,|$)" <<<"$depends" || fail "Depends lacks qt6-qpa-plugins"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
entry="$root/usr/share/applications/tavolin.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not a packaged program"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -e "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
# A PNG's width and height are the two big-endian words at byte 16.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
for size in 48x48 64x64 256x256; do
    file="$root/usr/share/icons/hicolor/$size/apps/$icon.png"
    [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$file is no PNG"
    [ "$(png_size "$file")" = "$size" ] || fail "$file is $(png_size "$file"), not $size"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the SVG icon"

for page in tavolin.1 tavolin-cli.1 tavolin-sim.1 tavolin-files.5 Tavolin_mqtt.ini.5 \
            Tavolin_modbus.ini.5; do
    section=${page##*.}
    name=${page%.*}
    text=$(gzip -dc "$root/usr/share/man/man$section/$page.gz") || fail "$page.gz is not gzip"
    title=$(tr '[:lower:]' '[:upper:]' <<<"$name" | sed 's/-/\\\\-/g; s/\./\\./g')
    grep -Eq "^\.TH $title $section " <<<"$text" || fail "$page: no section $section title"
    grep -q '^\.SH NAME' <<<"$text" || fail "$page: no NAME section"
done

# The documentation: the guides as in the source tree, the Debian copyright file in its
# machine-readable format, every local link of the installed guides to an installed file.
for file in LICENSE README.md NEWS.md docs/operator-guide.md docs/admin-guide.md docs/mqtt.md \
            docs/modbus.md; do
    cmp -s "$source_dir/$file" "$root/usr/share/doc/tavolin/$file" || fail "doc $file differs"
done
copyright="$root/usr/share/doc/tavolin/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
grep -q '^Files: \*' "$copyright" && grep -q '^License: ' "$copyright" ||
    fail "copyright lacks its Files and License fields"
# LICENSE states what the copyright file does: no licence is granted.
for statement in 'The source tree states no licence' 'No licence is granted'; do
    grep -q "$statement" "$root/usr/share/doc/tavolin/LICENSE" && grep -q "$statement" "$copyright" ||
        fail "LICENSE and copyright do not both say: $statement"
done
while read -r guide; do
    folder=$(dirname "$guide")
    for target in $(grep -oE '\]\([^)#: ]+[)#]' "$guide" | sed 's/^](//; s/.$//'); do
        [ -e "$folder/$target" ] || fail "${guide#"$root"}: link to $target, not installed"
    done
done < <(find "$root/usr/share/doc/tavolin" -name '*.md')

# The packaged (stripped) programs run and answer their help without a display.
version_text=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tavolin" --version) ||
    fail "tavolin --version"
[ "$version_text" = "tavolin ${version%-*}" ] || fail "tavolin --version says '$version_text'"
for check in "tavolin --dir" "tavolin-cli --dir" "tavolin-sim --workdir"; do
    read -r program option <<<"$check"
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --help) ||
        fail "$program --help fails"
    grep -qF -- "$option" <<<"$help" || fail "$program --help does not tell $option"
done

[ $failures -eq 0 ] || exit 1
echo "package $(basename "$deb"): contents, control fields and desktop entry as expected"
