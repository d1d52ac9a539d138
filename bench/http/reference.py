"""The one-process reference reader of the HTTP benches: the same requests as the engine's client, on one
kept-alive connection, each reply parsed whole by Python's JSON reader (its C accelerator) and every row's
cells walked. Prints the row count.
Usage: reference.py KIND PORT SQL, KIND one of clickhouse, trino, rqlite, d1, turso."""

import http.client
import json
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
