#!/usr/bin/env bash
# Integrated login end to end: a throw-away Kerberos realm (krb5kdc on a free port, a principal for the
# user and one for the fake server's MSSQLSvc/localhost:{port} in a keytab), kinit, then the adapter logs
# in with the user's ticket and the fake server accepts it with gss_accept_sec_context.
# usage: kerberos.sh QX_FAKE_TDS MSSQL_PROBE
set -euo pipefail
fake=$1 probe=$2
work=$(mktemp -d /tmp/qx-krb5.XXXXXX)
kdc_pid=""
cleanup() {
  [ -n "$kdc_pid" ] && kill "$kdc_pid" 2>/dev/null || true
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kdc_port=$(free_port)
realm=QX.TEST
cat >"$work/krb5.conf" <<CONF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
  udp_preference_limit = 1
[realms]
  $realm = {
    kdc = 127.0.0.1:$kdc_port
  }
[domain_realm]
  localhost = $realm
CONF
cat >"$work/kdc.conf" <<CONF
[kdcdefaults]
  kdc_ports = $kdc_port
  kdc_tcp_ports = $kdc_port
[realms]
  $realm = {
    database_name = $work/principal
    key_stash_file = $work/stash
    acl_file = $work/kadm5.acl
  }
CONF
export KRB5_CONFIG=$work/krb5.conf KRB5_KDC_PROFILE=$work/kdc.conf KRB5CCNAME=FILE:$work/ccache
export KRB5_KTNAME=FILE:$work/server.keytab XDG_DATA_HOME=$work/data
kdb5_util create -s -r "$realm" -P master-secret >"$work/setup.log" 2>&1
kadmin.local -q "addprinc -pw alice-secret alice" >>"$work/setup.log" 2>&1
krb5kdc -n -P "$work/kdc.pid" >>"$work/kdc.log" 2>&1 &
kdc_pid=$!

# The fake server first: the service principal names its port.
exec 3> >("$fake" "$work/ca.pem" --kerberos --known-certs "$work/data/app.quarnetix.desktop/mssql_known_certs" \
  >"$work/port" 2>"$work/fake.log")
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
kadmin.local -q "addprinc -randkey MSSQLSvc/localhost:$port" >>"$work/setup.log" 2>&1
kadmin.local -q "ktadd -k $work/server.keytab MSSQLSvc/localhost:$port" >>"$work/setup.log" 2>&1
for _ in $(seq 50); do echo alice-secret | kinit alice >/dev/null 2>&1 && break; sleep 0.1; done
klist >/dev/null

out=$("$probe" "$port" - - "SELECT SUSER_NAME();")
expected='{"datatype":"varchar","name":"","values":["alice@QX.TEST"]}'
if [ "$out" != "$expected" ]; then
  echo "integrated login: got '$out', expected '$expected'" >&2
  cat "$work/fake.log" "$work/kdc.log" >&2 || true
  exit 1
fi
# Without a ticket the login fails with the GSS-API's reason.
kdestroy >/dev/null 2>&1
if err=$("$probe" "$port" - - "SELECT SUSER_NAME();" 2>&1); then
  echo "integrated login without a ticket succeeded: $err" >&2
  exit 1
fi
case "$err" in
  "GSSAPI Error: "*) ;;
  *) echo "unexpected error without a ticket: $err" >&2; exit 1 ;;
esac
echo "integrated login as alice@$realm, and refused without a ticket: $err"
