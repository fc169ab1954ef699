#!/bin/sh
# Starts the bridge host with a heap limit sized for the account folders under ZELVORA_HOST_DIR (Node's
# default of about 4 GiB is too small for a thousand accounts, and too large a limit for ten lets a fault
# grow without end). Extra arguments go to node.
set -eu
here=$(dirname "$(readlink -f "$0")")
: "${ZELVORA_HOST_DIR:?ZELVORA_HOST_DIR names no folder}"
node=${ZELVORA_NODE:-node}
limit=$("$node" "$here/heap-limit.js" "$ZELVORA_HOST_DIR")
exec "$node" --max-old-space-size="$limit" "$@" "$here/index.js"
