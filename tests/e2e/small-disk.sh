#!/bin/sh
# Mounts (or unmounts) a 160 KiB tmpfs for the orvane command's disk-full
# cases: a real file system that fills up in the middle of a render. Only
# root can mount; for anyone else this does nothing and those cases are
# skipped. Usage: small-disk.sh mount|unmount FOLDER
set -u
folder=$2
case $1 in
mount)
    mkdir -p "$folder"
    if ! mountpoint -q "$folder"; then
        [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=160k orvane-small-disk "$folder" 2>/dev/null
    fi
    mountpoint -q "$folder" && : > "$folder/.mounted"
    ;;
unmount)
    mountpoint -q "$folder" && umount "$folder"
    rmdir "$folder" 2>/dev/null
    ;;
esac
exit 0
