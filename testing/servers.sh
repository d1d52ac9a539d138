#!/usr/bin/env bash
# Starts or stops the real servers the tests talk to: PostgreSQL 15, MariaDB, Redis and
# OpenSSH's sshd (two of them, on ::1 too), each on 127.0.0.1 on a free port, with all state in one folder.
#   servers.sh start DIR     writes DIR/env with the QX_* variables the tests read
#   servers.sh stop DIR      stops what DIR holds and removes it
#   servers.sh run CMD...    starts them in a fresh folder, runs CMD with those variables and stops them
#                            however CMD ends; answers CMD's status
# Their ports lie outside the kernel's range for outgoing connections' own ends; a server whose bind fails
# all the same (a port taken meanwhile) is started again on another.
set -euo pipefail
cmd=${1:-}
dir=${2:-}

# A port no listener holds now, outside the kernel's range for the local ports of outgoing connections
# (/proc/sys/net/ipv4/ip_local_port_range): a port there may be any connection's own end, which no listener
# shows and a connect cannot see, and a bind to it fails. Never one given out before in this run.
free_port() {
  local lo hi first=10000 below above n port
  read -r lo hi </proc/sys/net/ipv4/ip_local_port_range
  (( lo - 1 < first )) && first=1024
  below=$(( lo > first ? lo - first : 0 ))
  above=$(( hi < 65535 ? 65535 - hi : 0 ))
  while :; do
    n=$(( (RANDOM * 32768 + RANDOM) % (below + above) ))
    if (( n < below )); then port=$(( first + n )); else port=$(( hi + 1 + n - below )); fi
    grep -qx "$port" "$dir/ports" 2>/dev/null && continue
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && continue
    echo "$port" >>"$dir/ports"
    echo "$port"
    return
  done
}

# Another program may bind a port between its check and the server's own bind: each server is started
# again on other ports when its bind fails, up to 5 times.
# Usage: start_on_free_ports NAME COUNT TRY, where TRY PORT... starts the server on COUNT ports and answers
# 0 once it is up, 2 when a port was taken, 1 on any other failure.
start_on_free_ports() {
  local name=$1 count=$2 try=$3 attempt ports status
  for attempt in 1 2 3 4 5; do
    ports=()
    for _ in $(seq "$count"); do ports+=("$(free_port)"); done
    status=0
    "$try" "${ports[@]}" || status=$?
    (( status == 0 )) && return 0
    if (( status == 2 )); then
      echo "test server $name could not bind ${ports[*]} (taken meanwhile); starting it again on others" >&2
      continue
    fi
    break
  done
  echo "test server $name did not start; its log:" >&2
  cat "$dir/$name.log" >&2 || true
  return 1
}

