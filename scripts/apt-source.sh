# Sourced by the steps in deps.d that build from Debian source packages.
# Needs: $log (a log file) and a fail function (message) that exits.
# Gives: apt_source_tree PACKAGE FOLDER, which prints the unpacked source
# tree of PACKAGE under FOLDER, fetching it first when it is not there.
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

# apt-get source needs source entries: the machine's own binary entries,
# turned into source entries in a file of their own.
apt_source_entries() {
    srclist=/etc/apt/sources.list.d/orvane-deb-src
    grep -qsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources && return 0
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
        echo >>"$tmp"
    done
    if [ -s "$tmp" ]; then
        $SUDO cp "$tmp" "$srclist.sources"
    else
        grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$tmp" || true
        [ -s "$tmp" ] || { rm -f "$tmp"; fail "no apt sources to derive source entries from"; }
        $SUDO cp "$tmp" "$srclist.list"
    fi
    rm -f "$tmp"
    $SUDO apt-get update -qq >>"$log" 2>&1 || fail "apt-get update failed"
}

# When the mirror has the upstream tarball but not Debian's packaging (a
# mirror behind the index), the upstream tree alone is built.
apt_source_unpack_upstream() {  # package, folder
    upstream=$(ls "$2/$1"_*.orig.tar.* 2>/dev/null | head -n 1)
    [ -n "$upstream" ] || return 1
    echo "Debian's packaging of $1 could not be fetched: building the upstream tree" >>"$log"
    tar -xf "$upstream" -C "$2" >>"$log" 2>&1
}

apt_source_tree() {  # package, folder
    package=$1
    folder=$2
    mkdir -p "$folder"
    tree=$(ls -d "$folder/$package"-*/ 2>/dev/null | head -n 1)
    if [ -z "$tree" ]; then
        apt_source_entries
        rm -rf "$folder/$package"-* "$folder/$package"_*
        # The source indexes may be older than the entries: refresh once and retry.
        (cd "$folder" && apt-get source -qq "$package" >>"$log" 2>&1) ||
            { $SUDO apt-get update -qq >>"$log" 2>&1 && (cd "$folder" && apt-get source -qq "$package" >>"$log" 2>&1); } ||
            apt_source_unpack_upstream "$package" "$folder" ||
            fail "apt-get source $package failed"
        tree=$(ls -d "$folder/$package"-*/ | head -n 1)
    fi
    echo "${tree%/}"
}
