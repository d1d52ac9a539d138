#!/usr/bin/python3
"""Clients of other makers against the fake server: FreeTDS's tsql and bsqldb and python3-tds log in over
TLS (checking the test CA's certificate and the host name) and read the table of every type. Their values
are compared with what our adapter shows (mssql-probe), per column, after each client's own formatting is
normalised. usage: independent_clients.py QX_FAKE_TDS MSSQL_PROBE"""

import datetime
import decimal
import json
import os
import subprocess
import sys
import tempfile
import uuid

FAKE, PROBE = sys.argv[1], sys.argv[2]
USER, PASSWORD = "sa", "Fake#Passw0rd"
QUERY = "SELECT * FROM all_types"
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


FLOAT_COLUMNS = ("c_real", "c_float", "c_floatn", "c_realn")


def norm(column, value):
    """One canonical text per value, from any client's form of it."""
    if value is None or value == "NULL":
        return None
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, dict) and "hex" in value:
        return value["hex"]
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, uuid.UUID):
        return str(value)
    if isinstance(value, datetime.datetime):
        # python3-tds keeps microseconds; compare at milliseconds, which every client has
        text = value.strftime("%Y-%m-%d %H:%M:%S.") + f"{value.microsecond // 1000:03d}"
        if value.tzinfo is not None:
            off = value.utcoffset()
            minutes = int(off.total_seconds() // 60)
            text += " %+03d:%02d" % (minutes // 60, minutes % 60)
        return text
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, datetime.time):
        return value.strftime("%H:%M:%S.") + f"{value.microsecond:06d}"
    if column in FLOAT_COLUMNS:
        return f"{float(value):.9g}"  # bsqldb prints nine decimals, tsql seventeen digits
    if isinstance(value, (int, float, decimal.Decimal)):
        return str(decimal.Decimal(str(value)).normalize())
    text = str(value)
    return normalise_text(column, text)


def normalise_text(column, text):
    if column in ("c_bit", "c_bitn"):
        return {"true": "1", "false": "0"}.get(text, text)
    if column == "c_guid":
        return text.lower()
    if column in ("c_varbinary", "c_binary", "c_image"):
        return text.lower().removeprefix("0x")
    if column in ("c_time", "c_time0"):
        hms, _, frac = text.partition(".")
        h, m, s = hms.split(":")
        return f"{int(h):02d}:{m}:{s}." + (frac + "000000")[:6]
    if column in ("c_date",):
        return text[:10]
    if column.startswith(("c_datetime", "c_smalldatetime")):
        date, _, rest = text.partition(" ")
        clock, _, offset = rest.partition(" ")
        hms, _, frac = clock.partition(".")
        h, m, s = hms.split(":")
        out = f"{date} {int(h):02d}:{m}:{s}." + (frac + "000")[:3]
        if offset:
            sign, hh, mm = offset[0], offset[1:3], offset[4:6]
            out += f" {sign}{hh}:{mm}"
        return out
    try:
        return str(decimal.Decimal(text).normalize())
    except decimal.InvalidOperation:
        return text


def ours(port):
    out = subprocess.run([PROBE, str(port), USER, PASSWORD, QUERY], check=True, capture_output=True, text=True,
                         env=dict(os.environ, XDG_DATA_HOME=work)).stdout
    columns = [json.loads(line) for line in out.splitlines()]
    return {c["name"]: [norm(c["name"], v) for v in c["values"]] for c in columns}


def pytds_values(port, ca):
    import pytds
    with pytds.connect(server="localhost", port=port, user=USER, password=PASSWORD, database="shop",
                       cafile=ca, validate_host=True, autocommit=True, appname="independent") as conn:
        with conn.cursor() as cur:
            cur.execute(QUERY)
            names = [d[0] for d in cur.description]
            rows = cur.fetchall()
    return {n: [norm(n, r[i]) for r in rows] for i, n in enumerate(names)}


def freetds_conf(port, ca):
    path = os.path.join(work, "freetds.conf")
    with open(path, "w") as f:
        f.write(f"""[global]
  date format = %Y-%m-%d %H:%M:%S.%z
[fake]
  host = localhost
  port = {port}
  tds version = 7.4
  encryption = require
  ca file = {ca}
  check certificate hostname = yes
  client charset = UTF-8
""")
    return dict(os.environ, FREETDSCONF=path)


# The DB-Library has no output form for uniqueidentifier, sql_variant, xml and the date and time types of
# TDS 7.3: bsqldb reads the rest.
DBLIB_LEFT_OUT = ["c_guid", "c_variant", "c_xml", "c_date", "c_time", "c_time0", "c_datetime2", "c_datetimeoffset"]


def bsqldb_values(env, names):
    names = [n for n in names if n not in DBLIB_LEFT_OUT]
    out = subprocess.run(["bsqldb", "-S", "fake", "-U", USER, "-P", PASSWORD, "-D", "shop", "-q", "-t", "\t"],
                         input="SELECT * FROM dblib_types\ngo\n",
                         capture_output=True, text=True, env=env, timeout=60)
    check("bsqldb exit", out.returncode == 0, out.stderr)
    rows = [[cell.strip() for cell in l.split("\t")] for l in out.stdout.splitlines() if l.strip()]
    return {n: [dblib_cell(n, r[i]) for r in rows] for i, n in enumerate(names)}


def dblib_cell(name, text):
    if is_temporal(name):
        return dblib_datetime(text)
    if name == "c_nvarchar_max" and text.startswith("0x"):  # the DB-Library shows (max) text as its bytes
        return bytes.fromhex(text[2:]).decode("utf-8")
    return norm(name, text)


def dblib_datetime(text):
    """bsqldb's "Mar 17 2023  1:00:00:123AM" in our canonical form."""
    if text == "NULL":
        return None
    month, day, year, clock = text.split()
    hms, ms = clock[:-2].rsplit(":", 1)
    d = datetime.datetime.strptime(f"{month} {day} 2000 {hms}{clock[-2:]}", "%b %d %Y %I:%M:%S%p")
    return f"{int(year):04d}-{d.month:02d}-{d.day:02d} {d.strftime('%H:%M:%S')}.{ms}"


TIME_COLUMNS = ("c_time", "c_time0")
DATE_COLUMNS = ("c_date",)


def is_temporal(name):
    return name in TIME_COLUMNS or name in DATE_COLUMNS or name.startswith(("c_datetime", "c_smalldatetime"))


def to_minutes(name, canonical):
    """Our canonical text cut to what tsql's fixed format shows: minutes, no offset."""
    if canonical is None:
        return None
    if name in TIME_COLUMNS:
        return canonical[:5]
    if name in DATE_COLUMNS:
        return canonical
    return canonical[:16]


def tsql_minutes(name, text):
    if text == "NULL":
        return None
    month, day, year, clock = text.split()
    year = int(year)
    d = datetime.datetime.strptime(f"{month} {day} 2000 {clock}", "%b %d %Y %I:%M%p")  # %Y wants 4 digits
    if name in TIME_COLUMNS:
        return d.strftime("%H:%M")
    day = f"{year:04d}-{d.month:02d}-{d.day:02d}"
    return day if name in DATE_COLUMNS else day + d.strftime(" %H:%M")


# tsql prints dates and times in its fixed form "Mar 17 2023 01:01AM": they are compared to the minute.
def tsql_values(env, names):
    out = subprocess.run(["tsql", "-S", "fake", "-U", USER, "-P", PASSWORD, "-D", "shop", "-o", "fhq"],
                         input=QUERY + "\ngo\nexit\n", capture_output=True, text=True, env=env, timeout=60)
    check("tsql exit", out.returncode == 0, out.stderr)
    rows = [l.split("\t") for l in out.stdout.splitlines() if l.strip()]
    return {n: [tsql_minutes(n, r[i]) if is_temporal(n) else norm(n, r[i]) for r in rows] for i, n in enumerate(names)}


with tempfile.TemporaryDirectory(prefix="qx-tds-clients-") as work:
    ca = os.path.join(work, "ca.pem")
    # Our adapter finds the fake's certificate trusted already (XDG_DATA_HOME=work), as after the user's answer.
    known_certs = os.path.join(work, "app.quarnetix.desktop", "mssql_known_certs")
    fake = subprocess.Popen([FAKE, ca, "--known-certs", known_certs], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        port = int(fake.stdout.readline())
        mine = ours(port)
        names = list(mine)
        clients = {"python3-tds": pytds_values(port, ca)}
        env = freetds_conf(port, ca)
        clients["bsqldb"] = bsqldb_values(env, names)
        clients["tsql"] = tsql_values(env, names)
        # What a client cannot show is left out of its comparison, named here.
        skip = {"bsqldb": set(DBLIB_LEFT_OUT), "tsql": set(), "python3-tds": set()}
        for client, values in clients.items():
            for name in names:
                if name in skip[client]:
                    continue
                expected = mine[name]
                if client == "tsql" and is_temporal(name):
                    expected = [to_minutes(name, v) for v in expected]
                check(f"{client} {name}", values.get(name) == expected, f"{values.get(name)} != ours {expected}")
    finally:
        fake.stdin.close()
        fake.wait(timeout=10)

for f in failures:
    print("MISMATCH", f)
print("checked", len(names), "columns with", ", ".join(clients))
sys.exit(1 if failures else 0)
