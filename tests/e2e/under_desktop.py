"""Runs a test program on a private X display with a window manager, for what the offscreen
platform cannot show: which window has the keyboard, and which stands above which. Its exit
status is the program's.

    under_desktop.py PROGRAM [ARGUMENT...]"""

import subprocess
import sys

from desktop import Desktop


def main():
    desktop = Desktop()
    try:
        return subprocess.run(sys.argv[1:], env=desktop.env).returncode
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main())
