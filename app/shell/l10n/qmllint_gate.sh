#!/usr/bin/env bash
# qmllint must accept the good fixture and reject the one with a misspelt text key.
set -u
lint=$1 import=$2 data=$3
if ! "$lint" -I "$import" "$data/good.qml"; then
  echo "qmllint rejected the good fixture"; exit 1
fi
if "$lint" -I "$import" "$data/misspelt.qml" >/dev/null 2>&1; then
  echo "qmllint accepted a misspelt key"; exit 1
fi
echo "qmllint gate holds"
