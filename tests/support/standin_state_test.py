#!/usr/bin/env python3
"""The stand-in program started twice on one state file, as `make run` does: the second start still takes
the refresh token the first one issued and goes on with its stock, cash shift and invoice numbers. Its cash
movements name the ticket of their sale and keep the time an offline sale was made.
    standin_state_test.py STANDIN_PROGRAM WORK_FOLDER"""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

program, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
certs = os.path.join(work, "certs")
state = os.path.join(work, "state.json")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Standin:
    def __init__(self, with_state=True):
        self.port = free_port()
        args = [program, "--certs", certs, "--port", str(self.port)] + (["--state", state] if with_state else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "serving" not in line:
            raise SystemExit(f"the stand-in did not start: {line!r}")
        self.context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))

    def call(self, method, path, body=None, token=None, key=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        if key:
            headers["Idempotency-Key"] = key
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
                text = answer.read()
                return answer.status, json.loads(text) if text else None
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"null")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def sale(item, quantity_milli, price, offline=None):
    body = {"lines": [{"item_id": item, "quantity_milli": quantity_milli, "unit_price_cents": price}],
            "payments": [{"method": "cash", "amount_cents": quantity_milli * price // 1000}]}
    if offline:
        body["offline"] = offline
    return body


subprocess.run([program, "--make-certs", certs], check=True)

# First start: sign in, open a shift, sell 2 of item 1 online and 1 more captured offline an hour ago.
first = Standin()
status, tokens = first.call("POST", "/auth/login", {"email": "demo@tandeko.test", "password": "demo1234"})
check(status == 200, f"login: {status}")
access, refresh = tokens["access_token"], tokens["refresh_token"]
status, _ = first.call("POST", "/companies/7/cash-shifts", {"opening_cents": 10000}, token=access)
check(status == 201, f"open shift: {status}")
status, online = first.call("POST", "/companies/7/invoices", sale("itm_1", 2000, 4500), token=access, key="k-1")
check(status == 201 and online["number"] == "B0100000001", f"first sale: {status} {online}")
captured_at = "2027-01-02T10:00:00Z"
stamp = {"ref": "ref-1", "captured_at": captured_at, "seq": 3, "shift_id": "x", "device_id": "d"}
status, pushed = first.call("POST", "/companies/7/invoices", sale("itm_1", 1000, 4500, stamp), token=access,
                            key="offline-ref-1")
check(status == 201 and pushed["number"] == "B0100000002", f"pushed sale: {status} {pushed}")
status, shift = first.call("GET", "/companies/7/cash-shifts/current", token=access)
movements = shift["movements"]
check([m["reason"] for m in movements] == ["Factura B0100000001", "Ticket P-3 · Factura B0100000002"],
      f"the movements' reasons: {[m['reason'] for m in movements]}")
check(movements[1]["created_at"] == captured_at, f"the pushed sale's movement is dated {movements[1]['created_at']}")
first.stop()

# Second start on the same folder.
second = Standin()
status, renewed = second.call("POST", "/auth/refresh", {"refresh_token": refresh})
check(status == 200, f"the refresh token of the first start was refused after the restart: {status} {renewed}")
token = renewed["access_token"] if status == 200 else access
status, item = second.call("GET", "/companies/7/items/itm_1", token=token)
check(status == 200 and item["on_hand_milli"] == 120000 - 3000, f"the stock after the restart: {item}")
status, shift_again = second.call("GET", "/companies/7/cash-shifts/current", token=token)
check(status == 200 and shift_again == shift, f"the shift after the restart: {status} {shift_again}")
status, third = second.call("POST", "/companies/7/invoices", sale("itm_2", 1000, 6500), token=token, key="k-3")
check(status == 201 and third["number"] == "B0100000003", f"the next invoice number after the restart: {third}")
status, again = second.call("POST", "/companies/7/invoices", sale("itm_1", 2000, 4500), token=token, key="k-1")
check(again == online, f"a sale sent again after the restart made another invoice: {again}")
status, ids = second.call("GET", "/companies/7/invoices", token=token)
check([i["number"] for i in ids["data"]] == ["B0100000001", "B0100000002", "B0100000003"],
      f"the invoices after the restart: {ids}")
second.stop()

# Without the state file every start is afresh, as before.
fresh = Standin(with_state=False)
status, _ = fresh.call("POST", "/auth/refresh", {"refresh_token": refresh})
check(status == 401, f"a stand-in without state took an old refresh token: {status}")
fresh.stop()

if failures:
    sys.exit(1)
print("ok")
