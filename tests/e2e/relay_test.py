"""The relay node of the real companion, started from the demo page: coturn's
client relays through it to coturn's peer with credentials the local service
issues, desktop_relay_status counts the traffic, and once the service falls
silent the relay refuses everything within 40 seconds.

The relay only serves public IPv4 addresses, so the relay, the client and
the peer get addresses of their own on the loopback interface of the test's
private network."""
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import time

import harness
from harness import check, wait_until

RELAY_IP, CLIENT_IP, PEER_IP = "192.1.0.1", "192.1.0.2", "192.1.0.3"
TURN_PORT, PEER_PORT = 3478, 3480
UCLIENT, PEER = "/usr/bin/turnutils_uclient", "/usr/bin/turnutils_peer"


def service(env, method, path, body=None):
    ctx = ssl.create_default_context(cafile=os.path.join(env.build_dir, "devcert", "cert.pem"))
    conn = http.client.HTTPSConnection("127.0.0.1", 443, context=ctx, timeout=10)
    try:
        data = json.dumps(body).encode() if body is not None else None
        conn.request(method, path, body=data, headers={"Host": "brivane.localhost"})
        answer = conn.getresponse()
        text = answer.read()
        check(answer.status < 300, "%s %s answered %d" % (method, path, answer.status))
        return json.loads(text) if text else None
    finally:
        conn.close()


def allocate_probe():
    """An unauthenticated Allocate from the client's address: a live relay
    answers it (with its 401 challenge); a refusing one never does."""
    request = bytes.fromhex("0003" "0008" "2112a442") + os.urandom(12) + bytes.fromhex("0019000411000000")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((CLIENT_IP, 0))
        s.settimeout(1.0)
        s.sendto(request, (RELAY_IP, TURN_PORT))
        data, _ = s.recvfrom(2048)
        return data[:2] == b"\x01\x13"
    except OSError:  # no answer, or the port is closed
        return False
    finally:
        s.close()


def test(env):
    if not (os.access(UCLIENT, os.X_OK) and os.access(PEER, os.X_OK)):
        print("coturn's test tools are not installed: skipped")
        return
    for ip in (RELAY_IP, CLIENT_IP, PEER_IP):
        subprocess.run(["ip", "addr", "add", ip + "/32", "dev", "lo"], check=True)
    # The relay answers from its wildcard socket: make its answers to the
    # client and the peer leave from the relay's address, as they would on a
    # machine with one public address.
    for ip in (CLIENT_IP, PEER_IP):
        subprocess.run(["ip", "route", "replace", "local", ip, "dev", "lo", "table", "local", "src", RELAY_IP],
                       check=True)
    service(env, "POST", "/__relay/panel", {"externalIp": RELAY_IP, "port": TURN_PORT, "maxMbps": 10,
                                            "autostart": True, "report": True})
    service(env, "POST", "/__relay/script", {"mode": "renew", "peers": [CLIENT_IP, PEER_IP]})

    env.launch()
    started = env.wait_report(lambda r: r.get("page") == "relay" and "started" in r, 60, "the relay start")
    check(started["started"], "the start was refused: %r" % started)
    env.wait_report(lambda r: r.get("page") == "relay" and r.get("status", {}).get("state") == "running", 20,
                    "the relay running")
    check(allocate_probe(), "the running relay did not answer an allowed client")

    peer = subprocess.Popen([PEER, "-p", str(PEER_PORT), "-L", PEER_IP], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    env.procs.append(peer)
    time.sleep(0.5)
    creds = service(env, "POST", "/__relay/credentials", {})
    client = subprocess.run([UCLIENT, "-u", creds["username"], "-w", creds["password"], "-L", CLIENT_IP,
                             "-e", PEER_IP, "-r", str(PEER_PORT), "-p", str(TURN_PORT), "-n", "256", "-z", "1",
                             "-m", "1", "-l", "120", "-c", RELAY_IP],
                            capture_output=True, text=True, timeout=60)
    check(client.returncode == 0, "the TURN client failed: %s" % client.stdout[-2000:])
    received = re.findall(r"tot_recv_msgs=(\d+)", client.stdout)
    # Its payload starts with a counter: only the RTP-shaped quarter passes.
    check(received and int(received[-1]) == 64, "the client got back %r" % received[-1:])

    def counted(r):
        status = r.get("status", {})
        return r.get("page") == "relay" and status.get("bytes", 0) >= 4 * 64 * 120 and status.get("allocations", 0) >= 1
    env.wait_report(counted, 10, "the relayed bytes and the allocation in desktop_relay_status")

    service(env, "POST", "/__relay/script", {"mode": "silent", "delay": 120})
    silent = time.monotonic()
    wait_until(lambda: not allocate_probe(), 40, "the relay refusing after the service fell silent")
    check(time.monotonic() - silent <= 40, "the relay served on after 40 seconds of silence")


if __name__ == "__main__":
    harness.main(test, root_page="demo.html")
