#!/usr/bin/env python3
"""check_goal_scripts.py TOOL

The logic of scripts/goals.py and scripts/corridor.py that a wrong figure
would hide in: the dispersion sets built from the standard one widen what
they say and nothing else, and the tool takes every one of them (as the
campaign records them); the sweep's table, as the tool prints it, reads
back bank by bank, and the nearest soft touchdown is the one nearest the
target."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no compiled copies left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts"))
import corridor  # noqa: E402
import goals  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def campaign(tool, folder, *options):
    r = subprocess.run([tool, "campaign", "--runs", "2", "--jobs", "2", "--out", folder, "--no-plots", "--quiet"]
                       + list(options), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return r


def main():
    tool = sys.argv[1]

    # Widths: normals by sigma alone, uniforms from 0 up or about their
    # middle, a full turn kept; the set given is left as it was.
    small = {"name": "s", "density_scale": {"normal": {"mean": 1.0, "sigma": 0.05, "clip_sigma": 3.0}},
             "ballast_kg": {"uniform": {"low": 0.0, "high": 200.0}},
             "entry_downrange_km": {"uniform": {"low": 2.0, "high": 4.0}},
             "roll_deg": {"uniform": {"low": -180.0, "high": 180.0}},
             "entry_flight_path_deg": {"normal": {"mean": 0.0, "sigma": 0.2, "clip_sigma": 3.0}}}
    before = json.dumps(small, sort_keys=True)
    w = goals.widths_scaled(small, 2.0, "wide")
    check(w["density_scale"]["normal"] == {"mean": 1.0, "sigma": 0.1, "clip_sigma": 3.0}, "normal widened: %r" % w)
    check(w["ballast_kg"]["uniform"] == {"low": 0.0, "high": 400.0}, "uniform from 0: %r" % w["ballast_kg"])
    check(w["entry_downrange_km"]["uniform"] == {"low": 1.0, "high": 5.0}, "uniform about its middle: %r"
          % w["entry_downrange_km"])
    check(w["roll_deg"]["uniform"] == {"low": -180.0, "high": 180.0}, "full turn kept: %r" % w["roll_deg"])
    s = goals.shifted_flight_path(small, 0.8, "shallow")
    check(s["entry_flight_path_deg"]["normal"] == {"mean": 0.8, "sigma": 0.2, "clip_sigma": 3.0}, "shift: %r" % s)
    check({k: v for k, v in s.items() if k not in ("name", "entry_flight_path_deg")} ==
          {k: v for k, v in small.items() if k not in ("name", "entry_flight_path_deg")}, "shift changed more")
    check(json.dumps(small, sort_keys=True) == before, "a builder changed the set it was given")

    # Long or short of the target along the default track (due east from
    # 0 N 0 E), wherever across the track the touchdown lies.
    target = {"latitude_deg": 0.0, "longitude_deg": 17.388}
    for lat, lon, long_ in [(0.0, 18.0, True), (0.5, 17.4, True), (-0.5, 17.4, True), (0.0, 16.0, False),
                            (0.9, 17.3, False)]:
        check(goals.long_of({"latitude_deg": lat, "longitude_deg": lon}, target) == long_,
              "long_of(%g, %g) should be %s" % (lat, lon, long_))

    with tempfile.TemporaryDirectory() as tmp:
        # The standard set as the tool records it, and every set built on
        # it flown: the tool takes each and records it as written.
        r = campaign(tool, os.path.join(tmp, "standard"))
        check(r.returncode == 0, "standard campaign: %s" % r.stderr)
        with open(os.path.join(tmp, "standard", "inputs.json")) as f:
            standard = json.load(f)["inputs"]["dispersions"]
        for stem, dset in goals.built_sets(standard).items():
            path = os.path.join(tmp, stem + ".json")
            with open(path, "w") as f:
                json.dump(dset, f)
            r = campaign(tool, os.path.join(tmp, stem), "--dispersions", path)
            check(r.returncode == 0, "%s refused: %s" % (stem, r.stderr.strip()))
            if r.returncode == 0:
                with open(os.path.join(tmp, stem, "inputs.json")) as f:
                    recorded = json.load(f)["inputs"]["dispersions"]
                check(recorded == dset, "%s recorded as %r" % (stem, recorded))

    # The sweep as the tool prints it: eleven banks from 1 to -1, each
    # line's figures, the nearest soft one by its miss.
    r = subprocess.run([tool, "fly", "--sweep"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(r.returncode == 0, "fly --sweep: %s" % r.stderr)
    lines = corridor.parse_sweep(r.stdout)
    check([round(l["cos"], 1) for l in lines] == [round(1 - 0.2 * i, 1) for i in range(11)],
          "banks read: %r" % [l["cos"] for l in lines])
    check(all(l["outcome"] in ("landed", "hard_landing", "crashed", "timeout") for l in lines), "outcomes: %r" % lines)
    soft = [l for l in lines if l["outcome"] == "landed"]
    check(soft and all(l["miss_m"] > 0 for l in soft), "soft lines: %r" % soft)
    f = corridor.soft_footprint(lines)
    check(f["nearest"]["miss_m"] == min(l["miss_m"] for l in soft), "nearest: %r" % f)
    check(f["reach_m"] == (min(l["long_m"] for l in soft), max(l["long_m"] for l in soft)), "reach: %r" % f)
    # A failed bank is a failure, not a landing; text without a table is refused.
    failed = r.stdout.replace(r.stdout.splitlines()[2], "   1.0      0.0  failed: over its wall-time limit of 60 s")
    g = corridor.soft_footprint(corridor.parse_sweep(failed))
    check(g["failed"] == 1 and 1.0 not in g["soft_cos"], "a failed bank: %r" % g)
    try:
        corridor.parse_sweep("ostrel1-sim: no such run\n")
        check(False, "text without a sweep table was read")
    except ValueError:
        pass

    for f in failures:
        print("check_goal_scripts: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
