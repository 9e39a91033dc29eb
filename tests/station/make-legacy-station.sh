#!/bin/sh
# make-legacy-station.sh DIR EXPORT.reg: a copy of an old installation as it comes off its
# Windows PC - file names in mixed letter case, CR LF lines in Windows-1251, an objects file
# whose last record was cut short, two objects on one port and address, an object with counted
# events but no journal, a program file that is not the station's - and the registry export of
# its accounts (REGEDIT4): a plain password, an account without one, a group out of range.
set -eu
dir=$1
reg=$2
mkdir -p "$dir"

byte() { printf "\\$(printf %03o "$1")"; }
le32() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 24 & 255)); }
le16() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); }
cp1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }
lines() { for line in "$@"; do cp1251 "$line"; printf '\r\n'; done; }

# port address id name events: one 48-byte record of ObjectsConfig.dat.
record() {
    le32 "$1"; le32 "$2"; le32 "$3"
    length=$(cp1251 "$4" | wc -c)
    cp1251 "$4"; head -c $((28 - length)) /dev/zero
    le32 0; le16 "$5"; le16 0
}

{
    record 1 1 1 "Ввод 1" 2
    record 1 2 2 "Ввод 2" 1
    record 1 2 3 "Секция 3" 0
    record 2 5 4 "Насосная" 3
    head -c 20 /dev/zero
} >"$dir/OBJECTSCONFIG.DAT"

lines "1,0,0,Авария" "2,1,1,Перегрев" >"$dir/rules.txt"
printf '\001' >"$dir/TAVOLIN_01.CFG"
lines "1, Ввод 1, Авария, Авария, 14/03/24 08:15:02" \
      "1, Ввод 1, Норма, Сброс, 14/03/2024 08:20:11" >"$dir/journal_1.txt"
lines "2, Ввод 2, Перегрев, Авария, 02/11/2025 17:40" >"$dir/Journal_2.TXT"
lines "1, admin, Запуск программы, 14/03/2024 08:00:00" \
      "1, admin, Старт опроса, 14/03/2024 08:00:05" >"$dir/useractions.txt"
printf 'MZ' >"$dir/Tavolin.exe"

{
    lines 'REGEDIT4' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS]' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS\admin]' \
        '"Pswd"="Zx9-admin"' '"Group"="1"' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS\Иванов]' \
        '"Pswd"="smena1"' '"Group"="2"' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS\guest]' \
        '"Group"="2"' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\HOLTVEN\Tavolin_01\USERS\old]' \
        '"Pswd"="x"' '"Group"="7"'
} >"$reg"
