#!/usr/bin/env bash
# qmllint over every QML file of the app's built modules (`src`, the copies beside each module's
# qmldir), against the type information of the built modules. Two checks stay off: "unqualified" (a delegate or a loaded component reading an id of
# its own document, and the launch gate's `gate` seen by the page it loads, both resolved by QML
# at run time) and "deferred-property-id" (an id inside a control's contentItem, which only makes
# that one assignment immediate). Every other warning fails.
set -u
lint=$1 import=$2 src=$3
status=0
count=0
while IFS= read -r -d '' f; do
  count=$((count + 1))
  if ! out=$("$lint" -I "$import" --unqualified disable --deferred-property-id disable "$f" 2>&1)
  then
    echo "$out"
    status=1
  fi
done < <(find "$src" -name '*.qml' -not -path '*/testdata/*' -print0 | sort -z)
echo "qmllint: $count files checked"
exit $status
