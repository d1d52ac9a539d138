#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns through the test sshd: PostgreSQL over our direct channel and MariaDB
# through our forwarding listener, each a fresh process from the SSH handshake to the encoded sql_query reply,
# against psql and mariadb through OpenSSH's `ssh -N -L` to the same sshd, timed from starting ssh to the
# client's end (whole processes on both sides). Also the first row on a new connection (LIMIT 1). Medians
# of five interleaved runs; our peak memory from the last run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
bin="$build/bench/ssh/qx_bench_ssh_query"
. "$root/bench/lib.sh"

# Our known_hosts, and ssh's, stay in a scratch folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_DATA_HOME="$scratch/data"
# The test sshd is known, as a user's own known_hosts would know it: a first contact would ask the user.
mkdir -p "$scratch/.ssh"
echo "[$QX_SSH_HOST]:$QX_SSH_PORT $(cat "$QX_SSH_HOST_KEY")" > "$scratch/.ssh/known_hosts"
"$bin" pg --create
"$bin" mariadb --create

free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || { echo "$port"; return; }
  done
}

# openssh_forward LOCAL_PORT TARGET_PORT CLIENT...: the client gets LOCAL_PORT in place of the word LOCAL.
openssh_forward() {
  local local_port=$1 target=$2 ctl="$scratch/ctl"
  shift 2
  ssh -f -N -M -S "$ctl" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o ExitOnForwardFailure=yes -i "$QX_SSH_KEY" -p "$QX_SSH_PORT" \
    -L "$local_port:127.0.0.1:$target" "$QX_SSH_USER@$QX_SSH_HOST" 2>/dev/null
  "${@/LOCAL/$local_port}" >/dev/null
  ssh -S "$ctl" -O exit x 2>/dev/null
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME FIRST_SQL_SUFFIX: runs both sides five times, alternating.
compare() {
  local name=$1 kind=$2 target=$3 mode=$4
  shift 4
  local ref=() ours=() t0 out peak=0 port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    t0=$(now_ms); openssh_forward "$port" "$target" "$@"; ref+=($(( $(now_ms) - t0 )))
    t0=$(now_ms); out=$("$bin" "$kind" "$mode"); ours+=($(( $(now_ms) - t0 )))
    peak=$(sed -E 's/.*peak_rss_kb=([0-9]+).*/\1/' <<<"$out")
  done
  local r o
  r=$(printf '%s\n' "${ref[@]}" | median)
  o=$(printf '%s\n' "${ours[@]}" | median)
  awk -v n="$name" -v r="$r" -v o="$o" -v p="$peak" 'BEGIN {
    printf "%s: ssh -N -L + client %d ms, ours %d ms, ratio ours/openssh = %.2f (goal <= 1.00), our peak memory %.1f MiB\n",
      n, r, o, o / r, p / 1024 }'
}

pg_client=(psql -h 127.0.0.1 -p LOCAL -U "$QX_PG_USER" -d postgres -Atc)
maria_client=(mariadb --no-defaults -h 127.0.0.1 -P LOCAL -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD" -N -B -e)
compare "PostgreSQL over a channel, 1,000,000 rows" pg "$QX_PG_PORT" --query "${pg_client[@]}" "SELECT * FROM qx_bench_ssh"
compare "PostgreSQL over a channel, first row" pg "$QX_PG_PORT" --first "${pg_client[@]}" "SELECT * FROM qx_bench_ssh LIMIT 1"
compare "MariaDB through the forwarder, 1,000,000 rows" mariadb "$QX_MARIADB_PORT" --query "${maria_client[@]}" "SELECT * FROM qx_bench.t"
compare "MariaDB through the forwarder, first row" mariadb "$QX_MARIADB_PORT" --first "${maria_client[@]}" "SELECT * FROM qx_bench.t LIMIT 1"