# Whether LOG, past its first SIZE bytes, says a bind failed for a port taken.
bind_failed() {  # bind_failed LOG SIZE
  tail -c +$(( $2 + 1 )) "$1" 2>/dev/null | grep -q "Address already in use"
}

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Waits until COMMAND succeeds (0), for up to 60 s, or until process PID has ended (1).
wait_up() {  # wait_up PID COMMAND...
  local pid=$1; shift
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

postgres_bin() {  # the newest installed PostgreSQL
  ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1
}

start_postgres() {
  local bin
  bin=$(postgres_bin)
  mkdir -p "$dir/postgres/tmp"
  chown -R postgres: "$dir/postgres"
  local -x TMPDIR="$dir/postgres/tmp"  # each server its own temporary folder (runuser passes it on)
  # PostgreSQL refuses to run as root: its cluster belongs to the postgres user.
  runuser -u postgres -- "$bin/initdb" -D "$dir/postgres/data" -U postgres --auth=trust \
    -E UTF8 --locale=C.UTF-8 >"$dir/postgres.log" 2>&1
  try_postgres() {
    local seen; seen=$(size_of "$dir/postgres/server.log")
    runuser -u postgres -- "$bin/pg_ctl" -D "$dir/postgres/data" -l "$dir/postgres/server.log" -w \
      -o "-p $1 -k $dir/postgres -c listen_addresses=127.0.0.1" start >>"$dir/postgres.log" 2>&1 && return 0
    tail -c +$(( seen + 1 )) "$dir/postgres/server.log" >>"$dir/postgres.log" 2>/dev/null || true
    bind_failed "$dir/postgres/server.log" "$seen" && return 2
    return 1
  }
  start_on_free_ports postgres 1 try_postgres || return 1
  local port; port=$(tail -n 1 "$dir/ports")
  cat >>"$dir/env" <<ENV
QX_PG_HOST=127.0.0.1
QX_PG_PORT=$port
QX_PG_USER=postgres
QX_PG_DATA=$dir/postgres/data
QX_PG_BIN=$bin
QX_PG_SOCKET_DIR=$dir/postgres
ENV
}

start_mariadb() {
  local data="$dir/mariadb/data" sock="$dir/mariadb/mariadb.sock" tmp="$dir/mariadb/tmp"
  # Its own temporary folder: in a shared one, another run's server may take or remove its files.
  mkdir -p "$tmp"
  TMPDIR=$tmp mariadb-install-db --no-defaults --user=root --datadir="$data" --tmpdir="$tmp" \
    --auth-root-authentication-method=socket >"$dir/mariadb.log" 2>&1
  try_mariadb() {
    local seen pid; seen=$(size_of "$dir/mariadb.log")
    TMPDIR=$tmp setsid mariadbd --no-defaults --user=root --datadir="$data" --tmpdir="$tmp" --port="$1" \
      --bind-address=127.0.0.1 --socket="$sock" --pid-file="$dir/mariadb/mariadb.pid" --skip-name-resolve \
      >>"$dir/mariadb.log" 2>&1 </dev/null &
    pid=$!
    wait_up "$pid" mariadb-admin --no-defaults --socket="$sock" -uroot ping && return 0
    kill -9 "$pid" 2>/dev/null || true
    bind_failed "$dir/mariadb.log" "$seen" && return 2
    return 1
  }
  start_on_free_ports mariadb 1 try_mariadb || return 1
  local port; port=$(tail -n 1 "$dir/ports")
  mariadb --no-defaults --socket="$sock" -uroot -e \
    "CREATE USER 'qx'@'%' IDENTIFIED BY 'qx'; GRANT ALL ON *.* TO 'qx'@'%' WITH GRANT OPTION; CREATE DATABASE qx;"
  # One zone with summer time, so tests can set a session zone whose autumn hour repeats.
  mariadb-tzinfo-to-sql /usr/share/zoneinfo/Europe/Berlin Europe/Berlin 2>/dev/null |
    mariadb --no-defaults --socket="$sock" -uroot mysql
  cat >>"$dir/env" <<ENV
QX_MARIADB_HOST=127.0.0.1
QX_MARIADB_PORT=$port
QX_MARIADB_USER=qx
QX_MARIADB_PASSWORD=qx
QX_MARIADB_SOCKET=$sock
ENV
}

start_redis() {
  local d="$dir/redis"
  mkdir -p "$d/tmp"
  local -x TMPDIR="$d/tmp"
  # A CA, a server certificate for 127.0.0.1 and localhost, and a client certificate, made for this run.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qx-test-ca -keyout "$d/ca.key" -out "$d/ca.crt" \
    2>/dev/null
  local name
  for name in server client; do
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$d/$name.key" -out "$d/$name.csr" 2>/dev/null
    openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:localhost') -out "$d/$name.crt" 2>/dev/null
  done
  # In the foreground of a process of its own: a daemon would bind its ports only after its start returned.
  try_redis() {
    local seen pid; seen=$(size_of "$dir/redis.log")
    setsid redis-server --port "$1" --bind 127.0.0.1 --dir "$d" --daemonize no \
      --pidfile "$d/redis.pid" --logfile "$dir/redis.log" --save '' --appendonly no \
      --enable-debug-command local --user qx on '>qx-secret' '~*' '&*' '+@all' \
      --tls-port "$2" --tls-cert-file "$d/server.crt" --tls-key-file "$d/server.key" \
      --tls-ca-cert-file "$d/ca.crt" --tls-auth-clients optional >/dev/null 2>&1 </dev/null &
    pid=$!
    # Its own process answering, not another program holding the port: that one may never answer at all.
    wait_up "$pid" bash -c "timeout 5 redis-cli -p $1 info server | grep -qw process_id:$pid" && return 0
    kill -9 "$pid" 2>/dev/null || true
    bind_failed "$dir/redis.log" "$seen" && return 2
    return 1
  }
  start_on_free_ports redis 2 try_redis || return 1
  local port tls_port
  port=$(tail -n 2 "$dir/ports" | head -n 1)
  tls_port=$(tail -n 1 "$dir/ports")
  cat >>"$dir/env" <<ENV
QX_REDIS_HOST=127.0.0.1
QX_REDIS_PORT=$port
QX_REDIS_TLS_PORT=$tls_port
QX_REDIS_TLS_DIR=$d
QX_REDIS_ACL_USER=qx
QX_REDIS_ACL_PASSWORD=qx-secret
ENV
}

# A local account for sshd: a password, no home. Each start makes its own, named after its folder, and stop
# removes it: two runs at once on one machine (sharing one account) would each reset the other's password.
ssh_account() {  # ssh_account NAME PASSWORD
  id -u "$1" >/dev/null 2>&1 || useradd -M -d /nonexistent -s /bin/sh "$1" 2>/dev/null || id -u "$1" >/dev/null
  echo "$1" >>"$dir/accounts"
  echo "$1:$2" | chpasswd
}

# Also on ::1 (same port), for the tests of IPv6 literals as SSH hosts.
sshd_config() {  # sshd_config DIR PORT HOSTKEY EXTRA...
  local d=$1 port=$2 hostkey=$3
  shift 3
  cat <<CONF
Port $port
ListenAddress 127.0.0.1
ListenAddress ::1
HostKey $hostkey
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
AllowTcpForwarding yes
LogLevel VERBOSE
# The parallel test run opens many connections at once on a loaded machine: the default (10 waiting for
# authentication) drops some at random, which the tests would see as a reset.
MaxStartups 200
CONF
  printf '%s\n' "$@"
}

# Starts an sshd in the foreground of a process of its own, with the config CONFIG_FUNCTION PORT writes. It
# logs each address bound or not before it accepts; it goes on when only one of its two could be bound.
try_sshd() {  # try_sshd DIR NAME CONFIG_FUNCTION PORT
  local config="$1/sshd_config" log="$dir/$2.log" port=$4 seen pid said
  "$3" "$port" >"$config"
  seen=$(size_of "$log")
  setsid /usr/sbin/sshd -D -f "$config" -E "$log" >/dev/null 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 300); do
    said=$(tail -c +$(( seen + 1 )) "$log" 2>/dev/null || true)
    if grep -q "Bind to port $port on .* failed" <<<"$said"; then
      kill -9 "$pid" 2>/dev/null || true
      return 2
    fi
    grep -q "Server listening on 127.0.0.1 port $port" <<<"$said" &&
      grep -q "Server listening on ::1 port $port" <<<"$said" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null || true
  return 1
}

