#!/usr/bin/env bash
# The reference's whole process tree: OpenSSH's `ssh -N -L LOCAL_PORT:127.0.0.1:TARGET_PORT` as a child of this
# script, the client once ssh says its listener is up, then ssh ended. Being children, ssh and the client
# both count in the CPU time and peak memory that /usr/bin/time reports for this script (`ssh -f` would
# leave ssh outside it).
# Usage: forwarded.sh LOCAL_PORT TARGET_PORT CLIENT...   (the word LOCAL in CLIENT becomes LOCAL_PORT)
set -euo pipefail
local_port=$1 target=$2
shift 2
coproc SSH {
  exec ssh -v -N -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o ExitOnForwardFailure=yes -i "$QX_SSH_KEY" -p "$QX_SSH_PORT" \
    -L "$local_port:127.0.0.1:$target" "$QX_SSH_USER@$QX_SSH_HOST" 2>&1 > /dev/null
}
ssh_pid=$SSH_PID
# ssh logs this line once it listens on the local port.
while read -r line <&"${SSH[0]}"; do
  [[ $line == *"Local forwarding listening on "* ]] && break
done
exec 3<&"${SSH[0]}"  # a background job does not get the coprocess's descriptors
cat <&3 > /dev/null &  # its later log lines, so that ssh never waits on a full pipe
exec 3<&-
"${@/LOCAL/$local_port}" > /dev/null
kill "$ssh_pid"
wait "$ssh_pid" 2> /dev/null || true
