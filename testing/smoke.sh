#!/usr/bin/env bash
set -euo pipefail
case "$1" in
  postgres)
    out=$(psql -h "${QX_PG_HOST:?}" -p "${QX_PG_PORT:?}" -U "${QX_PG_USER:?}" -d postgres -Atc 'SELECT 40 + 2')
    ;;
  mariadb)
    out=$(mariadb -h "${QX_MARIADB_HOST:?}" -P "${QX_MARIADB_PORT:?}" -u "${QX_MARIADB_USER:?}" \
      -p"${QX_MARIADB_PASSWORD:?}" -N -B -e 'SELECT 40 + 2')
    ;;
  redis)
    out=$(redis-cli -h "${QX_REDIS_HOST:?}" -p "${QX_REDIS_PORT:?}" EVAL 'return 40 + 2' 0)
    ;;
  sshd)
    out=$(ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
      -i "${QX_SSH_KEY:?}" -p "${QX_SSH_PORT:?}" "${QX_SSH_USER:?}@${QX_SSH_HOST:?}" 'echo $((40 + 2))' 2>/dev/null)
    ;;
esac
[ "$out" = 42 ] || { echo "unexpected answer from $1: $out" >&2; exit 1; }
