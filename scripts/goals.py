#!/usr/bin/env python3
"""The precision guidance's goal campaigns, flown and tabled in one command.

Flies every campaign the guidance is judged by, each with its command
written out, and prints one Markdown table of figures read from the
campaign folders' own files (campaign.json, runs.jsonl):

  standard set, 1,000 runs, seeds 1 and 2      (the mode's 10x: the crew script asks 100x)
  standard set, seed 1, at 4x and 1x           (--at 3.5:warp:4, --at 3.5:warp:1)
  realistic set, 1,000 runs, precision and classic
  shallow edge, 300 runs each: the standard set with the flight-path
    offset's mean at +0.8 deg (entry about -15.2 deg) and +0.6 deg (-15.4 deg)
  the standard set with the flight-path sigma at 0.4 deg, 300 runs
  the standard set with every width doubled, 300 runs
  the default mission with its target 100 km up-range, one flight

The dispersion files of the shallow and wide sets are built from the
standard set as the seed-1 campaign records it (its inputs.json), so they
follow that set wherever it changes; they are kept in OUT/dispersions/.

Every precision run that did not land soft is flown again with the
constant-bank sweep (campaign --rerun I --from DIR --sweep): where a bank
lands soft, a soft landing existed that the guidance did not take. The
sweeps' tables are kept in OUT/sweeps/.

Usage: scripts/goals.py --out DIR [--jobs N] [--quick] [--build build-ci]

--quick flies 40 runs in place of 1,000 and 20 in place of 300 (for trying
the script). The table goes to stdout and OUT/goals.md, the commands to
OUT/commands.txt. A campaign that fails stops the script (exit 1); goals
not met are figures, not failures.
"""
import argparse
import copy
import json
import math
import os
import shlex
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no compiled copies left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corridor  # noqa: E402  (the case scenarios and the sweep's reader)

ROOT = corridor.ROOT
MARKER = "goals.md"  # an --out this script wrote before holds it


class GoalsError(Exception):
    pass


# ---------------------------------------------------------------- dispersion sets

def normal_of(dset, key):
    try:
        return dset[key]["normal"]
    except (KeyError, TypeError):
        raise GoalsError("the standard set's '%s' is not a normal distribution; the shallow and wide sets "
                         "are built on one" % key)


def shifted_flight_path(standard, mean_deg, name):
    """The standard set with the entry flight-path offset's mean at mean_deg."""
    d = copy.deepcopy(standard)
    d["name"] = name
    normal_of(d, "entry_flight_path_deg")["mean"] = mean_deg
    return d


def flight_path_sigma(standard, sigma_deg, name):
    """The standard set with the entry flight-path offset's sigma at sigma_deg."""
    d = copy.deepcopy(standard)
    d["name"] = name
    normal_of(d, "entry_flight_path_deg")["sigma"] = sigma_deg
    return d


def widths_scaled(standard, factor, name):
    """Every width of the standard set times factor: each normal's sigma
    (its mean and clip in sigmas kept); each uniform's range about its
    middle, or up from 0 where it starts there (the ballast, the wind
    speed: they cannot go below 0). An angle already drawn over the full
    turn (the roll, the wind's bearing) has no wider range to take."""
    d = copy.deepcopy(standard)
    d["name"] = name
    for key, dist in d.items():
        if key == "name":
            continue
        if "normal" in dist:
            dist["normal"]["sigma"] *= factor
        elif "uniform" in dist:
            u = dist["uniform"]
            width = u["high"] - u["low"]
            if key.endswith("_deg") and width >= 360.0:
                continue
            if u["low"] == 0:
                u["high"] = factor * width
            else:
                middle = 0.5 * (u["low"] + u["high"])
                u["low"], u["high"] = middle - 0.5 * factor * width, middle + 0.5 * factor * width
        else:
            raise GoalsError("the standard set's '%s': a distribution this script does not know" % key)
    return d


