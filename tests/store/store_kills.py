#!/usr/bin/env python3
"""The store's writer killed with SIGKILL at random moments while the ring wraps: a ring of three
small pages (DVR_STORE_PAGE_LIMIT), recording starting close to the end of the last, frames of up
to 128 KiB written as fast as the store takes them, so the ring moves to its next page several
times a second. After each kill the
store is opened again: it must resume at the end of the frames the killed run stored, having given
up at most the frames taken in the last save interval (and its slack) before the kill, and no more
frames than the store's slots may have been taken and not written at the kill. The last run
ends cleanly and the whole store checks out.

  store_kills.py TOOL

The seed is printed; STORE_KILLS_SEED=<seed> replays a run.
"""
import os
import random
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from store_oracle import (DATA_LIMIT, MAX_STORED, StoreError, check_payload, check_store, decode_record,  # noqa: E402
                          fail, lay_out, record_and_kill)

PAGES = 3
KILLS = 100
LONGEST = 131000
# Small enough for many page moves, large enough that no run goes round the whole ring.
PAGE_LIMIT = 40 << 20
SAVE_INTERVAL_MS = 3000
QUEUED = 20  # the store's frame slots: taken frames not yet written
SLACK_MS = 2000  # a save under way, and the writer's batch beat, on a loaded machine
TIME_LIMIT = 150.0  # for the whole test: past it the runs stop early, and say so


class Walker:
    """Frames of one run on the ring, by their serials: from a write position along the chain of
    blocks, and from each next page's first frame where the run moved there."""

    def __init__(self, data_dir):
        self.base = os.path.join(data_dir, "drives", "c", "capture")

    def frame(self, p, k, offset, serial):
        """The end offset of frame k of page p when it is the block at offset holding serial."""
        with open(os.path.join(self.base, "vtd%04d.idx" % p), "rb") as ix:
            ix.seek(k * 28)
            rec = ix.read(28)
        if len(rec) < 28 or decode_record(rec)["offset"] != offset:
            return None
        with open(os.path.join(self.base, "vtd%04d.vd" % p), "rb") as vd:
            vd.seek(offset)
            head = vd.read(4)
            if len(head) < 4:
                return None
            (n,) = struct.unpack("<I", head)
            if not 1 <= n <= MAX_STORED or offset + n > DATA_LIMIT:
                return None
            try:
                if check_payload(vd.read(n)) != serial:
                    return None
            except StoreError:
                return None
        return offset + 4 + n

    def stored(self, start, serials):
        """The positions (page, frame, offset) after each of the leading serials that are stored in
        order from start; the first entry is start itself."""
        _, p, k, offset = start
        after = [(p, k, offset)]
        for s in serials:
            end = self.frame(p, k, offset, s)
            if end is None:
                nxt = (p + 1) % PAGES
                end = self.frame(nxt, 0, 0, s)
                # The ring moves on only for a frame that does not fit.
                if end is None or offset + (end - 4) <= PAGE_LIMIT:
                    break
                p, k = nxt, 0
            k += 1
            offset = end
            after.append((p, k, end))
        return after


def resumed_after(after, start):
    """How many of the frames stored from a run's start the next start follows, or None when it
    is not at the end of any of them. A start at the beginning of the next page follows the last
    frame of a page too full for some frame: the kill came after the page move was saved."""
    if start in after:
        return after.index(start)
    p, k, offset = start
    if k == 0 and offset == 0:
        ends = [j for j, a in enumerate(after) if a[0] == (p - 1) % PAGES]
        if ends and PAGE_LIMIT - after[ends[-1]][2] < LONGEST:
            return ends[-1]
    return None


