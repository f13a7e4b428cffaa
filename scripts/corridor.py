#!/usr/bin/env python3
"""The entry corridor of the automatic entry, descent and landing, both modes.

Flies the default mission with one factor changed at a time (entry
flight-path angle, heading, start latitude, target offsets, ballast) in the
classic and the precision guidance, with the target kept at the default
mission's distance along the new entry track, and prints a Markdown table of
the touchdowns: outcome, miss distance, touchdown speed down/across, tilt and
the propellant left.

Usage: scripts/corridor.py [--build build-ci] [--out FILE]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

RADIUS = 3389920.0
DEFAULT_ARC_DEG = 17.388  # start to Meridian, default mission
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
    base = open(os.path.join(ROOT, "data/Scenarios/default_entry.script")).read()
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
    for cr in [-15000, 15000]:
        out.append(("target %+d km cross-range" % (cr // 1000), {"cross": cr}))
    for b in [1000, 3000]:
        out.append(("ballast %d kg" % b, {"ballast": b}))
    return out


def fly(sim, name, p, precision, tmp):
    lat, lon = p.get("lat", 0.0), 0.0
    heading, fpa = p.get("heading", 90.0), p.get("fpa", -16.0)
    arc = DEFAULT_ARC_DEG + p.get("down", 0.0) / RADIUS * 180 / math.pi
    target = destination(lat, lon, heading, arc, p.get("cross", 0.0))
    scn = os.path.join(tmp, "case.scn")
    scr = os.path.join(tmp, "case.script")
    summ = os.path.join(tmp, "case.json")
    open(scn, "w").write(scenario(lat, lon, heading, fpa, target, precision))
    open(scr, "w").write(script(p.get("ballast", 0)))
    subprocess.run([sim, "fly", scn, "--script", scr, "--summary", summ, "--quiet",
                    "--guidance", "precision" if precision else "classic"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = json.load(open(summ))
    t = d.get("touchdown", {})
    return {
        "outcome": d.get("outcome"), "miss": d.get("target", {}).get("miss_distance_m", float("nan")),
        "down": t.get("vertical_speed_mps", float("nan")), "across": t.get("horizontal_speed_mps", float("nan")),
        "tilt": t.get("tilt_deg", float("nan")), "prop": d.get("propellant_left_kg", float("nan")),
    }


def cell(r):
    return "%s, %.0f m, %.2f/%.2f m/s, %.1f°, %.0f kg" % (r["outcome"], r["miss"], r["down"], r["across"], r["tilt"], r["prop"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-ci"))
    ap.add_argument("--out")
    a = ap.parse_args()
    sim = os.path.join(a.build, "ostrel1-sim")
    rows = ["| case | classic | precision |", "|---|---|---|"]
    with tempfile.TemporaryDirectory() as tmp:
        for name, p in cases():
            c = fly(sim, name, p, False, tmp)
            q = fly(sim, name, p, True, tmp)
            rows.append("| %s | %s | %s |" % (name, cell(c), cell(q)))
            print(rows[-1], flush=True)
    text = "\n".join(rows) + "\n"
    if a.out:
        open(a.out, "w").write(text)


if __name__ == "__main__":
    sys.exit(main())