# Two sshds. The first takes the authorized ed25519, ECDSA and RSA keys for every user, a password for
# QX_SSH_PASSWORD_USER and refuses forwarding to QX_SSH_NOFORWARD_USER. The second has other host keys and
# accepts RSA signatures with SHA-256 only.
start_sshd() {
  local port port2 d="$dir/sshd" password tag
  tag=$(printf '%s' "$dir" | sha256sum | cut -c1-8)
  mkdir -p "$d/second" "$d/tmp"
  local -x TMPDIR="$d/tmp"
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -f "$d/second/host_ed25519"
  ssh-keygen -q -t rsa -b 2048 -N '' -f "$d/second/host_rsa"
  : >"$d/authorized_keys"
  for t in ed25519 ecdsa rsa; do
    ssh-keygen -q -t $t -N '' -C "qx-$t" -f "$d/client_$t"
    cat "$d/client_$t.pub" >>"$d/authorized_keys"
  done
  password=$(openssl rand -hex 12)
  ssh_account "qxtunnel-$tag" "$password"
  ssh_account "qxnoforward-$tag" "$(openssl rand -hex 12)"
  first_sshd_config() {
    sshd_config "$d" "$1" "$d/host_ed25519" "PasswordAuthentication yes" \
      "Match User qxnoforward-$tag" "  PermitOpen none"
  }
  second_sshd_config() {
    sshd_config "$d/second" "$1" "$d/second/host_ed25519" "HostKey $d/second/host_rsa" \
      "AuthorizedKeysFile $d/authorized_keys" "PasswordAuthentication no" \
      "PubkeyAcceptedAlgorithms rsa-sha2-256"
  }
  try_first_sshd() { try_sshd "$d" sshd first_sshd_config "$1"; }
  try_second_sshd() { try_sshd "$d/second" sshd2 second_sshd_config "$1"; }
  mkdir -p /run/sshd
  start_on_free_ports sshd 1 try_first_sshd || return 1
  port=$(tail -n 1 "$dir/ports")
  start_on_free_ports sshd2 1 try_second_sshd || return 1
  port2=$(tail -n 1 "$dir/ports")
  cat >>"$dir/env" <<ENV
QX_SSH_HOST=127.0.0.1
QX_SSH_PORT=$port
QX_SSH_USER=$(id -un)
QX_SSH_KEY=$d/client_ed25519
QX_SSH_KEY_ECDSA=$d/client_ecdsa
QX_SSH_KEY_RSA=$d/client_rsa
QX_SSH_HOST_KEY=$d/host_ed25519.pub
QX_SSH_LOG=$dir/sshd.log
QX_SSH_PASSWORD_USER=qxtunnel-$tag
QX_SSH_PASSWORD=$password
QX_SSH_NOFORWARD_USER=qxnoforward-$tag
QX_SSH2_PORT=$port2
QX_SSH2_HOST_KEY=$d/second/host_ed25519.pub
QX_SSH2_LOG=$dir/sshd2.log
ENV
}

