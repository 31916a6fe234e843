#!/bin/sh
# Runs veilmark-plan end to end: one document with labelled matches and the CSV, and the
# errors of unusable input.
set -u
tool="$1"
fail=0

check() {  # description, expected exit status, input, grep pattern for the output
    out=$(printf '%s' "$3" | "$tool" --csv 2>&1)
    status=$?
    if [ "$status" -ne "$2" ] || ! printf '%s' "$out" | grep -q -- "$4"; then
        echo "FAIL: $1 (exit $status)"
        echo "$out"
        fail=1
    fi
}

doc='{"profile":"client-demo","allowlist":["ALICE@corp.io"],"lines":[
 {"text":"mail alice@corp.io, bob@corp.io","bbox":[0,0,310,12]},
 {"text":"ip 8.8.8.8","bbox":[0,20,100,12],"char_boxes":[[0,20,10,12],[10,20,10,12],[20,20,10,12],
  [30,20,10,12],[40,20,10,12],[50,20,10,12],[60,20,10,12],[70,20,10,12],[80,20,10,12],[90,20,10,12]]}]}'
check "regions in plan order" 0 "$doc" '"x":197.0,"y":-3.0,"w":116.0,"h":18.0,"style":{"kind":"solid","fill":"black"},"label":"\[EMAIL-1\]","category":"email","severity":"identifier","value":"bob@corp.io"}'
check "ip region from its character boxes" 0 "$doc" '"x":27.0,"y":17.0,"w":76.0,"h":18.0'
check "mapping CSV" 0 "$doc" '^\[IP-1\],ipv4,8.8.8.8$'
check "malformed JSON" 1 '{"lines": [' 'input is not valid JSON (at byte'
check "wrong shape" 1 '{"lines":[{"text":"x","bbox":[1,2,3]}]}' 'lines\[0\].bbox must be an array of four numbers'
check "no lines" 1 '{"profile":"public-blog"}' '"lines" must be an array'

exit $fail
