#!/usr/bin/env bash
# SELECT of 1,000,000 rows x 5 columns through the test sshd: PostgreSQL over our direct channel and MariaDB
# through our forwarding listener, each a fresh process from the SSH handshake to the encoded sql_query reply,
# against psql and mariadb through OpenSSH's `ssh -N -L` to the same sshd, timed from starting ssh to the
# client's end (whole process trees on both sides: ssh runs as a child of bench/ssh/forwarded.sh, and psql is
# PostgreSQL's own binary, not the wrapper script). Also the first row on a new connection (LIMIT 1). Medians of
# five interleaved runs of wall and CPU time.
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

# compare NAME KIND TARGET_PORT MODE CLIENT...: both sides five times, alternating, as whole process trees.
compare() {
  local name=$1 kind=$2 target=$3 mode=$4
  shift 4
  local ref=() ours=() port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    ref+=("$(timed_process "$root/bench/ssh/forwarded.sh" "$port" "$target" "$@")")
    ours+=("$(timed_process "$bin" "$kind" "$mode")")
  done
  local ref_s ref_cpu ref_kb ours_s ours_cpu ours_kb
  read -r ref_s ref_cpu ref_kb < <(medians "${ref[@]}")
  read -r ours_s ours_cpu ours_kb < <(medians "${ours[@]}")
  echo "$name: ssh -N -L + client ${ref_s} s wall, ${ref_cpu} s CPU; ours ${ours_s} s wall, ${ours_cpu} s CPU," \
       "peak $((ours_kb / 1024)) MiB (medians of 5)"
  ratio_verdict "  time ratio ours/openssh" "$ours_s" "$ref_s" 1.0
  awk -v o="$ours_cpu" -v r="$ref_cpu" 'BEGIN { printf "  cpu ratio ours/openssh = %.2f\n", (r > 0 ? o / r : 0) }'
}

pg_client=("$(psql_binary)" -X -h 127.0.0.1 -p LOCAL -U "$QX_PG_USER" -d postgres -Atc)
maria_client=(mariadb --no-defaults -h 127.0.0.1 -P LOCAL -u "$QX_MARIADB_USER" "-p$QX_MARIADB_PASSWORD" -N -B -e)
compare "PostgreSQL over a channel, 1,000,000 rows" pg "$QX_PG_PORT" --query "${pg_client[@]}" "SELECT * FROM qx_bench_ssh"
compare "PostgreSQL over a channel, first row" pg "$QX_PG_PORT" --first "${pg_client[@]}" "SELECT * FROM qx_bench_ssh LIMIT 1"
compare "MariaDB through the forwarder, 1,000,000 rows" mariadb "$QX_MARIADB_PORT" --query "${maria_client[@]}" "SELECT * FROM qx_bench.t"
compare "MariaDB through the forwarder, first row" mariadb "$QX_MARIADB_PORT" --first "${maria_client[@]}" "SELECT * FROM qx_bench.t LIMIT 1"