def run_once(tool, data_dir, run, hold, last):
    """One run of the tool (see record_and_kill): (the position it started at, the frames it took
    [(serial, ms)], the serials handed over in order, the moment of its kill in ms)."""
    with open(os.path.join(data_dir, "stderr.txt"), "ab") as err:
        lines, killed_ms = record_and_kill(tool, data_dir, [str(run), str(LONGEST)], hold, last, err,
                                           {"DVR_STORE_PAGE_LIMIT": str(PAGE_LIMIT)})
    starts = [l.split() for l in lines if l.startswith("P ")]
    if not starts or len(starts[0]) != 5:
        fail("run %d printed no write position" % run)
    start = tuple(int(x) for x in starts[0][1:])
    dropped = {l.split()[1] for l in lines if l.startswith("D ")}
    tried = [int(l.split()[1]) for l in lines if l.startswith("T ") and len(l.split()) == 2 and
             l.split()[1] not in dropped]
    taken = [(int(l.split()[1]), int(l.split()[2])) for l in lines if l.startswith("Q ") and len(l.split()) == 3]
    return start, taken, tried, killed_ms


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    seed = int(os.environ.get("STORE_KILLS_SEED") or random.SystemRandom().randrange(1 << 32))
    print("seed %d (STORE_KILLS_SEED=%d replays it)" % (seed, seed))
    rng = random.Random(seed)
    began = time.monotonic()
    problems = []
    with tempfile.TemporaryDirectory(prefix="store-kills-") as data_dir:
        # Recording starts 2 MB before the end of the last page: the ring wraps at once.
        lay_out(data_dir, [("c", PAGES)], position=(0, PAGES - 1, 0, PAGE_LIMIT - 2000000))
        walker = Walker(data_dir)
        previous = None
        moves = at_moves = lost_total = most_unwritten = 0
        longest_loss = 0.0
        for run in range(KILLS + 1):
            late = time.monotonic() - began > TIME_LIMIT
            last = run == KILLS or late
            start, taken, tried, killed_ms = run_once(tool, data_dir, run, rng.uniform(0.02, 0.45), last)
            if previous is not None:
                # The run before was killed: this start must be at the end of what it stored,
                # giving up only frames younger than the save interval at the kill; no more frames
                # than the store's slots may have been taken and not written.
                p_start, p_taken, p_tried, p_killed, after = previous
                followed = resumed_after(after, start[1:])
                if followed is None:
                    problems.append("start %d at page %d frame %d offset %d, not on the %d frames run %d stored "
                                    "from page %d frame %d (their end: page %d frame %d offset %d)" %
                                    ((run, start[1], start[2], start[3], len(after) - 1, run - 1) + p_start[1:3] +
                                     after[-1]))
                else:
                    stored = p_tried[:len(after) - 1]
                    taken_at = dict(p_taken)
                    given_up = stored[followed:]
                    lost_total += len(given_up)
                    if given_up:
                        oldest = p_killed - min(taken_at.get(s, p_killed) for s in given_up)
                        longest_loss = max(longest_loss, oldest)
                        if oldest > SAVE_INTERVAL_MS + SLACK_MS:
                            problems.append("start %d gave up %d stored frames of run %d, the oldest taken %.0f ms "
                                            "before its kill" % (run, len(given_up), run - 1, oldest))
                    unwritten = len(set(taken_at) - set(stored))
                    most_unwritten = max(most_unwritten, unwritten)
                    if unwritten > QUEUED:
                        problems.append("run %d: %d frames taken and not written at its kill (at most %d)" %
                                        (run - 1, unwritten, QUEUED))
            # What the run stored by the time it was killed, read before the next start; its page
            # moves, and whether the kill came while frames waited for one.
            after = walker.stored(start, tried)
            moves += sum(1 for a, b in zip(after, after[1:]) if a[0] != b[0])
            at_moves += PAGE_LIMIT - after[-1][2] < LONGEST and len(after) - 1 < len(taken)
            previous = (start, taken, tried, killed_ms, after)
            if len(problems) >= 5 or last:
                kills = run
                break
        try:
            ring, _ = check_store(data_dir)
        except StoreError as e:
            problems.append("store check after the last, clean run: %s" % e)
            ring = []
        if problems:
            with open(os.path.join(data_dir, "stderr.txt"), "rb") as f:
                problems += ["log: " + l for l in f.read().decode(errors="replace").splitlines()[-12:]]
    took = time.monotonic() - began
    print("%d kills in %.1f s%s: %d page moves, %d kills while taken frames waited at a full page; %d stored "
          "frames given up by the starts, the oldest taken %.0f ms before its kill (at most %d); at most %d taken "
          "frames not yet written at a kill; %d frames checked at the end" %
          (kills, took, " (stopped at the time limit)" if late else "", moves, at_moves, lost_total,
           longest_loss, SAVE_INTERVAL_MS + SLACK_MS, most_unwritten, len(ring)))
    for p in problems:
        print("    " + p)
    print("FAILED (seed %d)" % seed if problems else "passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
