#!/usr/bin/env python3
"""The entry corridor of the automatic entry, descent and landing, both modes.

Flies the default mission with one factor changed at a time (entry
flight-path angle, heading, start latitude, target offsets, ballast) in the
classic and the precision guidance, with the target kept at the default
mission's distance along the new entry track, and prints a Markdown table of
the touchdowns: outcome, miss distance, touchdown speed down/across, tilt and
the propellant left.

Each case's soft footprint comes beside them: the same conditions flown with
the constant-bank sweep (`ostrel1-sim fly SCENARIO --sweep`, the precision
landing after the hand-over), which banks land soft, how far along the track
their touchdowns reach (km past the target, negative short of it) and the
soft touchdown nearest the target (its distance, and how far long or short
along the track). A guidance that lands hard or crashes where a bank here
lands soft missed a soft landing that existed.

The flights run in a process pool of --jobs workers; a sweep flies its
eleven banks four at a time itself, so the sweeps run --jobs/4 at once (at
least one), after the single flights.

Usage: scripts/corridor.py [--build build-ci] [--out FILE] [--jobs N]
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile

RADIUS = 3389920.0
DEFAULT_ARC_DEG = 17.388  # start to Meridian, default mission
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWEEP_FLIGHTS_AT_ONCE = 4  # fly --sweep runs its banks four at a time


def destination(lat, lon, heading, arc_deg, cross_m=0.0):
    """Point arc_deg along a great circle from lat/lon at heading, then
    cross_m to the right of the track (all degrees)."""
    la, lo, h, d = map(math.radians, (lat, lon, heading, arc_deg))
    la2 = math.asin(math.sin(la) * math.cos(d) + math.cos(la) * math.sin(d) * math.cos(h))
    lo2 = lo + math.atan2(math.sin(h) * math.sin(d) * math.cos(la), math.cos(d) - math.sin(la) * math.sin(la2))
    if cross_m:
        # Heading of the track at the destination, then a step across it.
        y = math.sin(lo - lo2) * math.cos(la)
        x = math.cos(la2) * math.sin(la) - math.sin(la2) * math.cos(la) * math.cos(lo - lo2)
        back = math.atan2(y, x)
        fwd = back + math.pi
        side = fwd + math.copysign(math.pi / 2, cross_m)
        lat2, lon2 = destination(math.degrees(la2), math.degrees(lo2), math.degrees(side), abs(cross_m) / RADIUS * 180 / math.pi)
        return lat2, lon2
    return math.degrees(la2), math.degrees(lo2)


def scenario(lat, lon, heading, fpa, target, precision):
    lines = [
        "BEGIN_DESC", "Corridor case", "END_DESC", "BEGIN_ENVIRONMENT", "  DATE MJD 60000", "  PLANET Mars",
        "  BASE Meridian %.6f %.6f 0" % target, "END_ENVIRONMENT", "BEGIN_SHIPS", "Ostrel:ostrel1_capsule",
        "  STATUS Flying Mars", "  ENTRY 180000 %.6f %.6f 5826 %.3f %.3f" % (lat, lon, heading, fpa),
    ]
    if precision:
        lines.append("  GUID 1")
    lines += ["END", "END_SHIPS", ""]
    return "\n".join(lines)


def script(ballast):
    with open(os.path.join(ROOT, "data/Scenarios/default_entry.script")) as f:
        base = f.read()
    if ballast:
        base = "0.2:key:W\n0.3:type:%d\n" % ballast + base
    return base


def cases():
    out = [("default", {})]
    for fpa in [-14.5, -15.0, -15.5, -16.5, -17.0, -17.5, -18.0]:
        out.append(("fpa %.1f" % fpa, {"fpa": fpa}))
    for hdg in [0, 45, 180, 270]:
        out.append(("heading %d" % hdg, {"heading": hdg}))
    out.append(("start 30 N", {"lat": 30.0}))
    out.append(("start 60 S", {"lat": -60.0}))
    for dr in [-40000, 40000]:
        out.append(("target %+d km downrange" % (dr // 1000), {"down": dr}))
    out.append(("target 100 km up-range", {"down": -100000}))
    for cr in [-15000, 15000]:
        out.append(("target %+d km cross-range" % (cr // 1000), {"cross": cr}))
    for b in [1000, 3000]:
        out.append(("ballast %d kg" % b, {"ballast": b}))
    return out


def write_case(p, precision, folder):
    """The case's scenario and crew script in folder; their paths."""
    lat, lon = p.get("lat", 0.0), 0.0
    heading, fpa = p.get("heading", 90.0), p.get("fpa", -16.0)
    arc = DEFAULT_ARC_DEG + p.get("down", 0.0) / RADIUS * 180 / math.pi
    target = destination(lat, lon, heading, arc, p.get("cross", 0.0))
    scn = os.path.join(folder, "case.scn")
    scr = os.path.join(folder, "case.script")
    with open(scn, "w") as f:
        f.write(scenario(lat, lon, heading, fpa, target, precision))
    with open(scr, "w") as f:
        f.write(script(p.get("ballast", 0)))
    return scn, scr