def built_sets(standard):
    """The goal sets built on the standard one: file stem, dispersion set."""
    return {
        "shallow-15.2": shifted_flight_path(standard, 0.8, "standard, flight-path offset mean +0.8 deg"),
        "shallow-15.4": shifted_flight_path(standard, 0.6, "standard, flight-path offset mean +0.6 deg"),
        "fpa-sigma-0.4": flight_path_sigma(standard, 0.4, "standard, flight-path sigma 0.4 deg"),
        "widths-doubled": widths_scaled(standard, 2.0, "standard, every width doubled"),
    }


# ---------------------------------------------------------------- figures

def length(m):
    """A distance as the tables give it: mm-scale in m with two decimals,
    then m, then km."""
    if m is None or (isinstance(m, float) and math.isnan(m)):
        return "—"
    if m < 10:
        return "%.2f m" % m
    if m < 1000:
        return "%.0f m" % m
    return "%.1f km" % (m / 1000.0)


def percent(f):
    return "—" if f is None else ("%.1f %%" % (100.0 * f)).replace(".0 %", " %")


def bearing(lat1, lon1, lat2, lon2):
    """Initial great-circle bearing from point 1 to point 2, radians."""
    la1, lo1, la2, lo2 = map(math.radians, (lat1, lon1, lat2, lon2))
    return math.atan2(math.sin(lo2 - lo1) * math.cos(la2),
                      math.cos(la1) * math.sin(la2) - math.sin(la1) * math.cos(la2) * math.cos(lo2 - lo1))


# The default mission's entry point: its track runs from here to the target.
ENTRY_LAT_DEG, ENTRY_LON_DEG = 0.0, 0.0


def long_of(touchdown, target):
    """Whether a touchdown lies past the target along the entry's track
    (True) or short of it (False): the side of the line across the track
    at the target it came down on."""
    track = bearing(target["latitude_deg"], target["longitude_deg"], ENTRY_LAT_DEG, ENTRY_LON_DEG) + math.pi
    to = bearing(target["latitude_deg"], target["longitude_deg"], touchdown["latitude_deg"], touchdown["longitude_deg"])
    return math.cos(to - track) >= 0


def read_campaign(folder):
    """The figures of a campaign folder and its runs that did not land soft."""
    with open(os.path.join(folder, "campaign.json")) as f:
        c = json.load(f)
    not_soft = []
    c["off_1km"] = {"long": 0, "short": 0}
    c["dry"] = 0  # touched down with under 1 kg of propellant left
    with open(os.path.join(folder, "runs.jsonl")) as f:
        for line in f:
            if not line.strip():
                continue
            r = json.loads(line)
            target, touchdown = r.get("target") or {}, r.get("touchdown") or {}
            if touchdown and r.get("propellant_left_kg", 1.0) < 1.0:
                c["dry"] += 1
            if target.get("miss_distance_m", 0) > 1000 and "latitude_deg" in touchdown:
                c["off_1km"]["long" if long_of(touchdown, target) else "short"] += 1
            if r.get("outcome") != "landed":
                t = r.get("touchdown") or {}
                not_soft.append({"run": r["run"], "outcome": r.get("outcome"),
                                 "down": t.get("vertical_speed_mps"), "across": t.get("horizontal_speed_mps"),
                                 "miss": (r.get("target") or {}).get("miss_distance_m"),
                                 "propellant": r.get("propellant_left_kg"), "reason": r.get("reason")})
    return c, not_soft


# ---------------------------------------------------------------- running

