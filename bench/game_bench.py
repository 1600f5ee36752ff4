#!/usr/bin/env python3
"""The example game measured as a user meets it, against a bare SDL2+GL
window of ours, each pair in the same run and interleaved (A B A B ...):

  first   player start to the first presented frame of the example game
          with -r gl2, against two peers: the floor, first_frame_floor
          doing the GL work of that frame that the driver compiles code for
          (the same programs linked, one draw in each pipeline state the
          frame draws in, its copies; written down from the player by
          first_frame_work before the rounds, and checked to make the
          driver generate the same code), and bare_window opening the same
          window, clearing it and presenting it once: with Mesa's shader
          cache off, as CI and a first start meet it, then with a cache
          that a run before the rounds filled (--shader-cache does not
          apply). --instructions also counts the instructions of the player
          (without sound, whose mixer keeps pace with real time) and the
          floor to their first presented frame under callgrind, cache off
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
                              [--shader-cache as-set|on|off] [--instructions]
"""
import argparse
import os
import re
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
                    "ovframework", "bare_window", "frame_clock", "first_frame_work",
                    "first_frame_floor"], check=True)


class Tools:
    def __init__(self, build_dir, player=None, shader_cache="as-set"):
        self.player = player or os.path.join(build_dir, "player", "ovframework")
        self.bare = os.path.join(build_dir, "bench", "bare_window")
        self.clock = os.path.join(build_dir, "bench", "libframe_clock.so")
        self.work = os.path.join(build_dir, "bench", "libfirst_frame_work.so")
        self.floor = os.path.join(build_dir, "bench", "first_frame_floor")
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


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def ratio_report(title, named, pairs):
    """Spreads of each program's runs, and the ratios of the pairs asked
    for (indices into named), pair by pair: runs of one round side by
    side."""
    print("\n" + title)
    for figure in ("wall", "cpu"):
        print("  %s time" % figure)
        values = [[getattr(r, figure) for r in runs] for _, runs in named]
        for (name, _), v in zip(named, values):
            print("    %-30s %s" % (name, spread(v)))
        for a, b in pairs:
            ratios = sorted(x / y for x, y in zip(values[a], values[b]))
            print("    %-30s best %8.2f  median %8.2f  worst %8.2f x (pair by pair)" %
                  ("%s / %s" % (named[a][0], named[b][0]), ratios[0],
                   statistics.median(ratios), ratios[-1]))
    print("  page faults (median)")
    for name, runs in named:
        print("    %-30s %8d" % (name, statistics.median(r.faults for r in runs)))


def pair_report(title, a_name, a, b_name, b):
    ratio_report(title, [(a_name, a), (b_name, b)], [(0, 1)])


def work_line(err):
    for line in err.splitlines():
        if line.startswith("first_frame_work:"):
            return line[len("first_frame_work:"):].strip()
    sys.exit("first_frame_work said nothing: " + err[-2000:])


def record_first_frame(tools, player_argv, record, env):
    """Writes down the player's first-frame GL work for the floor, then
    checks the floor makes the driver link as many programs and generate
    as many modules of each kind as the player does."""
    recording = dict(env, LD_PRELOAD=tools.work, OV_GL_WORK_RECORD=record)
    run_timed(player_argv, GAME, recording)
    counting = dict(env, LD_PRELOAD=tools.work)
    player = work_line(run_timed(player_argv, GAME, counting).err)
    floor = work_line(run_timed([tools.floor, record], GAME, counting).err)
    with open(record) as f:
        events = [line.split()[0] for line in f if re.match(r"(draw|copy|mipmaps) ", line)]
    print("\nThe floor's GL work, written down from the player (Mesa's shader cache off): "
          "%d draw states, %d copies, %d mipmap generations" %
          (events.count("draw"), events.count("copy"), events.count("mipmaps")))
    print("  player  %s" % player)
    print("  floor   %s" % floor)
    print("  %s" % ("the same work" if player == floor else
                    "NOT the same work: the floor misses what the player does"))


