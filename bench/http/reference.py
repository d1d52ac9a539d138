"""The one-process reference reader of the HTTP benches: the same requests as the engine's client, on one
kept-alive connection, each reply parsed whole by Python's JSON reader (its C accelerator) and every row's
cells walked. Prints the row count.
Usage: reference.py KIND PORT SQL [CA], KIND one of clickhouse, trino, databend, wae, r2sql, bigquery (over TLS,
trusting CA), rqlite, d1, turso."""

import http.client
import json
import ssl
import sys

BEARER = {"Authorization": "Bearer secret-token", "Content-Type": "application/json"}


def post(conn, path, body, headers):
    conn.request("POST", path, body=body.encode(), headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    if reply.status != 200:
        sys.exit(f"HTTP status {reply.status}: {data[:200]!r}")
    return json.loads(data)


def get(conn, path, headers):
    conn.request("GET", path, headers=headers)
    reply = conn.getresponse()
    return json.loads(reply.read())


def count(rows):
    n = 0
    for row in rows:
        for _ in row:
            pass
        n += 1
    return n


def main():
    kind, port, sql = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == "bigquery":
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ssl.create_default_context(cafile=sys.argv[4]))
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port)
    if kind == "clickhouse":
        reply = post(conn, "/?default_format=JSONCompactStrings", sql, {"X-ClickHouse-User": "default"})
        rows = count(reply["data"])
    elif kind == "trino":
        headers = {"X-Trino-User": "bench"}
        page = post(conn, "/v1/statement", sql, headers)
        rows = count(page.get("data", []))
        while page.get("nextUri"):
            path = page["nextUri"].split(f":{port}", 1)[1]
            page = get(conn, path, headers)
            rows += count(page.get("data", []))
    elif kind == "databend":
        body = json.dumps({"sql": sql, "string_fields": True, "pagination": {"wait_time_secs": 10}})
        auth = {"Authorization": "Basic cm9vdDo=", "Content-Type": "application/json"}
        page = post(conn, "/v1/query", body, auth)
        rows = count(page["data"])
        while page.get("next_uri") and page.get("next_uri") != page.get("final_uri"):
            page = get(conn, page["next_uri"], auth)
            rows += count(page["data"])
    elif kind == "wae":
        reply = post(conn, "/client/v4/accounts/acc/analytics_engine/sql", sql, BEARER)
        rows = count(reply["data"])
    elif kind == "r2sql":
        reply = post(conn, "/api/v1/accounts/acc/r2-sql/query/bucket", json.dumps({"query": sql}), BEARER)
        rows = count(reply["result"]["rows"])
    elif kind == "bigquery":
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        token = post(conn, "/token", "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=x", form)
        auth = {"Authorization": "Bearer " + token["access_token"], "Content-Type": "application/json"}
        reply = post(conn, "/bigquery/v2/projects/p1/queries", json.dumps({"query": sql, "useLegacySql": False}), auth)
        rows = count(row["f"] for row in reply["rows"])
    elif kind == "rqlite":
        reply = post(conn, "/db/request?blob_array&timings", json.dumps([sql]), {"Content-Type": "application/json"})
        rows = count(reply["results"][-1]["values"])
    elif kind == "d1":
        reply = post(conn, "/client/v4/accounts/acc/d1/database/db/raw", json.dumps({"sql": sql}), BEARER)
        rows = count(reply["result"][-1]["results"]["rows"])
    elif kind == "turso":
        body = json.dumps({"requests": [{"type": "execute", "stmt": {"sql": sql}}, {"type": "close"}]})
        reply = post(conn, "/v2/pipeline", body, BEARER)
        rows = count(reply["results"][0]["response"]["result"]["rows"])
    else:
        sys.exit(f"unknown kind {kind}")
    print(rows)


main()
