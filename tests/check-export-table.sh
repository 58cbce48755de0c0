#!/bin/sh
# The library's export table holds exactly the names of the module-definition
# file: no name missing, none decorated, nothing else (no internal function,
# no template code of the standard library).
# Usage: check-export-table.sh LIBRARY DEF_FILE TOOL (objdump for a DLL, nm otherwise)
library=$1
definitions=$2
tool=$3
expected=$(sed -n '/^EXPORTS/,$p' "$definitions" | sed -e 's/;.*//' -e '/^EXPORTS/d' \
    -e 's/@[0-9]*//' -e 's/[[:space:]]//g' -e '/^$/d' | sort)
case $library in
    *.dll) actual=$("$tool" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort) ;;
    *) actual=$("$tool" -D --defined-only --format=posix "$library" | awk '{print $1}' | sort) ;;
esac
[ -n "$actual" ] || { echo "no export table read from $library"; exit 1; }
if [ "$expected" = "$actual" ]; then
    echo "$(echo "$actual" | wc -l) exports, as the table lists"
    exit 0
fi
echo "export table of $library differs from $definitions (- listed only, + exported only):"
listed=$(mktemp) && exported=$(mktemp)
printf '%s\n' "$expected" > "$listed"
printf '%s\n' "$actual" > "$exported"
diff -u "$listed" "$exported" | tail -n +3
rm -f "$listed" "$exported"
exit 1
