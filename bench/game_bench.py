#!/usr/bin/env python3
"""The example game measured as a user meets it, against a bare SDL2+GL
window of ours, each pair in the same run and interleaved (A B A B ...):

  first   player start to the first presented frame of the example game
          with -r gl2, against bare_window opening the same window,
          clearing it and presenting it once: with Mesa's shader cache off,
          as CI and a first start meet it, then with a cache that a run
          before the rounds filled (--shader-cache does not apply)
  start   player start to the first frame of the crate-yard example
          without renderer or mixer (its script's "Drawing layer 3"),
          against the same binary refusing an unknown option
  frame   frame time of a level at 1280x720 with the deferred path and
          every post effect switched on by the render settings
          (game_bench.cfg), and with -safe_mode, beside bare_window's
          clear-and-present at the same size
  memory  resident memory of the example game sampled every few seconds
          over a long run: the figure after 60 s and the slope of the
          curve after the first minute

Builds what it needs in a Release tree first. Headless (SDL's offscreen
driver, so llvmpipe where there is no GPU). Mesa keeps compiled shaders in
a cache on disk between runs unless MESA_SHADER_CACHE_DISABLE is set, as CI
sets it: "first" measures both, and --shader-cache sets it for the others.
Run by hand, never in CI:
  python3 bench/game_bench.py [--rounds N] [--only first,start,frame,memory]
                              [--shader-cache as-set|on|off]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = os.path.join(ROOT, "examples", "game")
BOOTSTRAP = os.path.join(ROOT, "examples", "bootstrap")
SHADERS = os.path.join(ROOT, "data", "shaders")
BENCH_CFG = os.path.join(ROOT, "bench", "game_bench.cfg")


def build(build_dir, jobs):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DOV_BENCH=ON", "-DOV_TESTS=OFF"],
                       check=True)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target",
                    "ovframework", "bare_window", "frame_clock"], check=True)


class Tools:
    def __init__(self, build_dir, player=None, shader_cache="as-set"):
        self.player = player or os.path.join(build_dir, "player", "ovframework")
        self.bare = os.path.join(build_dir, "bench", "bare_window")
        self.clock = os.path.join(build_dir, "bench", "libframe_clock.so")
        env = dict(os.environ)
        env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
        self.base_env = dict(env)
        self.env = with_shader_cache(env, shader_cache)
        self.shader_cache = shader_cache

    def report_shader_cache(self):
        disabled = self.env.get("MESA_SHADER_CACHE_DISABLE", "").lower() in ("1", "true", "yes")
        print("Mesa's shader cache: %s" % ("off" if disabled else "on"))

    def clocked(self, frames, timed=0, env=None):
        env = dict(self.env if env is None else env)
        env.update(LD_PRELOAD=self.clock, OV_FRAME_CLOCK_FRAMES=str(frames),
                   OV_FRAME_CLOCK_TIMED=str(timed))
        return env


def with_shader_cache(env, setting, folder=None):
    """The environment with Mesa's shader cache as asked: as set, on (in
    folder when given) or off."""
    env = dict(env)
    if setting == "on":
        env.pop("MESA_SHADER_CACHE_DISABLE", None)
        if folder:
            env["MESA_SHADER_CACHE_DIR"] = folder
    elif setting == "off":
        env["MESA_SHADER_CACHE_DISABLE"] = "true"
    return env


def game_args(cfg):
    return ["game.ngp", "-P", "-r", "gl2", "-C", cfg, "-S", "../bootstrap", "-S", "../ui",
            "-S", SHADERS]


class Run:
    """Seconds from starting a program to its end (or to a marker on its
    output): wall clock, and processor time (user and system, every thread),
    which a loaded machine disturbs less; the pages it faulted in (new memory
    touched, the steadiest of the three); what it wrote to standard error."""

    def __init__(self, wall, cpu, err, faults=0):
        self.wall, self.cpu, self.err, self.faults = wall, cpu, err, faults


def run_timed(argv, cwd, env, marker=None, codes=(0,)):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if marker else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL if marker else subprocess.PIPE)
    err = b""
    if marker:
        seen = b""
        while marker not in seen:
            chunk = proc.stdout.read1(4096)
            if not chunk:
                break
            seen += chunk
        wall = time.perf_counter() - start
        proc.kill()
        if marker not in seen:
            sys.exit("%s never printed %r" % (argv[0], marker.decode()))
        proc.stdout.close()
    else:
        err = proc.stderr.read()
        proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if not marker:
        wall = time.perf_counter() - start
        if codes and proc.returncode not in codes:
            sys.exit("%s ended with %d: %s" % (argv, proc.returncode, err.decode()[-2000:]))
    return Run(wall, usage.ru_utime + usage.ru_stime, err.decode(errors="replace"),
               usage.ru_minflt)


def spread(values, unit="ms", scale=1000.0):
    v = sorted(x * scale for x in values)
    return "best %8.2f  median %8.2f  worst %8.2f %s" % (v[0], statistics.median(v), v[-1], unit)


def pair_report(title, a_name, a, b_name, b):
    print("\n" + title)
    for figure in ("wall", "cpu"):
        av = [getattr(r, figure) for r in a]
        bv = [getattr(r, figure) for r in b]
        print("  %s time" % figure)
        print("    %-26s %s" % (a_name, spread(av)))
        print("    %-26s %s" % (b_name, spread(bv)))
        ratios = sorted(x / y for x, y in zip(av, bv))
        print("    %-26s best %8.2f  median %8.2f  worst %8.2f x (pair by pair)" %
              ("ratio", ratios[0], statistics.median(ratios), ratios[-1]))
    print("  page faults (median)")
    for name, runs in ((a_name, a), (b_name, b)):
        print("    %-26s %8d" % (name, statistics.median(r.faults for r in runs)))


def bench_first(tools, rounds):
    """Both starts in one round after the other, each pair of player and
    bare window in turn: the cache off first, so that no run before it had
    a chance to fill anything; the cache on in a folder of its own, which
    one run fills before the rounds, as a second start finds it."""
    player_argv = [tools.player] + game_args("engine.cfg")
    bare_argv = [tools.bare, "800", "600", "1000"]
    with tempfile.TemporaryDirectory(prefix="ov_shader_cache_") as folder:
        envs = {"off": with_shader_cache(tools.base_env, "off"),
                "on": with_shader_cache(tools.base_env, "on", folder)}
        run_timed(player_argv, GAME, tools.clocked(1, env=envs["on"]))
        if not os.listdir(folder):
            print("\nThe run before the rounds left Mesa's shader cache empty: "
                  "the driver keeps none here")
        runs = {cache: ([], []) for cache in envs}
        for _ in range(rounds):
            for cache, env in envs.items():
                player, bare = runs[cache]
                player.append(run_timed(player_argv, GAME, tools.clocked(1, env=env)))
                bare.append(run_timed(bare_argv, GAME, tools.clocked(1, env=env)))
    for cache in envs:
        player, bare = runs[cache]
        pair_report("Start to the first presented frame, example game, -r gl2, 800x600, "
                    "Mesa's shader cache %s" % cache,
                    "player", player, "bare SDL2+GL window", bare)


def bench_start(tools, rounds):
    player, floor = [], []
    start_argv = [tools.player, "game.ngp", "-P", "-r", "none", "-m", "none", "-C", "engine.cfg"]
    floor_argv = [tools.player, "game.ngp", "-unknown"]
    run_timed(start_argv, BOOTSTRAP, tools.env, b"Drawing layer 3")
    for _ in range(rounds):
        player.append(run_timed(start_argv, BOOTSTRAP, tools.env, b"Drawing layer 3"))
        floor.append(run_timed(floor_argv, BOOTSTRAP, tools.env, codes=None))
    pair_report("Start to the first frame, crate-yard example, -r none -m none",
                "player", player, "same binary, unknown option", floor)


def frame_figures(err):
    for line in err.splitlines():
        if line.startswith("frame_clock:"):
            words = line.split()
            return float(words[4]) / 1000.0, float(words[6]) / 1000.0
    sys.exit("no frame figures: " + err[-2000:])


def bench_frame(tools, rounds, skip, timed):
    # The crate yard is the first level the title hands over to; a run
    # straight into it skips the title's idle wait.
    level = [tools.player, "yard.nms", "-r", "gl2", "-C", BENCH_CFG, "-S", "../bootstrap",
             "-S", "../ui", "-S", SHADERS, "-m", "none",
             # What the level's script takes from the project's scripts.
             "-I", "scripts/say.nut", "-I", "scripts/game.nut"]
    runs = {"deferred, all post effects": level, "-safe_mode": level + ["-safe_mode"],
            "bare clear and present": [tools.bare, "1280", "720", str(skip + timed + 10)]}
    medians = {name: [] for name in runs}
    for _ in range(rounds):
        for name, argv in runs.items():
            run = run_timed(argv, GAME, tools.clocked(skip + timed, timed))
            medians[name].append(frame_figures(run.err)[1])
    print("\nFrame time at 1280x720 (median frame of %d after %d, per run)" % (timed, skip))
    bare = medians["bare clear and present"]
    for name, values in medians.items():
        ratios = sorted(x / y for x, y in zip(values, bare))
        print("  %-28s %s  %6.1fx bare (median)" % (name, spread(values),
                                                   statistics.median(ratios)))


def bench_memory(tools, seconds, every):
    argv = [tools.player] + game_args("engine.cfg") + ["-m", "none", "-time_live",
                                                       str(seconds + 5)]
    proc = subprocess.Popen(argv, cwd=GAME, env=tools.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    samples = []
    try:
        while time.monotonic() - start < seconds and proc.poll() is None:
            time.sleep(every)
            try:
                with open("/proc/%d/status" % proc.pid) as status:
                    kb = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
            except (OSError, StopIteration):
                break
            samples.append((time.monotonic() - start, kb))
    finally:
        proc.kill()
        proc.wait()
    print("\nResident memory of the example game over %d s (every %g s)" % (seconds, every))
    print("  " + " ".join("%d:%.1f" % (t, kb / 1024.0) for t, kb in samples) + "  (s:MB)")
    if not samples or samples[-1][0] < 120.0:
        print("  the run ended before the curve could be measured")
        return
    at_60 = next(kb for t, kb in samples if t >= 60.0)
    print("  after 60 s: %.1f MB" % (at_60 / 1024.0))
    for since in (60.0, 120.0):
        after = [(t, kb) for t, kb in samples if t >= since]
        if len(after) < 2:
            break  # a run of exactly `since` seconds leaves no curve to fit
        mean_t = statistics.fmean(t for t, _ in after)
        mean_kb = statistics.fmean(kb for _, kb in after)
        slope = sum((t - mean_t) * (kb - mean_kb) for t, kb in after) / \
            sum((t - mean_t) ** 2 for t, _ in after)
        print("  from %3d s on: slope %7.1f KB/min, lowest %.1f MB, highest %.1f MB" %
              (since, slope * 60.0, min(kb for _, kb in after) / 1024.0,
               max(kb for _, kb in after) / 1024.0))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "rel"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("OV_JOBS", "2")))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--player", help="another player binary to measure (an earlier build)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--shader-cache", choices=("as-set", "on", "off"), default="as-set",
                        help="Mesa's shader cache: as the environment has it, on or off")
    parser.add_argument("--only", default="first,start,frame,memory")
    parser.add_argument("--frame-skip", type=int, default=10)
    parser.add_argument("--frame-count", type=int, default=20)
    parser.add_argument("--memory-seconds", type=int, default=300)
    parser.add_argument("--memory-every", type=float, default=5.0)
    args = parser.parse_args()
    if not args.no_build:
        build(args.build_dir, args.jobs)
    tools = Tools(args.build_dir, args.player, args.shader_cache)
    wanted = args.only.split(",")
    if "first" in wanted:
        bench_first(tools, args.rounds)
    if set(wanted) - {"first"}:
        tools.report_shader_cache()
    if "start" in wanted:
        bench_start(tools, args.rounds)
    if "frame" in wanted:
        bench_frame(tools, max(1, args.rounds // 3), args.frame_skip, args.frame_count)
    if "memory" in wanted:
        bench_memory(tools, args.memory_seconds, args.memory_every)


if __name__ == "__main__":
    main()
