"""How one desktop check runs, on X11 (tst_desktop.py) and on Wayland (tst_wayland.py): by name, on a desktop
of its own, under a watchdog. A failure prints the programs' logs and leaves a picture of the screen in the
desktop's work folder. When the check ends, the programs stop and the work folder goes; with
CORVEX_KEEP_WORK=1, a failed check's folder stays (every program's whole log, the picture) and its path is
printed."""

import os
import signal
import sys
import tempfile
import traceback

from desktop import CheckFailed, LocalService, log

# Past this, a hang anywhere ends the check with a report instead of CTest's timeout.
WATCHDOG_SECONDS = 150


def run_named_check(argv, usage, checks):
    """`checks` maps each check's name to (make_desktop, run): the desktop it needs, not yet started, and the
    check, called with the started desktop, the local service and a folder for its files. Answers the exit
    status."""
    if len(argv) != 2 or argv[1] not in checks and argv[1] != "--list":
        print(usage, file=sys.stderr)
        print("checks: " + " ".join(checks), file=sys.stderr)
        return 2
    if argv[1] == "--list":
        print("\n".join(checks))
        return 0
    name = argv[1]
    make_desktop, run = checks[name]
    signal.signal(signal.SIGALRM,
                  lambda *_: (_ for _ in ()).throw(CheckFailed(f"the check ran past {WATCHDOG_SECONDS} s")))
    signal.alarm(WATCHDOG_SECONDS)
    desktop = make_desktop()
    passed = False
    try:
        desktop.start()
        service = LocalService(desktop)
        with tempfile.TemporaryDirectory(prefix="corvex-files.") as files:
            log(f"check {name}")
            run(desktop, service, files)
        log(f"PASS {name}")
        passed = True
    except CheckFailed as failure:
        log(f"FAIL {name}: {failure}")
        desktop.picture_of_failure()
        traceback.print_exc()
        desktop.dump_logs()
    except Exception:  # noqa: BLE001 - an error of the harness or a program is a failure too
        log(f"ERROR {name}")
        traceback.print_exc()
        desktop.dump_logs()
    finally:
        signal.alarm(0)
        desktop.stop()
        if not passed and os.environ.get("CORVEX_KEEP_WORK") == "1":
            log(f"kept for CORVEX_KEEP_WORK: {desktop.work}")
        else:
            desktop.remove_work()
    return 0 if passed else 1
