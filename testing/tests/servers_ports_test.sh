#!/usr/bin/env bash
# The test servers' ports: outside the kernel's range for outgoing connections' own ends, and a server whose
# first port is taken by another program (here a listener on 127.0.0.1, as another run's server would be)
# starts on another port. Runs the real servers, as root, as servers.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../servers.sh"
dir=$(mktemp -d /tmp/qx-servers-test.XXXXXX)
chmod 755 "$dir"
: >"$dir/env"
occupier=
cleanup() {
  [ -n "$occupier" ] && kill "$occupier" 2>/dev/null
  stop_all
}
trap cleanup EXIT
trap "exit 1" INT TERM PIPE
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

read -r lo hi </proc/sys/net/ipv4/ip_local_port_range
declare -A seen=()
for _ in $(seq 200); do
  port=$(free_port)
  { (( port >= lo && port <= hi )) || (( port < 1024 || port > 65535 )); } && fail "port $port ($lo-$hi)"
  [ -n "${seen[$port]:-}" ] && fail "port $port given twice"
  seen[$port]=1
done

# free_port hands the taken port out first, as if it had been free when checked.
eval "checked_$(declare -f free_port)"
free_port() {
  if [ ! -e "$dir/taken-given" ]; then
    : >"$dir/taken-given"
    echo "$taken"
    return
  fi
  checked_free_port
}

# Listens on 127.0.0.1:PORT until killed.
occupy() {
  python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
time.sleep(600)' "$1" &
  occupier=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return; sleep 0.05; done
  fail "nothing listens on $1"
}

# server, its start, the variable of its port, the command that shows it answers on that port
cases=(
  "sshd|start_sshd|QX_SSH_PORT|exec 3<>/dev/tcp/127.0.0.1/\$port 4<>/dev/tcp/::1/\$port; head -c 4 <&3 | grep -q SSH-"
  "redis|start_redis|QX_REDIS_PORT|redis-cli -p \$port --user qx --pass qx-secret --no-auth-warning ping"
  "mariadb|start_mariadb|QX_MARIADB_PORT|[ \"\$(mariadb --no-defaults -h 127.0.0.1 -P \$port -uqx -pqx -N -e 'SELECT @@tmpdir')\" = \"\$dir/mariadb/tmp\" ]"
  "postgres|start_postgres|QX_PG_PORT|psql -h 127.0.0.1 -p \$port -U postgres -c 'SELECT 1'"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name start variable answers <<<"$c"
  taken=$(checked_free_port)
  rm -f "$dir/taken-given"
  occupy "$taken"
  set +e
  (set -e; "$start") 2>"$dir/$name.stderr"  # stops at its first failure, as in servers.sh
  started=$?
  set -e
  if (( started != 0 )); then
    fail "$name did not start: $(cat "$dir/$name.stderr")"
  else
    port=$(grep "^$variable=" "$dir/env" | cut -d= -f2)
    [ "$port" != "$taken" ] || fail "$name on the taken port $port"
    grep -qw "could not bind .*$taken" "$dir/$name.stderr" || fail "$name: no second start: $(cat "$dir/$name.stderr")"
    # MariaDB answers with its temporary folder, its own.
    port=$port dir=$dir bash -c "$answers" >/dev/null 2>&1 || fail "$name does not answer on $port"
  fi
  kill "$occupier"
  wait "$occupier" 2>/dev/null || true
  occupier=
done
(( failures == 0 )) && echo "all passed"
exit $(( failures > 0 ))
