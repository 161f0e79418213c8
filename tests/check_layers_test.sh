#!/usr/bin/env bash
# Runs scripts/check-layers over small fixture trees: each must fail with its message, the
# last one (every include downwards) must pass. Usage: check_layers_test.sh CHECK-LAYERS
set -uo pipefail
check=${1:-"$(dirname "$0")/../scripts/check-layers"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | expect (fail/pass) | message part | files: path=include,include (empty: no includes)
cases=(
  'one layer up|fail|data may not include the higher layer config|data/a.cpp=config/b.h;config/b.h='
  'same layer|fail|gfx and sound share a layer|gfx/a.cpp=sound/b.h;sound/b.h='
  'folder missing from the order|fail|folder extras is not in the layer order|extras/a.cpp=;core/b.h='
  'include into a missing folder|fail|folder extras is not in the layer order|gfx/a.cpp=extras/b.h;extras/b.h='
  'relative path up|fail|gfx may not include the higher layer shell|gfx/a.cpp=../shell/x.h;shell/x.h='
  'angle brackets up|fail|engine may not include the higher layer mixer|engine/a.cpp=<mixer/m.h>;mixer/m.h='
  'sources past the contract|fail|sources uses only contract.h, input.h, setup_hooks.h of engine|sources/s.cpp=engine/rows.h;engine/rows.h='
  'sources reading the clock|fail|sources uses only alloc.h, log.h, random.h, slices.h of core|sources/s.cpp=core/clock.h;core/clock.h='
  'every include downwards|pass|every include runs downwards|shell/a.cpp=a.h,core/log.h,../gfx/b.h,<vector>;shell/a.h=;core/log.h=;gfx/b.h=core/log.h;sources/s.cpp=engine/contract.h,core/log.h,./t.h;sources/t.h=;engine/contract.h='
)

failed=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name expect part files <<<"$c"
  n=$((n + 1))
  dir="$tmp/$n/src"
  mkdir -p "$dir"
  IFS=';' read -ra entries <<<"$files"
  for e in "${entries[@]}"; do
    path=${e%%=*}
    incs=${e#*=}
    mkdir -p "$(dirname "$dir/$path")"
    : >"$dir/$path"
    IFS=',' read -ra list <<<"$incs"
    for i in "${list[@]}"; do
      if [[ $i == \<* ]]; then echo "#include $i" >>"$dir/$path"; else echo "#include \"$i\"" >>"$dir/$path"; fi
    done
  done
  out=$(bash "$check" "$dir" 2>&1)
  rc=$?
  if { [ "$expect" = fail ] && [ $rc -ne 1 ]; } || { [ "$expect" = pass ] && [ $rc -ne 0 ]; }; then
    echo "FAILED: $name: exit $rc, expected $expect"
    echo "$out"
    failed=1
  elif [[ $out != *"$part"* ]]; then
    echo "FAILED: $name: no \"$part\" in:"
    echo "$out"
    failed=1
  else
    echo "ok: $name"
  fi
done
exit $failed