stop_all() {
  [ -d "$dir" ] || return 0
  if [ -d "$dir/postgres/data" ]; then
    local bin
    bin=$(postgres_bin)
    runuser -u postgres -- "$bin/pg_ctl" -D "$dir/postgres/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  local pidfile pidfiles=("$dir/mariadb/mariadb.pid" "$dir/redis/redis.pid" "$dir/sshd/sshd.pid"
    "$dir/sshd/second/sshd.pid")
  for pidfile in "${pidfiles[@]}"; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  sleep 0.5
  for pidfile in "${pidfiles[@]}"; do
    [ -f "$pidfile" ] && kill -9 "$(cat "$pidfile")" 2>/dev/null || true
  done
  local account
  if [ -f "$dir/accounts" ]; then
    while read -r account; do userdel "$account" 2>/dev/null || true; done <"$dir/accounts"
  fi
  rm -rf "$dir"
}

start_all() {
  mkdir -p "$dir"
  chmod 755 "$dir"
  : >"$dir/env"
  echo "QX_SERVERS_DIR=$dir" >>"$dir/env"
  start_postgres
  start_mariadb
  start_redis
  start_sshd
}

# Sourced (by its test), it only defines the functions above.
[[ "${BASH_SOURCE[0]}" != "$0" ]] && return 0

case "$cmd" in
  start)
    trap 'stop_all' ERR
    start_all
    ;;
  stop) stop_all ;;
  run)
    shift
    dir=$(mktemp -d /tmp/qx-servers.XXXXXX)
    trap 'stop_all' EXIT
    start_all
    set -a; . "$dir/env"; set +a
    status=0
    "$@" || status=$?
    exit $status
    ;;
  *) echo "usage: $0 start|stop DIR, or $0 run CMD..." >&2; exit 2 ;;
esac
