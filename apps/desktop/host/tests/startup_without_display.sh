#!/bin/sh
# Without a display the shell cannot run: one line on stderr, exit status 101.
host="$1"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME=/nonexistent "$host" 2>&1 >/dev/null)
code=$?
lines=$(printf '%s\n' "$err" | grep -c .)
if [ "$code" -ne 101 ]; then echo "expected exit 101, got $code: $err"; exit 1; fi
case "$err" in "error running Kelo Code: "*) ;; *) echo "unexpected message: $err"; exit 1 ;; esac
if [ "$lines" -ne 1 ]; then echo "expected one line, got: $err"; exit 1; fi
echo "ok: $err"
