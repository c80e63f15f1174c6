#!/usr/bin/env python3
"""The package test's view of the installed server, one command per phase.

  notify-listen NAME PORT LOG   stand in for systemd's notify socket (abstract
                                NAME); log each datagram and, on READY=1,
                                whether PORT accepted a connection right then
  before-upgrade URL PASSWORD TENANT STATE
                                sign in as admin (the answer names TENANT from
                                brimvale.ini), create a group, a user and a
                                topology; keep what must survive in STATE
  after-upgrade URL STATE       check it all survived
"""
import json
import socket
import sys
import urllib.error
import urllib.request

USER = "operador.pacote"
USER_PASSWORD = "Pacote-Teste-2026"
GROUP = "pacote"
TOPOLOGY = {"id": "pacote-teste", "name": "Topologia do teste de pacote"}


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def call(url, method, path, token=None, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url + path, data=data, method=method)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            status, text = r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        status, text = e.code, e.read().decode()
    try:
        return status, json.loads(text)
    except ValueError:
        return status, text


def sign_in(url, user, password):
    status, body = call(url, "POST", "/oauth", body={"username": user, "password": password})
    if status != 200:
        fail(f"sign-in of {user}: {status} {body}")
    return body


def expect(url, method, path, token, body, want):
    status, answer = call(url, method, path, token, body)
    if status != want:
        fail(f"{method} {path}: {status} {answer}, expected {want}")
    return answer


def notify_listen(name, port, log):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind("\0" + name)
    with open(log, "a", buffering=1) as out:
        print("listening", file=out)
        while True:
            msg = s.recv(4096).decode(errors="replace")
            line = msg
            if "READY=1" in msg.split("\n"):
                try:
                    socket.create_connection(("127.0.0.1", int(port)), timeout=1).close()
                    line += " port-open"
                except OSError:
                    line += " port-closed"
            print(line, file=out)


def before_upgrade(url, admin_password, tenant, state):
    answer = sign_in(url, "admin", admin_password)
    if answer["tenant_name"] != tenant:
        fail(f"tenant_name {answer['tenant_name']!r}, brimvale.ini says {tenant!r}")
    token = answer["access_token"]
    expect(url, "POST", "/groups", token, {"group_id": GROUP, "name": "Teste de pacote", "active": 1}, 201)
    expect(url, "POST", "/users", token,
           {"username": USER, "password": USER_PASSWORD, "name": "Operador", "role": GROUP}, 201)
    expect(url, "POST", "/configs", token, TOPOLOGY, 201)
    sign_in(url, USER, USER_PASSWORD)
    with open(state, "w") as f:
        json.dump({"admin_password": admin_password, "token": token, "tenant_name": answer["tenant_name"]}, f)


def after_upgrade(url, state):
    with open(state) as f:
        st = json.load(f)
    # Signed with the keys kept under data/: a token from before the upgrade
    # is still good.
    version = expect(url, "GET", "/version", st["token"], None, 200)
    print(f"after upgrade: version {version['version']}, token from before the upgrade accepted")
    answer = sign_in(url, "admin", st["admin_password"])
    if answer["tenant_name"] != st["tenant_name"]:
        fail(f"tenant_name {answer['tenant_name']!r}, brimvale.ini said {st['tenant_name']!r}")
    sign_in(url, USER, USER_PASSWORD)
    users = expect(url, "GET", "/users", answer["access_token"], None, 200)
    if USER not in [u.get("username") for u in users]:
        fail(f"{USER} missing from /users: {users}")
    configs = expect(url, "GET", "/configs", answer["access_token"], None, 200)
    if TOPOLOGY["id"] not in [c.get("id") for c in configs]:
        fail(f"topology {TOPOLOGY['id']} missing from /configs: {configs}")
    print("after upgrade: admin and " + USER + " signed in, topology and settings kept")


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "notify-listen":
        notify_listen(*args)
    elif cmd == "before-upgrade":
        before_upgrade(*args)
    elif cmd == "after-upgrade":
        after_upgrade(*args)
    else:
        fail("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
