#!/usr/bin/env bash
# 1,000,000 rows x 5 text columns served from memory by a fake on loopback, whole process against whole
# process: qx-invoke connecting and writing the sql_query reply raw to /dev/null, against a one-process reader
# of the same replies on one kept-alive connection (reference.py), with curl alone moving the bodies as the
# floor. ClickHouse, Databend, Workers Analytics Engine, R2 SQL: one reply. Trino: 100 pages, each GET of the
# previous page's nextUri. BigQuery: over TLS, the token, then one jobs.query reply (our side is a small
# program on the core, since qx-invoke cannot be pointed at a fake BigQuery). Medians of interleaved runs.
# QX_BENCH_ROADS="clickhouse trino databend wae r2sql bigquery" chooses the roads, QX_BENCH_ROWS the rows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QX_BUILD_DIR:-$root/build}
work=$(mktemp -d)
# BigQuery's fake answers over TLS with this self-signed certificate, which our side and the others trust.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.pem" -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 2> /dev/null
exec 3> >("$build/bench/http/qx-bench-http-fake" "${QX_BENCH_ROWS:-1000000}" "$work/tls.pem" "$work/tls.key" \
  >"$work/port")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
read -r port tls_port < "$work/port"
origin="http://127.0.0.1:$port"
. "$root/bench/lib.sh"
sql="SELECT * FROM bench"
export QX_CLOUDFLARE_API_ORIGIN=$origin  # the Cloudflare services' fake
bearer="Authorization: Bearer secret-token"

# NAME KIND CONFIG FLOOR...: our side through qx-invoke, then the comparison.
road() {
  local name=$1 kind=$2 config=$3
  shift 3
  invoke_lines "$config" "$sql" > "$work/$kind.commands"
  ours_invoke "$work/$kind.commands" "$work/$kind.bin" "$work/data"
  compare_road "$name" 1.0 "$work/$kind.bin" "$@" -- \
    /usr/bin/python3 "$root/bench/http/reference.py" "$kind" "$port" "$sql" -- "${ours_cmd[@]}"
}

for kind in ${QX_BENCH_ROADS:-clickhouse trino databend wae r2sql bigquery}; do
  case $kind in
    clickhouse)
      road "ClickHouse (one reply)" clickhouse \
        "{\"type\":\"ClickHouse\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"default\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}" \
        curl -s -o /dev/null --data-binary "$sql" "$origin/?default_format=JSONCompactStrings" ;;
    trino)
      # curl alone: the 100 pages on one kept-alive connection, as the reference and ours fetch them.
      pages=(-H "X-Trino-User: bench" --data-binary "$sql" "$origin/v1/statement")
      for p in $(seq 99); do pages+=(--next -s -o /dev/null -H "X-Trino-User: bench" "$origin/v1/statement/q1/$p"); done
      road "Trino (100 pages)" trino \
        "{\"type\":\"Trino\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"bench\",\"auth\":{\"type\":\"none\"},\"catalog\":\"memory\",\"schema\":\"default\",\"allow_invalid_certs\":false,\"readonly\":false}}" \
        curl -s -o /dev/null "${pages[@]}" ;;
    databend)
      road "Databend (one page)" databend \
        "{\"type\":\"Databend\",\"options\":{\"protocol\":\"http\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"root\",\"password\":\"\",\"database\":\"default\",\"readonly\":false}}" \
        curl -s -o /dev/null -u root: -H 'Content-Type: application/json' \
        --data "{\"sql\":\"$sql\",\"string_fields\":true,\"pagination\":{\"wait_time_secs\":10}}" "$origin/v1/query" ;;
    wae)
      road "Workers Analytics Engine" wae \
        "{\"type\":\"Workers Analytics Engine\",\"options\":{\"account_id\":\"acc\",\"api_token\":\"secret-token\",\"readonly\":true}}" \
        curl -s -o /dev/null -H "$bearer" --data "$sql" "$origin/client/v4/accounts/acc/analytics_engine/sql" ;;
    r2sql)
      road "R2 SQL" r2sql \
        "{\"type\":\"R2 SQL\",\"options\":{\"account_id\":\"acc\",\"bucket_name\":\"bucket\",\"api_token\":\"secret-token\",\"readonly\":true}}" \
        curl -s -o /dev/null -H "$bearer" -H 'Content-Type: application/json' --data "{\"query\":\"$sql\"}" \
        "$origin/api/v1/accounts/acc/r2-sql/query/bucket" ;;
    bigquery)
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2> /dev/null
      bigquery=("$build/bench/http/qx-bench-bigquery-reply" "$tls_port" "$work/key.pem" "$work/tls.pem")
      "${bigquery[@]}" "$work/bigquery.bin" | grep -q '^bytes '
      tls_origin="https://127.0.0.1:$tls_port"
      compare_road "BigQuery (token, one reply, TLS)" 1.0 "$work/bigquery.bin" \
        curl -s -o /dev/null --cacert "$work/tls.pem" --data 'grant_type=x&assertion=x' "$tls_origin/token" \
        --next -s -o /dev/null --cacert "$work/tls.pem" -H "Authorization: Bearer bench-token" \
        -H 'Content-Type: application/json' --data "{\"query\":\"$sql\"}" "$tls_origin/bigquery/v2/projects/p1/queries" \
        -- /usr/bin/python3 "$root/bench/http/reference.py" bigquery "$tls_port" "$sql" "$work/tls.pem" -- "${bigquery[@]}" /dev/null ;;
    *) echo "unknown road $kind" >&2; exit 2 ;;
  esac
done