class Runner:
    def __init__(self, sim, out, jobs, log):
        self.sim, self.out, self.jobs, self.log = sim, out, jobs, log

    def run(self, args, capture=False):
        """Runs the tool with args (an argument list, no shell), the
        command written to the log and the terminal first."""
        shown = "ostrel1-sim " + shlex.join(args)
        self.log.write(shown + "\n")
        self.log.flush()
        print("+ " + shown, file=sys.stderr, flush=True)
        r = subprocess.run([self.sim] + args, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        return r

    def campaign(self, name, options):
        folder = os.path.join(self.out, name)
        args = ["campaign"] + options + ["--jobs", str(self.jobs), "--out", folder, "--no-plots", "--quiet"]
        if os.path.exists(os.path.join(folder, "campaign.json")) or os.path.exists(os.path.join(folder, "inputs.json")):
            args.append("--force")  # this script's own folder from an earlier run
        start = time.monotonic()
        r = self.run(args)
        wall = time.monotonic() - start
        if r.returncode != 0:
            raise GoalsError("campaign %s failed (exit %d): %s" % (name, r.returncode, corridor.last_line(r.stderr)))
        return folder, wall

    def sweep_run(self, folder, run, keep):
        r = self.run(["campaign", "--rerun", str(run), "--from", folder, "--sweep", "--jobs", str(self.jobs)],
                     capture=True)
        with open(keep, "w") as f:
            f.write(r.stdout)
        if r.returncode != 0:
            return {"error": corridor.last_line(r.stderr)}
        try:
            return corridor.soft_footprint(corridor.parse_sweep(r.stdout))
        except ValueError as e:
            return {"error": str(e)}


def prepare_out(out):
    """The output folder: made when missing; one that holds something else
    than this script's earlier outputs is refused (nothing in it is lost)."""
    if os.path.exists(out):
        if not os.path.isdir(out):
            raise GoalsError("--out %s: not a directory" % out)
        if os.listdir(out) and not os.path.exists(os.path.join(out, MARKER)):
            raise GoalsError("--out %s: holds files this script did not write; give an empty or new folder" % out)
    else:
        os.mkdir(out)
    # Marked as this script's at once, so a run that stops half-way can be
    # started again into the same folder.
    with open(os.path.join(out, MARKER), "w") as f:
        f.write("scripts/goals.py: not finished; its table comes here when it is.\n")
    for sub in ("dispersions", "sweeps"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)


def sweep_verdict(s):
    if "error" in s:
        return "sweep failed: %s" % s["error"]
    if not s["soft_cos"]:
        return "no bank lands soft"
    text = "soft at cos %s" % corridor.cosines(s["soft_cos"])
    if "nearest" in s:
        n = s["nearest"]
        text += "; nearest soft cos %.1f, %.1f km off, %s" % (n["cos"], n["miss_m"] / 1000.0, corridor.along(n["long_m"]))
    return text


def up_range_flight(runner, out):
    """The default mission with its target 100 km nearer along the track:
    one precision flight and its sweep."""
    p = {"down": -100000}
    folder = os.path.join(out, "target-100km-up-range")
    os.makedirs(folder, exist_ok=True)
    scn, scr = corridor.write_case(p, True, folder)
    summary = os.path.join(folder, "summary.json")
    if os.path.exists(summary):
        os.remove(summary)
    runner.run(["fly", scn, "--script", scr, "--summary", summary, "--quiet"])
    if not os.path.exists(summary):
        raise GoalsError("the up-range flight wrote no summary")
    with open(summary) as f:
        d = json.load(f)
    t = d.get("touchdown") or {}
    r = runner.run(["fly", scn, "--script", scr, "--sweep"], capture=True)
    with open(os.path.join(out, "sweeps", "target-100km-up-range.txt"), "w") as f:
        f.write(r.stdout)
    try:
        s = corridor.soft_footprint(corridor.parse_sweep(r.stdout)) if r.returncode == 0 else \
            {"error": corridor.last_line(r.stderr)}
    except ValueError as e:
        s = {"error": str(e)}
    return d, t, s


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-ci"))
    ap.add_argument("--out", required=True, help="folder for the campaigns (made when missing)")
    ap.add_argument("--jobs", type=int, default=4, help="worker processes of each campaign and sweep (default 4)")
    ap.add_argument("--quick", action="store_true", help="40 runs for 1,000 and 20 for 300, to try the script")
    a = ap.parse_args()
    if a.jobs < 1:
        ap.error("--jobs must be at least 1")
    sim = os.path.join(a.build, "ostrel1-sim")
    if not os.access(sim, os.X_OK):
        ap.error("no ostrel1-sim in %s (build it, or give --build)" % a.build)
    big, small = (40, 20) if a.quick else (1000, 300)
    out = os.path.abspath(a.out)
    started = time.monotonic()
    try:
        prepare_out(out)
        with open(os.path.join(out, "commands.txt"), "w") as log:
            runner = Runner(sim, out, a.jobs, log)
            rows = fly_all(runner, out, big, small)
            d, t, s = up_range_flight(runner, out)
    except GoalsError as e:
        print("goals.py: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("goals.py: %s: %s" % (e.filename or out, e.strerror), file=sys.stderr)
        return 1
    text = table(rows, d, t, s, big, small, a.jobs, time.monotonic() - started)
    with open(os.path.join(out, MARKER), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    return 0


def fly_all(runner, out, big, small):
    """Flies every campaign; its row's figures and the sweeps of its runs
    that did not land soft."""
    std = ["--guidance", "precision"]
    plan = [
        ("standard-s1", "standard, seed 1, 10×", ["--runs", str(big), "--seed", "1"] + std, True),
        ("standard-s2", "standard, seed 2, 10×", ["--runs", str(big), "--seed", "2"] + std, True),
        ("standard-s1-4x", "standard, seed 1, 4×", ["--runs", str(big), "--seed", "1", "--at", "3.5:warp:4"] + std, True),
        ("standard-s1-1x", "standard, seed 1, 1×", ["--runs", str(big), "--seed", "1", "--at", "3.5:warp:1"] + std, True),
        ("realistic", "realistic", ["--runs", str(big), "--seed", "1", "--dispersions", "realistic"] + std, True),
        ("realistic-classic", "realistic, classic laws",
         ["--runs", str(big), "--seed", "1", "--dispersions", "realistic", "--guidance", "classic"], False),
    ]
    rows = []
    built = None
    for name, label, options, swept in plan:
        rows.append(one_campaign(runner, out, name, label, options, swept))
        if built is None:
            # The standard set as the first campaign recorded it.
            with open(os.path.join(out, name, "inputs.json")) as f:
                standard = json.load(f)["inputs"]["dispersions"]
            built = built_sets(standard)
            for stem, dset in built.items():
                with open(os.path.join(out, "dispersions", stem + ".json"), "w") as f:
                    json.dump(dset, f, indent=1)
                    f.write("\n")
    labels = {"shallow-15.2": "shallow: −15.2° (offset mean +0.8°)", "shallow-15.4": "shallow: −15.4° (offset mean +0.6°)",
              "fpa-sigma-0.4": "flight-path σ 0.4°", "widths-doubled": "every width doubled"}
    for stem in built:
        f = os.path.join(out, "dispersions", stem + ".json")
        rows.append(one_campaign(runner, out, stem, labels[stem],
                                 ["--runs", str(small), "--seed", "1", "--dispersions", f] + std, True,
                                 ["--runs", str(small), "--seed", "1", "--dispersions",
                                  "OUT/dispersions/%s.json" % stem] + std))
    return rows


def one_campaign(runner, out, name, label, options, swept, shown=None):
    folder, wall = runner.campaign(name, options)
    c, not_soft = read_campaign(folder)
    sweeps = []
    if swept:
        os.makedirs(os.path.join(out, "sweeps", name), exist_ok=True)
        for r in not_soft:
            if r["outcome"] == "failed":
                sweeps.append((r, {"error": "the run failed: %s" % r.get("reason")}))
                continue
            keep = os.path.join(out, "sweeps", name, "run-%d.txt" % r["run"])
            sweeps.append((r, runner.sweep_run(folder, r["run"], keep)))
    return {"name": name, "label": label, "shown": shown or options, "campaign": c, "not_soft": not_soft,
            "sweeps": sweeps, "swept": swept, "wall": wall}


def goals(rows, d, jobs):
    """Each goal against the figures as flown: met or not, and why."""
    by = {row["name"]: row for row in rows}
    out = ["Goals:", ""]

    def say(goal, met, why):
        out.append("- %s: **%s** (%s)" % (goal, "met" if met else "not met", why))

    def missed_soft(row):
        return [r["run"] for r, sw in row["sweeps"] if sw.get("soft_cos")]

    def runs_list(runs):
        return ", ".join(str(r) for r in runs[:10]) + (" …" if len(runs) > 10 else "")

    real = by["realistic"]
    c = real["campaign"]
    fix = (c["inputs"]["dispersions"].get("nav_fix_sigma_m"))
    fix_sigma = fix if isinstance(fix, (int, float)) else None
    if isinstance(fix, dict) and "normal" in fix and fix["normal"].get("sigma") == 0:
        fix_sigma = fix["normal"]["mean"]
    say("realistic, ≥ 99.9 % landed soft", c["landed_fraction"] >= 0.999, percent(c["landed_fraction"]))
    m = missed_soft(real)
    say("realistic, no crash or hard landing where the sweep finds soft", not m,
        "%d such runs%s" % (len(m), (": " + runs_list(m)) if m else ""))
    say("realistic, 99 % within 1 km", c["within_1km_fraction"] >= 0.99, percent(c["within_1km_fraction"]))
    p50 = (c.get("miss_m") or {}).get("p50")
    if fix_sigma is None or p50 is None:
        out.append("- realistic, p50 within the navigation fix's error: not judged (p50 %s, fix σ %r)" % (length(p50), fix))
    else:
        # The fix's horizontal error as a distance: sigma per axis, so its
        # RMS is sqrt(2) sigma (docs/campaigns.md's "about 40 m") and its
        # median sqrt(2 ln 2) sigma.
        limit = math.sqrt(2.0) * fix_sigma
        say("realistic, p50 within the navigation fix's error", p50 <= limit,
            "p50 %s; the fix's horizontal error RMS √2 × %g m = %.0f m, median %.0f m" % (
                length(p50), fix_sigma, limit, math.sqrt(2.0 * math.log(2.0)) * fix_sigma))
    for name in ("standard-s1", "standard-s2", "standard-s1-4x", "standard-s1-1x"):
        row = by[name]
        c = row["campaign"]
        p99 = (c.get("miss_m") or {}).get("p99")
        say("%s, 100 %% soft and p99 ≤ 20 m" % row["label"],
            c["outcomes"].get("landed", 0) == c["runs"] and p99 is not None and p99 <= 20.0,
            "%d of %d soft, p99 %s" % (c["outcomes"].get("landed", 0), c["runs"], length(p99)))
    for name in ("shallow-15.2", "shallow-15.4"):
        row = by[name]
        c = row["campaign"]
        o = c["outcomes"]
        say("%s, every run soft" % row["label"], o.get("landed", 0) == c["runs"],
            "%d hard, %d crashed, %d other of %d" % (o.get("hard_landing", 0), o.get("crashed", 0),
                                                    c["runs"] - o.get("landed", 0) - o.get("hard_landing", 0)
                                                    - o.get("crashed", 0), c["runs"]))
    say("target 100 km up-range, soft", d.get("outcome") == "landed", "%s" % d.get("outcome"))
    for name in ("fpa-sigma-0.4", "widths-doubled"):
        row = by[name]
        m = missed_soft(row)
        say("%s, no crash or hard landing where a soft landing exists" % row["label"], not m,
            "%d not soft, the sweep finds soft for %d%s" % (len(row["not_soft"]), len(m),
                                                           (": runs " + runs_list(m)) if m else ""))
    return out


def table(rows, d, t, s, big, small, jobs, wall):
    lines = ["Goal campaigns: `ostrel1-sim campaign OPTIONS --jobs %d --out OUT/NAME --no-plots --quiet` "
             "(the default mission; OUT/dispersions/ holds the sets built from the standard one):" % jobs, "",
             "| set | options | runs | landed | hard | crashed | within 1 km | past 1 km: long / short | miss p50 | p99 | "
             "max | propellant p1 | not soft: a bank lands soft | wall |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        c = row["campaign"]
        o = c["outcomes"]
        other = o.get("failed", 0) + o.get("timeout", 0)
        landed = "%d" % o.get("landed", 0) + (" (+%d failed/timeout)" % other if other else "")
        miss = c.get("miss_m") or {}
        prop = (c.get("propellant_left_kg") or {}).get("p1")
        if row["swept"]:
            found = sum(1 for _, sw in row["sweeps"] if sw.get("soft_cos"))
            verdict = "%d of %d" % (found, len(row["not_soft"]))
        else:
            verdict = "not swept"
        lines.append("| %s | `%s` | %d | %s | %d | %d | %s | %d / %d | %s | %s | %s | %s | %s | %.0f s |" % (
            row["label"], " ".join(row["shown"]), c["runs"], landed, o.get("hard_landing", 0), o.get("crashed", 0),
            percent(c.get("within_1km_fraction")), c["off_1km"]["long"], c["off_1km"]["short"], length(miss.get("p50")), length(miss.get("p99")),
            length(miss.get("max")),
            "—" if prop is None else "%.0f kg" % prop + (" (%d dry)" % c["dry"] if c["dry"] else ""), verdict, row["wall"]))
    miss = (d.get("target") or {}).get("miss_distance_m")
    lines.append("| target 100 km up-range | one flight: `fly OUT/target-100km-up-range/case.scn --script "
                 "OUT/target-100km-up-range/case.script` | 1 | %s | | | | | %s | | | %.0f kg | %s | |" % (
                     "%s, %.2f / %.2f m/s" % (d.get("outcome"), t.get("vertical_speed_mps", float("nan")),
                                              t.get("horizontal_speed_mps", float("nan"))),
                     length(miss), d.get("propellant_left_kg", float("nan")), sweep_verdict(s)))
    lines += ["", "10× is the mode's own (the crew script asks 100×, the mode holds 10×). \"Past 1 km\": the touchdowns "
              "more than 1 km from the target, past it along the entry's track or short of it. \"Dry\": touchdowns "
              "with under 1 kg of propellant left. \"Not soft: a bank lands "
              "soft\": of the runs that did not land soft, those where the constant-bank sweep "
              "(`campaign --rerun I --from OUT/NAME --sweep --jobs %d`) finds a soft landing (the goal: none)."
              % jobs, ""]
    detail = [(row, r, sw) for row in rows for r, sw in row["sweeps"]]
    if detail:
        lines += ["Runs that did not land soft:", "",
                  "| set | run | outcome | down / across | miss | propellant left | sweep |",
                  "|---|---|---|---|---|---|---|"]
        for row, r, sw in detail:
            speeds = "—" if r["down"] is None else "%.1f / %.1f m/s" % (r["down"], r["across"])
            prop = "—" if r["propellant"] is None else "%.0f kg" % r["propellant"]
            lines.append("| %s | %d | %s | %s | %s | %s | %s |" % (row["label"], r["run"], r["outcome"], speeds,
                                                                 length(r["miss"]), prop, sweep_verdict(sw)))
        lines.append("")
    lines += goals(rows, d, jobs)
    lines += ["", "%d and %d runs a set; the whole script took %.0f s at --jobs %d." % (big, small, wall, jobs)]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(main())
