#!/usr/bin/env bash
# Starts or stops the real servers the tests talk to: PostgreSQL 15, MariaDB, Redis and
# OpenSSH's sshd (two of them, on ::1 too), each on 127.0.0.1 on a free port, with all state in one folder.
#   servers.sh start DIR     writes DIR/env with the QX_* variables the tests read
#   servers.sh stop DIR      stops what DIR holds and removes it
#   servers.sh run CMD...    starts them in a fresh folder, runs CMD with those variables and stops them
#                            however CMD ends; answers CMD's status
set -euo pipefail
cmd=${1:-}
dir=${2:-}

free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || { echo "$port"; return; }
  done
}

wait_for() {  # wait_for NAME COMMAND...: up to 60 s
  local name=$1; shift
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "test server $name did not start; its log:" >&2
  cat "$dir/$name.log" >&2 || true
  return 1
}

postgres_bin() {  # the newest installed PostgreSQL
  ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1
}

start_postgres() {
  local bin port
  bin=$(postgres_bin)
  port=$(free_port)
  mkdir -p "$dir/postgres"
  chown postgres: "$dir/postgres"
  # PostgreSQL refuses to run as root: its cluster belongs to the postgres user.
  runuser -u postgres -- "$bin/initdb" -D "$dir/postgres/data" -U postgres --auth=trust \
    -E UTF8 --locale=C.UTF-8 >"$dir/postgres.log" 2>&1
  runuser -u postgres -- "$bin/pg_ctl" -D "$dir/postgres/data" -l "$dir/postgres/server.log" -w \
    -o "-p $port -k $dir/postgres -c listen_addresses=127.0.0.1" start >>"$dir/postgres.log" 2>&1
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
  local port=$(free_port) data="$dir/mariadb/data" sock="$dir/mariadb/mariadb.sock"
  mkdir -p "$dir/mariadb"
  mariadb-install-db --no-defaults --user=root --datadir="$data" \
    --auth-root-authentication-method=socket >"$dir/mariadb.log" 2>&1
  setsid mariadbd --no-defaults --user=root --datadir="$data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$sock" --pid-file="$dir/mariadb/mariadb.pid" --skip-name-resolve \
    >>"$dir/mariadb.log" 2>&1 < /dev/null &
  wait_for mariadb mariadb-admin --no-defaults --socket="$sock" -uroot ping
  mariadb --no-defaults --socket="$sock" -uroot -e \
    "CREATE USER 'qx'@'%' IDENTIFIED BY 'qx'; GRANT ALL ON *.* TO 'qx'@'%' WITH GRANT OPTION; CREATE DATABASE qx;"
  cat >>"$dir/env" <<ENV
QX_MARIADB_HOST=127.0.0.1
QX_MARIADB_PORT=$port
QX_MARIADB_USER=qx
QX_MARIADB_PASSWORD=qx
QX_MARIADB_SOCKET=$sock
ENV
}

start_redis() {
  local port=$(free_port) tls_port=$(free_port) d="$dir/redis"
  mkdir -p "$d"
  # A CA, a server certificate for 127.0.0.1 and localhost, and a client certificate, made for this run.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qx-test-ca -keyout "$d/ca.key" -out "$d/ca.crt" \
    2>/dev/null
  local name
  for name in server client; do
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$d/$name.key" -out "$d/$name.csr" 2>/dev/null
    openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:localhost') -out "$d/$name.crt" 2>/dev/null
  done
  redis-server --port "$port" --bind 127.0.0.1 --dir "$d" --daemonize yes \
    --pidfile "$d/redis.pid" --logfile "$dir/redis.log" --save '' --appendonly no \
    --enable-debug-command local --user qx on '>qx-secret' '~*' '&*' '+@all' \
    --tls-port "$tls_port" --tls-cert-file "$d/server.crt" --tls-key-file "$d/server.key" \
    --tls-ca-cert-file "$d/ca.crt" --tls-auth-clients optional
  wait_for redis redis-cli -p "$port" ping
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

# Two sshds. The first takes the authorized ed25519, ECDSA and RSA keys for every user, a password for
# QX_SSH_PASSWORD_USER and refuses forwarding to QX_SSH_NOFORWARD_USER. The second has other host keys and
# accepts RSA signatures with SHA-256 only.
start_sshd() {
  local port=$(free_port) port2=$(free_port) d="$dir/sshd" password tag
  tag=$(printf '%s' "$dir" | sha256sum | cut -c1-8)
  mkdir -p "$d/second"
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
  sshd_config "$d" "$port" "$d/host_ed25519" "PasswordAuthentication yes" \
    "Match User qxnoforward-$tag" "  PermitOpen none" >"$d/sshd_config"
  sshd_config "$d/second" "$port2" "$d/second/host_ed25519" "HostKey $d/second/host_rsa" \
    "AuthorizedKeysFile $d/authorized_keys" "PasswordAuthentication no" \
    "PubkeyAcceptedAlgorithms rsa-sha2-256" >"$d/second/sshd_config"
  mkdir -p /run/sshd
  /usr/sbin/sshd -f "$d/sshd_config" -E "$dir/sshd.log"
  /usr/sbin/sshd -f "$d/second/sshd_config" -E "$dir/sshd2.log"
  wait_for sshd bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"
  wait_for sshd2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port2"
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