def last_line(text):
    lines = [l for l in text.strip().splitlines() if l.strip()]
    return lines[-1] if lines else "no output"


def fly(sim, p, precision):
    """One flight of the case; its touchdown as the summary gives it."""
    with tempfile.TemporaryDirectory() as tmp:
        scn, scr = write_case(p, precision, tmp)
        summ = os.path.join(tmp, "case.json")
        # The exit status is the outcome's (a crash is not an error here);
        # a flight that wrote no summary failed, and says why on stderr.
        r = subprocess.run([sim, "fly", scn, "--script", scr, "--summary", summ, "--quiet",
                            "--guidance", "precision" if precision else "classic"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if not os.path.exists(summ):
            return {"failed": last_line(r.stderr)}
        with open(summ) as f:
            d = json.load(f)
    t = d.get("touchdown", {})
    return {
        "outcome": d.get("outcome"), "miss": d.get("target", {}).get("miss_distance_m", float("nan")),
        "down": t.get("vertical_speed_mps", float("nan")), "across": t.get("horizontal_speed_mps", float("nan")),
        "tilt": t.get("tilt_deg", float("nan")), "prop": d.get("propellant_left_kg", float("nan")),
    }


def parse_sweep(text):
    """The lines of a sweep's table (fly --sweep or campaign --rerun
    --sweep): dicts with cos, outcome, miss_m and long_m (None without a
    target), or failure. Raises ValueError on text that is not a sweep."""
    lines = []
    seen_header = False
    for raw in text.splitlines():
        words = raw.split()
        if not words:
            continue
        if words[0] == "cos" and "outcome" in words:
            seen_header = True
            continue
        if not seen_header or words[0] == "soft:":
            continue
        try:
            cos = float(words[0])
        except ValueError:
            continue
        if len(words) >= 3 and words[2] == "failed:":
            lines.append({"cos": cos, "failure": " ".join(words[3:])})
            continue
        if len(words) != 11:
            raise ValueError("unexpected sweep line: %r" % raw)
        miss = None if words[5] == "-" else float(words[5])
        long_m = None if words[6] == "-" else float(words[6]) * 1000.0
        lines.append({"cos": cos, "outcome": words[2], "down": float(words[3]), "across": float(words[4]),
                      "miss_m": miss, "long_m": long_m, "propellant": float(words[10])})
    if not seen_header or not lines:
        raise ValueError("no sweep table in the output")
    return lines


def soft_footprint(lines):
    """What a sweep comes to: the soft banks, the soft touchdowns' reach
    along the track and the soft touchdown nearest the target."""
    soft = [l for l in lines if l.get("outcome") == "landed"]
    out = {"soft_cos": [l["cos"] for l in soft], "banks": len(lines),
           "failed": sum(1 for l in lines if "failure" in l)}
    with_target = [l for l in soft if l["miss_m"] is not None]
    if with_target:
        nearest = min(with_target, key=lambda l: l["miss_m"])
        out["nearest"] = nearest
        out["reach_m"] = (min(l["long_m"] for l in with_target), max(l["long_m"] for l in with_target))
    return out


def sweep(sim, p):
    """The case's constant-bank sweep in the precision mode."""
    with tempfile.TemporaryDirectory() as tmp:
        scn, scr = write_case(p, True, tmp)
        r = subprocess.run([sim, "fly", scn, "--script", scr, "--sweep", "--quiet"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        return {"error": last_line(r.stderr)}
    try:
        return soft_footprint(parse_sweep(r.stdout))
    except ValueError as e:
        return {"error": str(e)}


def cosines(cs):
    """1.0, 0.8, 0.6 as '1.0 to 0.6' when they are the sweep's neighbours."""
    if not cs:
        return "none"
    steps = [round((a - b) * 10) for a, b in zip(cs, cs[1:])]
    if len(cs) > 2 and all(s == 2 for s in steps):
        return "%.1f to %.1f" % (cs[0], cs[-1])
    return ", ".join("%.1f" % c for c in cs)


def along(m):
    return "%.1f km %s" % (abs(m) / 1000.0, "long" if m >= 0 else "short")


def cell(r):
    if "failed" in r:
        return "failed: %s" % r["failed"]
    return "%s, %.0f m, %.2f/%.2f m/s, %.1f°, %.0f kg" % (r["outcome"], r["miss"], r["down"], r["across"], r["tilt"], r["prop"])


def footprint_cells(s):
    if "error" in s:
        return ["sweep failed: %s" % s["error"], "", ""]
    soft = "%s (%d of %d)" % (cosines(s["soft_cos"]), len(s["soft_cos"]), s["banks"])
    if s["failed"]:
        soft += ", %d failed" % s["failed"]
    if "nearest" not in s:
        return [soft, "—", "—"]
    lo, hi = s["reach_m"]
    n = s["nearest"]
    return [soft, "%.1f to %.1f km" % (lo / 1000.0, hi / 1000.0),
            "cos %.1f: %.1f km off, %s" % (n["cos"], n["miss_m"] / 1000.0, along(n["long_m"]))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-ci"))
    ap.add_argument("--out")
    ap.add_argument("--jobs", type=int, default=4, help="flights at once (default 4)")
    a = ap.parse_args()
    if a.jobs < 1:
        ap.error("--jobs must be at least 1")
    sim = os.path.join(a.build, "ostrel1-sim")
    if not os.access(sim, os.X_OK):
        ap.error("no ostrel1-sim in %s (build it, or give --build)" % a.build)
    if a.out:
        # Checked before anything flies, so a bad path costs no flying.
        try:
            with open(a.out, "a"):
                pass
        except OSError as e:
            ap.error("--out %s: %s" % (a.out, e.strerror))
    all_cases = cases()
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        flights = {(name, mode): pool.submit(fly, sim, p, mode) for name, p in all_cases for mode in (False, True)}
        flown = {k: f.result() for k, f in flights.items()}
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, a.jobs // SWEEP_FLIGHTS_AT_ONCE)) as pool:
        sweeps = {name: pool.submit(sweep, sim, p) for name, p in all_cases}
        swept = {k: f.result() for k, f in sweeps.items()}
    rows = ["| case | classic | precision | soft banks (cos) | soft touchdowns along the track (past the target; − short) | nearest soft to the target |",
            "|---|---|---|---|---|---|"]
    for name, _ in all_cases:
        rows.append("| %s | %s | %s | %s |" % (name, cell(flown[(name, False)]), cell(flown[(name, True)]),
                                               " | ".join(footprint_cells(swept[name]))))
    text = "\n".join(rows) + "\n"
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    sys.exit(main())