def bench_first(tools, rounds, instructions):
    """The three starts in one round after the other, each program in turn:
    the cache off first, so that no run before it had a chance to fill
    anything; the cache on in a folder of its own, which one run of the
    player and one of the floor fill before the rounds, as a second start
    finds it."""
    player_argv = [tools.player] + game_args("engine.cfg")
    bare_argv = [tools.bare, "800", "600", "1000"]
    with tempfile.TemporaryDirectory(prefix="ov_shader_cache_") as folder:
        record = os.path.join(folder, "first_frame.work")
        cache = os.path.join(folder, "cache")
        envs = {"off": with_shader_cache(tools.base_env, "off"),
                "on": with_shader_cache(tools.base_env, "on", cache)}
        record_first_frame(tools, player_argv, record, envs["off"])
        floor_argv = [tools.floor, record]
        run_timed(player_argv, GAME, tools.clocked(1, env=envs["on"]))
        run_timed(floor_argv, GAME, tools.clocked(1, env=envs["on"]))
        if not os.path.isdir(cache) or not os.listdir(cache):
            print("\nThe runs before the rounds left Mesa's shader cache empty: "
                  "the driver keeps none here")
        programs = (("player", player_argv), ("floor", floor_argv),
                    ("bare window", bare_argv))
        runs = {setting: [[] for _ in programs] for setting in envs}
        loads = [load()]
        for _ in range(rounds):
            for setting, env in envs.items():
                for (_, argv), into in zip(programs, runs[setting]):
                    into.append(run_timed(argv, GAME, tools.clocked(1, env=env)))
        loads.append(load())
        for setting in envs:
            named = [(name, r) for (name, _), r in zip(programs, runs[setting])]
            ratio_report("Start to the first presented frame, example game, -r gl2, 800x600, "
                         "Mesa's shader cache %s (%s before, %s after); floor: the frame's GL "
                         "work, bare; bare window: SDL2+GL window cleared" %
                         (setting, loads[0], loads[1]), named, [(0, 1), (0, 2), (1, 2)])
        if instructions:
            # The mixer keeps pace with real time, so callgrind's slowness
            # would multiply its share many times over: the player is counted
            # without sound.
            count_instructions(tools, [("player, -m none", player_argv + ["-m", "none"]),
                                       programs[1]], envs["off"])


# Where a run's instructions go, by the object they run in.
PARTS = (("code generation (LLVM)", "libLLVM"),
         ("driver (Mesa: GLSL compiler, state, llvmpipe)", "dri.so", "libgallium", "libglapi",
          "libGLdispatch"),
         # Code the driver generated, running: shading and rasterising.
         ("generated code running", "???"),
         ("program", "ovframework", "first_frame_floor"))


def callgrind_parts(path):
    """The instructions of a callgrind profile in total and by PARTS (and
    "rest"), from its cost lines; a cost line after a "calls=" line is the
    call's inclusive cost and counted where the callee is."""
    names, part_of, parts = {}, {}, {}
    obj, skip, total = None, False, 0
    with open(path, errors="replace") as f:
        for line in f:
            if skip:
                skip = False
                continue
            if line.startswith(("ob=", "cob=")):
                m = re.match(r"c?ob=\((\d+)\)(?: (.*))?$", line.strip())
                key = m.group(1) if m else line.split("=", 1)[1].strip()
                if m and m.group(2):
                    names[key] = m.group(2)
                if line.startswith("ob="):
                    obj = names.get(key, key)
            elif line.startswith("calls="):
                skip = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                words = line.split()
                if len(words) >= 2:
                    if obj not in part_of:
                        part_of[obj] = next((p[0] for p in PARTS
                                             if any(k in (obj or "") for k in p[1:])), "rest")
                    parts[part_of[obj]] = parts.get(part_of[obj], 0) + int(words[1])
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    return total, parts


def count_instructions(tools, programs, env):
    """Both programs to their first presented frame under callgrind, cache
    off: the steadiest figure on a loaded machine."""
    print("\nInstructions to the first presented frame, callgrind, Mesa's shader cache off "
          "(%s)" % load())
    figures = []
    with tempfile.TemporaryDirectory(prefix="ov_callgrind_") as folder:
        for name, argv in programs:
            out = os.path.join(folder, "%d.out" % len(figures))
            run_timed(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                      GAME, tools.clocked(1, env=env))
            figures.append((name,) + callgrind_parts(out))
    for name, total, parts in figures:
        print("  %-30s %14s" % (name, "{:,}".format(total)))
        for part in [p[0] for p in PARTS] + ["rest"]:
            print("    %-46s %14s" % (part, "{:,}".format(parts.get(part, 0))))
    (a, a_total, a_parts), (b, b_total, b_parts) = figures

    def driver(parts):
        return sum(parts.get(p[0], 0) for p in PARTS[:2])
    print("  %s / %s: %.3fx in all, %.3fx in the driver and its code generation" %
          (a, b, a_total / b_total, driver(a_parts) / driver(b_parts)))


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
    parser.add_argument("--instructions", action="store_true",
                        help="first: also count the player's and the floor's instructions "
                             "under callgrind")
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
        bench_first(tools, args.rounds, args.instructions)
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
