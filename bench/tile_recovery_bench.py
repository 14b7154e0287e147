"""How soon a tile shows a picture again after its stream's server returns: the simulator stops
serving a door's stream, starts again a few seconds later, and the time from that start to the
tile's next first picture (from the console's log) is taken, several rounds.

    unshare --net -- python3 bench/tile_recovery_bench.py build/stage [rounds]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Desktop, LogListener, Simulator, StagedProgram, wait_until  # noqa: E402


def main():
    stage = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    desktop = Desktop()
    program = StagedProgram(stage)
    log = LogListener()
    devsim = Simulator(program.path("tovan-devsim"),
                       ["--video-size", "640x480", "--device", "ip=127.0.0.2,type=door,name=Door"])
    try:
        subprocess.run(["sqlite3", program.path("DB/Tovan.db"),
                        "insert into Devices(Type,IP,MAC,LocalName,IsShowView) "
                        "values(0,'127.0.0.2','0C1105AABB01','Door',1)"], check=True)
        with open(program.path("config/System/system.ini"), "w") as f:
            f.write("[GENERAL]\nViewCount=1\n")
        program.start(desktop.env)
        wait_until(lambda: log.wait_for("first picture", 1), 60, "the first picture")
        seconds = []
        for _ in range(rounds):
            devsim.command("stream stop 127.0.0.2")
            wait_until(lambda: log.wait_for("failed; opening it again.", 1), 20, "the failure")
            time.sleep(3)
            log.lines.clear()
            start = time.monotonic()
            devsim.command("stream start 127.0.0.2")
            wait_until(lambda: any("first picture" in line for line in log.drain()), 30,
                       "the picture back")
            seconds.append(time.monotonic() - start)
        print(f"tile back after its server returned: median {statistics.median(seconds):.2f} s, "
              f"{min(seconds):.2f}-{max(seconds):.2f} s over {rounds} rounds "
              "(target: within 1 s; anchor: mpv in a restart loop 0.74 s)")
    finally:
        devsim.close()
        program.close()
        log.close()
        desktop.close()


if __name__ == "__main__":
    main()
