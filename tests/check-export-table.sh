#!/bin/sh
# The library's export table holds exactly the names of the module-definition
# file: no name missing, none decorated, nothing else (no internal function,
# no template code of the standard library, no export by ordinal alone, no
# forwarder), and a DLL calls itself by the file's LIBRARY name.
# Usage: check-export-table.sh LIBRARY DEF_FILE TOOL (objdump for a DLL, nm otherwise)
library=$1
definitions=$2
tool=$3
fail() { echo "$library: $*"; exit 1; }
[ -f "$library" ] || fail "not built"
expected=$(sed -n '/^EXPORTS/,$p' "$definitions" | sed -e 's/;.*//' -e '/^EXPORTS/d' \
    -e 's/@[0-9]*//' -e 's/[[:space:]]//g' -e '/^$/d' | sort)
[ -n "$expected" ] || { echo "no EXPORTS read from $definitions"; exit 1; }
case $library in
    *.dll)
        table=$("$tool" -p "$library") || fail "$tool cannot read it"
        actual=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                 sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
        # Every address the table exports has a name: an entry beyond the
        # names would be reachable by ordinal.
        addresses=$(printf '%s\n' "$table" | sed -n '/^Export Address Table -- /,/^$/p' | grep -c 'RVA$')
        forwarders=$(printf '%s\n' "$table" | sed -n '/^Export Address Table -- /,/^$/p' | grep -c 'Forwarder RVA')
        named=$(printf '%s\n' "$actual" | grep -c .)
        [ "$addresses" = "$named" ] || fail "$addresses exported addresses but $named names"
        [ "$forwarders" = 0 ] || fail "$forwarders exports forwarded to another library"
        want=$(sed -n 's/^LIBRARY[[:space:]]*\([^[:space:];]*\).*/\1/p' "$definitions")
        name=$(printf '%s\n' "$table" | sed -n 's/^Name[[:space:]]*[0-9a-fA-F]*[[:space:]]*//p' | head -n 1)
        [ "$name" = "$want" ] || fail "its export directory names it \"$name\", not \"$want\""
        ;;
    *) actual=$("$tool" -D --defined-only --format=posix "$library" | awk '{print $1}' | sort) ||
           fail "$tool cannot read it" ;;
esac
[ -n "$actual" ] || fail "no export table read"
decorated=$(printf '%s\n' "$actual" | grep -E '@|^_' || true)
[ -z "$decorated" ] || fail "decorated names exported: $(echo $decorated)"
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
