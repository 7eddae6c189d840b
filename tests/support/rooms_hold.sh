#!/bin/sh
# Fails, naming each file and header, where a room of the source tree at $1
# includes a header of a room it may not use. A check's room uses frame/,
# capture/ and itself; capture/ uses frame/; checkhost (host/) also takes the
# product check's version order.
set -eu
root=$1
allowed() {
    case $1 in
    frame) echo "frame" ;;
    capture) echo "capture frame" ;;
    host) echo "host capture frame products" ;;
    *) echo "$1 capture frame" ;;
    esac
}
rooms="frame capture gpu stack products host"
status=0
for room in $rooms; do
    [ -d "$root/$room" ] || continue
    uses=$(allowed "$room")
    for file in $(find "$root/$room" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \)); do
        for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
            for other in $rooms; do
                case " $uses " in *" $other "*) continue ;; esac
                [ -d "$root/$other" ] || continue
                if [ -n "$(find "$root/$other" -type f -path "*/$header" | head -n 1)" ]; then
                    echo "${file#"$root"/} includes $header of $other/"
                    status=1
                fi
            done
        done
    done
done
exit $status
