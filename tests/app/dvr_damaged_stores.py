#!/usr/bin/env python3
"""The real recorder on damaged stores, one of each class of damage the fault-injection test makes:
it starts, records, and stops by SIGTERM with status 0; the frames the damage spared are still
stored and listed, and the saved write position follows the frames it recorded.

  dvr_damaged_stores.py DVR SEND_KEY DATA_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvr_run  # noqa: E402
import store_faults  # noqa: E402

# One variant of each class of damage.
VARIANTS = ["idx random", "position past the counter: 1000", "write page counter too low",
            "a block header damaged", "state files gone, a record zeroed"]
NEW_FRAMES = 10


def run_variant(dvr, send_key, data, template, index, name, spoil):
    rec = dvr_run.Recorder(dvr, data, template)
    try:
        damaged = set()
        spoil(rec.store, damaged)
        rec.write("autoexec.vtd", "set global global startmode int 1\n" + dvr_run.CAMERA)
        rec.start()
        recorded = rec.wait_for(lambda: sum(n for _, _, _, n in rec.new_frames()) >= NEW_FRAMES, 60)
        code, problems = dvr_run.stop_and_check(rec)
        if not recorded:
            problems.append("did not record %d frames in 60 s" % NEW_FRAMES)
        intact, kept, _ = store_faults.check_intact(rec.store, damaged, store_faults.saved_counters(rec.store),
                                                    problems)
        summary = "%-40s intact %4d  kept %4d  recorded %s  status %s" % (name, len(intact), kept,
                                                                           rec.new_frames(), code)
        if problems:
            problems.append("log tail: " + rec.log()[-800:])
        return summary, problems
    finally:
        rec.close()


if __name__ == "__main__":
    table = [(n, s) for n, s in store_faults.variants() if n in VARIANTS]
    assert len(table) == len(VARIANTS)
    sys.exit(dvr_run.run_table(__doc__, table, run_variant, workers=2))
