#!/usr/bin/env bash
# The sample data folder of scripts/run.sh (and of the docs test): four objects on COM1 and
# COM2, event rules, the settings byte, a simulator scenario, and two accounts.
#   make-demo.sh DIR TAVOLIN_CLI [ADMIN_PASSWORD [OPERATOR_PASSWORD]]
set -euo pipefail
demo_dir=$1
cli=$2
admin_password="${3:-demo-admin}"
operator_password="${4:-demo-oper}"

# One 48-byte record of ObjectsConfig.dat: port, address, id (int32 little-endian), the name
# in Windows-1251 padded with zeros to 28 bytes, 8 reserved/counter bytes.
object_record() {
    local port=$1 address=$2 id=$3 name=$4 value
    for value in "$port" "$address" "$id"; do
        printf "\\x$(printf %02x $((value & 255)))\\x$(printf %02x $((value >> 8 & 255)))\\x00\\x00"
    done
    local bytes
    bytes=$(printf '%s' "$name" | iconv -f UTF-8 -t CP1251 | od -An -v -tx1 | tr -d ' \n')
    printf "$(printf '%s' "$bytes" | sed 's/../\\x&/g')"
    head -c $((28 - ${#bytes} / 2 + 8)) /dev/zero
}

mkdir -p "$demo_dir"
{
    object_record 1 1 1 "Ввод 1 секции"
    object_record 1 2 2 "Ввод 2 секции"
    object_record 1 3 3 "Секционный выключатель"
    object_record 2 7 4 "ТП-7 отходящая линия"
} >"$demo_dir/ObjectsConfig.dat"
printf '1,1,0,Дуговое замыкание\r\n2,0,1,Срабатывание МТЗ\r\n3,1,1,Дуга и МТЗ\r\n4,0,0,Неисправность датчика\r\n' |
    iconv -f UTF-8 -t CP1251 >"$demo_dir/Rules.txt"
printf '\x00' >"$demo_dir/Tavolin_01.cfg"
cat >"$demo_dir/scenario.json" <<'JSON'
{"wireTime": true,
 "lines": [{"name": "COM1", "units": [{"address": 1, "clock": "now", "recorder": {"fill": 12}},
                                      {"address": 2, "clock": "now"},
                                      {"address": 3, "clock": "now", "state": 1}]},
           {"name": "COM2", "units": [{"address": 7, "clock": "now", "recorder": {"fill": 40}}]}],
 "script": [{"at": 20, "do": "inject COM1 2 1"}]}
JSON
printf '%s\n%s\n' "$admin_password" "$admin_password" |
    "$cli" --dir "$demo_dir" user add admin --group 1 >/dev/null
printf '%s\n%s\n%s\n' "$admin_password" "$operator_password" "$operator_password" |
    "$cli" --dir "$demo_dir" --user admin user add oper --group 2 >/dev/null
