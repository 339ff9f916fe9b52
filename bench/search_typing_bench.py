#!/usr/bin/env python3
"""The item search as a cashier feels it: the real program (its stand-in end-to-end build) on the test display,
signed in at the stand-in service whose catalog has 100,000 generated items, synced into the offline store;
then the service goes unreachable and texts are typed into the sale screen's search box with real key events
of the window. Each text is typed at a cashier's pace (TYPING_KEY_MS between keys) and again one key at a
time with a pause after each key's list, each of its beginnings counting as a text. The page reports, for
each text, the time from its last key to the frame in which the list for it is drawn (the typing probe of
the end-to-end build). The same run with 1,000 items is the reference.

It prints the p50 and p95 over at least TYPING_TEXTS texts (200 unless told), whole and less the page's own
wait before it asks (SEARCH_DELAY_MS of the web application), and one "figure" line: the p95 less the wait
at 100,000 items against its target.

    search_typing_bench.py --program P --standin S --certs DIR --port N --web DIR   (under the test services)
"""
import argparse
import math
import os
import re
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

TARGET_MS = 50.0
SIZES = (100_000, 1_000)
# A common word, a word with an accent, part of a barcode, "#" and a number: each finds rows at both sizes.
QUERIES = ("agua", "piña", "1000456", "#432")
KEY_MS = int(os.environ.get("TYPING_KEY_MS", "150"))  # a cashier's pace, under the page's wait
PAUSE_S = 0.3  # after a key's list is drawn, before the next key
REPORT = r"scheme GET tk://localhost/__e2e/report\?typed=(\S*)&ms=([\d.]+)&rows=(\d+) \d{3}"
# Part of the barcode of the catalog's last generated item at 100,000 items, none of them at 1,000: the
# offline store holds the whole catalog.
LAST_BARCODE = "1099991"


def search_delay_ms(web):
    with open(os.path.join(web, "js", "screens", "catalog.mjs"), encoding="utf-8") as f:
        return int(re.search(r"SEARCH_DELAY_MS\s*=\s*(\d+)", f.read()).group(1))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(p / 100 * len(ordered)) - 1))]


class Typist:
    def __init__(self, session, window):
        self.s = session
        self.window = window
        self.missed = 0
        self.rows = 0  # of the last list reported

    def drawn(self, text, before, timeout=20):
        """The milliseconds the page reported for the list of `text`, after trace line `before`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                after, m = self.s.program.wait_for(REPORT, after=before, timeout=max(0.1, deadline - time.monotonic()))
            except harness.Failure:
                self.missed += 1
                return None
            if urllib.parse.unquote(m.group(1)) == text:
                self.rows = int(m.group(3))
                return float(m.group(2))
            before = after + 1

    def key(self, *keys):
        harness.xdotool("key", "--window", str(self.window), *keys)

    def clear(self):
        before = len(self.s.program.trace())
        self.key("ctrl+a", "BackSpace")
        self.drawn("", before)

    def cashier(self, text):
        before = len(self.s.program.trace())
        harness.xdotool("type", "--window", str(self.window), "--delay", str(KEY_MS), text)
        return [ms for ms in [self.drawn(text, before)] if ms is not None]

    def one_key_at_a_time(self, text):
        found = []
        for end in range(1, len(text) + 1):
            before = len(self.s.program.trace())
            harness.xdotool("type", "--window", str(self.window), text[end - 1])
            ms = self.drawn(text[:end].strip(), before)
            if ms is not None:
                found.append(ms)
            time.sleep(PAUSE_S)
        return found


def measure(args, size, texts_wanted):
    out = tempfile.mkdtemp(prefix=f"tk-typing-{size}-")
    standin = harness.Standin(args.standin, args.certs, args.port, os.path.join(out, "standin.log"),
                              extra=["--catalog-items", str(size - 8)])  # and the demo catalog's 8
    os.environ["TK_E2E_TYPING_PROBE"] = "1"  # the program's environment comes from here
    session = harness.Session(args.program, out, standin)
    try:
        window = harness.sign_in_window(session)
        time.sleep(0.5)  # the form takes the keyboard once drawn
        harness.type_sign_in(window, "demo@tandeko.test", "demo1234")
        session.program.wait_for(r"scheme POST tk://localhost/api/auth/login 200", timeout=60)
        before = len(session.program.trace())
        started = time.monotonic()
        harness.sale_step(session, "prepare")
        session.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?prepared=1 \d{3}", after=before,
                                 timeout=600)
        print(f"search typed, {size:,} items: the catalog synced in {time.monotonic() - started:.0f} s", flush=True)
        standin.set_reachable(False)
        before = len(session.program.trace())
        harness.sale_step(session, "sale-search")
        session.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?sale-search-shown \d{3}", after=before,
                                 timeout=60)
        harness.xdotool("windowfocus", "--sync", str(window))
        time.sleep(1)  # the sale screen's first list, asked for offline
        typist = Typist(session, window)
        times = []
        while len(times) < texts_wanted:
            for query in QUERIES:
                times += typist.cashier(query)
                typist.clear()
                times += typist.one_key_at_a_time(query)
                typist.clear()
        typist.cashier(LAST_BARCODE)
        harness.check(typist.rows == (1 if size == 100_000 else 0),
                      f"the offline store of {size} items lists {typist.rows} rows for {LAST_BARCODE}")
        return times, typist.missed
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--standin", "--certs", "--web"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, required=True)
    args, _ = parser.parse_known_args()  # the benchmark runner's own options are not for this one
    if not os.environ.get("DISPLAY"):
        print("search_typing_bench: no DISPLAY; run under scripts/with-test-services", file=sys.stderr)
        return 1
    wait = search_delay_ms(args.web)
    wanted = int(os.environ.get("TYPING_TEXTS", "200"))
    name = "search typed on the sale screen offline, 100,000 items: p95 from the last key to the list drawn, " \
           f"less the page's {wait} ms wait"
    results = {}
    for size in SIZES:
        try:
            times, missed = measure(args, size, wanted)
        except harness.Failure as failure:
            print(f"search_typing_bench: {size} items: {str(failure).splitlines()[0]}", flush=True)
            print(f"figure {name}: not measured")
            return 1
        results[size] = times
        less = [t - wait for t in times]
        print(f"search typed, {size:,} items offline: {len(times)} texts ({missed} without a report): whole p50 "
              f"{percentile(times, 50):.1f} ms, p95 {percentile(times, 95):.1f} ms; less the {wait} ms wait p50 "
              f"{percentile(less, 50):.1f} ms, p95 {percentile(less, 95):.1f} ms", flush=True)
    measured = percentile([t - wait for t in results[100_000]], 95)
    reference = percentile([t - wait for t in results[1_000]], 95)
    print(f"figure {name}: {measured:.1f} ms (whole {percentile(results[100_000], 95):.1f} ms; 1,000 items "
          f"{reference:.1f} ms, whole {percentile(results[1_000], 95):.1f} ms), target <= {TARGET_MS:.0f} ms: "
          f"{'met' if measured <= TARGET_MS else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
