"""End to end on the real program: the certificate question of a SQL Server at first contact, in the editor's Test.

    testing/with-xvfb.sh dbus-run-session -- python3 mssql_trust_test.py <path of quarnetix> <path of qx-fake-tds>

The fake SQL Server presents a certificate that the system does not trust. The first Test shows its fingerprint and
asks; refused, the test fails and nothing is recorded; accepted, the certificate is recorded in mssql_known_certs
and the test passes; the next Test does not ask again.
"""
import os
import subprocess
import sys

from program_test import call, check, run_case
from ssh_trust_test import answer, open_editor, read, refused_at_first_contact, test_asks
from webdriver import Driver, stop_app


def run(exe, env, work, data_home):
    # The fake writes its own line (as a trusted answer would record it) to a scratch file: the expected line.
    expected_file = os.path.join(work, "expected_known_certs")
    fake = subprocess.Popen([os.path.realpath(sys.argv[2]), os.path.join(work, "ca.pem"), "--known-certs",
                             expected_file], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(fake.stdout.readline())
    expected = read(expected_file)
    fingerprint = expected.split()[1]
    known = os.path.join(data_home, "app.quarnetix.desktop", "mssql_known_certs")
    options = {"host": "localhost", "port": port,
               "auth": {"type": "sqlserver", "options": {"user": "sa", "password": "Fake#Passw0rd"}},
               "database": "shop", "readonly": False, "initial": None}
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        open_editor(session, "self-signed", {"type": "MSSQL", "options": options})
        # First contact: the fingerprint is shown; refused, nothing is recorded and the test fails saying so.
        refused_at_first_contact(session, "Unknown SQL Server certificate", f"localhost:{port}", fingerprint, known)

        # Accepted: recorded, and the test passes; the next test does not ask.
        test_asks(session, "Unknown SQL Server certificate")
        passed = answer(session, "Trust", "ok-text")
        check("Connection works: Fake TDS Server 16.0" in passed, f"accepted: {passed}")
        check(read(known) == expected, f"recorded: {read(known)!r}, expected {expected!r}")
        # A question would be an error reply (409), which call raises.
        version = call(session, "test", {"config": {"type": "MSSQL", "options": options}})
        check(b"Fake TDS Server" in version, f"tested again: {version!r}")
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()
        fake.stdin.close()
        fake.wait()


def main():
    return run_case("the SQL Server certificate question end to end", "qx-mssql-trust-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
