#!/usr/bin/env python3
"""End-to-end install scenarios: the shipped executables run under Wine in a
fresh folder; exit codes, console lines, the application setup's command line
and the registry record are checked."""
import argparse
import contextlib
import os
import random
import re
import shutil
import signal
import string
import subprocess
import sys
import time
import zlib

APP_ID = "{5A1D7E20-93B4-4C6F-A2E8-1F0B6D3C9E47}"
CLIENT_STATE = "Software\\TarveloUpdate\\Update\\ClientState\\" + APP_ID
ENGLISH_UNKNOWN = ("Installation failed with an unknown error (Error code: {}). "
                   "See the link below for instructions to perform an advanced reinstall.")
ENGLISH = {
    "DiskFull": "Installation failed because your local hard drive is full. Run Disk Cleanup to free at "
                "least 1 gigabyte of space, then run the installer again.",
    "AnotherInstallerRunning": "Another installer is already running. Restart your computer and then try "
                               "running the installer again.",
    "ExtractFailed": "Unable to extract the application files.",
}


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Env:
    def __init__(self, args):
        self.args = args
        self.prefix = args.wineprefix
        self.prefix_env = {}  # set while a scenario runs on a copy of the prefix
        self.work = os.path.join(args.work, args.scenario)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.user = os.environ.get("USER") or "root"
        self.roaming = "C:\\users\\%s\\AppData\\Roaming" % self.user

    def unix_of(self, windows_path):
        assert windows_path[1] == ":"
        drive = windows_path[0].lower()
        rest = windows_path[2:].replace("\\", "/")
        if drive == "z":
            return rest
        return os.path.join(self.prefix, "drive_%s" % drive) + rest

    def stage(self, archive=True, setup_left=False):
        """The installer folder as the updater delivers it."""
        folder = os.path.join(self.work, "pkg")
        os.makedirs(folder)
        for name in os.listdir(self.args.package):
            if name.endswith(".exe"):
                shutil.copy(os.path.join(self.args.package, name), folder)
        if archive is True:
            shutil.copy(self.args.archive, folder)
        elif archive:
            with open(os.path.join(folder, os.path.basename(self.args.archive)), "wb") as f:
                f.write(archive)
        if setup_left:
            os.makedirs(os.path.join(folder, "app"))
            shutil.copy(self.args.setup, os.path.join(folder, "app", "Tarvelo.exe"))
        return folder

    def wine(self, argv, env=None, wrap=None):
        full_env = dict(os.environ, **self.prefix_env)
        full_env.update(env or {})
        cmd = [self.args.wine_run] + argv
        if wrap:
            cmd = wrap + cmd
        p = subprocess.run(cmd, env=full_env, capture_output=True, timeout=240)
        return p

    def log_folder(self):
        return self.unix_of("C:\\users\\%s\\Temp\\Tarvelo" % self.user)

    def log_lines(self):
        """Lines of the closed installer log files, oldest file first."""
        lines = []
        folder = self.log_folder()
        names = sorted(n for n in os.listdir(folder) if re.match(r"^\d+-[0-9a-f]{4}-[0-9a-f]{8}$", n))
        for name in names:
            data = open(os.path.join(folder, name), "rb").read()
            while data:
                d = zlib.decompressobj()
                lines += d.decompress(data).decode("utf-8").splitlines()
                data = d.unused_data
        return lines

    def run_installer(self, folder, installer_args, env=None, wrap=None, log_folder_is_file=False, keep_logs=False):
        if not keep_logs:
            shutil.rmtree(self.log_folder(), ignore_errors=True)
        if os.path.isfile(self.log_folder()):
            os.remove(self.log_folder())
        if log_folder_is_file:
            open(self.log_folder(), "w").close()
        exit_file = os.path.join(self.work, "exit.txt")
        record = os.path.join(self.work, "setup-cmdline.txt")
        for f in (exit_file, record):
            if os.path.exists(f):
                os.remove(f)
        env = dict(env or {})
        env.setdefault("TARVELO_FAKE_SETUP_RECORD", win(record))
        p = self.wine([self.args.tool, "run", win(exit_file), win(os.path.join(folder, "TarveloInstaller.exe"))]
                      + installer_args, env=env, wrap=wrap)
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        if not os.path.exists(exit_file):
            fail("no exit code recorded; tool rc=%d stdout=%r stderr=%r" % (p.returncode, out, err))
        code = int(open(exit_file).read())
        setup_args = None
        if os.path.exists(record):
            setup_args = split_setup_cmdline(open(record, "rb").read().decode("utf-16-le"))
        return code, out, err, setup_args

    def reg(self, root, value):
        out = os.path.join(self.work, "reg.txt")
        self.wine([self.args.tool, "regget", root, CLIENT_STATE, value, win(out)])
        return open(out, encoding="utf-8").read()

    def reg_set(self, root, value, text):
        self.wine([self.args.tool, "regset", root, CLIENT_STATE, value, text])

    def reg_clear(self):
        for root in ("HKCU", "HKLM"):
            self.wine([self.args.tool, "regdel", root, CLIENT_STATE])


def split_setup_cmdline(line):
    """The setup's $CMDLINE split the way the C run-time splits it."""
    args, cur, i, quoted, have = [], [], 0, False, False
    while i < len(line):
        c = line[i]
        if c == "\\":
            n = 0
            while i < len(line) and line[i] == "\\":
                n += 1
                i += 1
            if i < len(line) and line[i] == '"':
                cur.append("\\" * (n // 2))
                if n % 2:
                    cur.append('"')
                    i += 1
                have = True
            else:
                cur.append("\\" * n)
                have = True
            continue
        if c == '"':
            quoted = not quoted
            have = True
        elif c in " \t" and not quoted:
            if have:
                args.append("".join(cur))
            cur, have = [], False
        else:
            cur.append(c)
            have = True
        i += 1
    if have:
        args.append("".join(cur))
    return args[1:]  # drop the program path


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def stderr_lines(err):
    # Wine itself may add its own diagnostics; only our lines count.
    return [l for l in err.splitlines() if l.startswith(("Error: ", "Warning: "))]


LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} (CRIT|ERRO|WARN|INFO|DEBG|TRCE) (\S+) +\[([^\]]+)\] (.*)$")


def stdout_lines(out):
    """Plain console lines (not log records)."""
    return [l for l in out.splitlines() if l and not LOG_LINE.match(l)]


FILE_LINE = re.compile(r"^[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d\.\d{3} (CRIT|ERRO|WARN|INFO|DEBG|TRCE) (.*)$")


def file_records(lines):
    """(level, message-and-pairs) of each log-file line; every line must have the file form."""
    recs = []
    for l in lines:
        m = FILE_LINE.match(l)
        check(m is not None, "not a log-file line: %r" % l)
        recs.append((m.group(1), m.group(2)))
    return recs


def log_records(out):
    """(level, thread, message-and-pairs) of each console log line."""
    recs = []
    for l in out.splitlines():
        m = LOG_LINE.match(l)
        if m:
            recs.append((m.group(1), m.group(2), m.group(4)))
    return recs


# ---- Scenarios ---------------------------------------------------------------

SCENARIOS = {}


def scenario(name):
    def register(fn):
        SCENARIOS[name] = fn
        return fn
    return register


def temp_folder(env):
    return "C:\\users\\%s\\Temp\\Tarvelo" % env.user


def expect_no_record(env):
    for root in ("HKCU", "HKLM"):
        for value in ("InstallerResult", "InstallerError", "InstallerResultUIString"):
            got = env.reg(root, value)
            check(got == "MISSING", "%s %s should be absent, got %r" % (root, value, got))


def expect_record(env, root, code, text):
    check(env.reg(root, "InstallerResult") == "DWORD:1", "InstallerResult")
    got = env.reg(root, "InstallerError")
    check(got == "DWORD:%d" % code, "InstallerError: %r, want %d" % (got, code))
    got = env.reg(root, "InstallerResultUIString")
    check(got == "SZ:" + text, "InstallerResultUIString: %r, want %r" % (got, text))


def fixed_args(env, install_type, folder, auto="NO"):
    return ["/install", "/InstallType:" + install_type, "/InstallDir:" + folder, "/KillEveryone:YES",
            "/IsAutoUpdate:" + auto]


def user_dir(env):
    return env.roaming + "\\Tarvelo\\bin"


MACHINE_DIR = "C:\\Program Files (x86)\\Tarvelo\\Client"


@scenario("user_success")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    check(code == 0, "exit code %d, stderr %r" % (code, err))
    check(stderr_lines(err) == [], "stderr: %r" % stderr_lines(err))
    check(stdout_lines(out)[0] == "Logging to folder: " + temp_folder(env), "first line: %r" % stdout_lines(out))
    check(setup == fixed_args(env, "USER", user_dir(env)), "setup args %r" % setup)
    check(os.path.exists(env.unix_of(user_dir(env) + "\\installed.txt")), "setup did no work")
    check(os.path.exists(os.path.join(folder, "app", "Tarvelo.exe")), "archive not extracted")
    expect_no_record(env)


@scenario("machine_success_with_extras")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(
        folder, ["/InstallType:MACHINE", "/Omaha4", '--installerdata=""{a "b"}""', "--channel-id=beta",
                 "/IsAutoUpdate:YES", "ignored"])
    check(code == 0, "exit code %d, stderr %r" % (code, err))
    want = fixed_args(env, "MACHINE", MACHINE_DIR, "YES") + ["/Omaha4", '/InstallerData:{a "b"}', "/ChannelId:beta"]
    check(setup == want, "setup args %r, want %r" % (setup, want))
    expect_no_record(env)


@scenario("empty_extra_values")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER", "--installerdata=", "--channel-id="])
    check(code == 0, "exit code %d" % code)
    check(setup == fixed_args(env, "USER", user_dir(env)) + ["/InstallerData:", "/ChannelId:"], "setup %r" % setup)


@scenario("flow_records")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_EXIT": "5"})
    recs = file_records(env.log_lines())
    wf = win(folder)
    unz = wf + "\\TarveloUnzipper_%s.x64.exe" % VERSION
    arc = wf + "\\Tarvelo_app_%s.x64.zip" % VERSION
    setup_path = wf + "\\app\\Tarvelo.exe"
    d = user_dir(env)
    args_dbg = ('["/install", "/InstallType:USER", "/InstallDir:%s", "/KillEveryone:YES", "/IsAutoUpdate:NO"]'
                % d.replace("\\", "\\\\"))
    key = CLIENT_STATE
    want = [
        ("INFO", "extracting application archive, unzipper: %s, archive: %s, target: %s" % (unz, arc, wf)),
        ("INFO", "extraction completed successfully"),
        ("INFO", "running Tarvelo install, path: %s, args: %s" % (setup_path, args_dbg)),
        ("INFO", "Tarvelo install command finished, path: %s, status: exit code: 5" % setup_path),
        ("ERRO", "Tarvelo install failed, path: %s, status: exit code: 5" % setup_path),
        ("INFO", "wrote install error to registry, key: %s, code: 5" % key),
    ]
    check(recs == want, "records:\n%s\nwant:\n%s" % (
        "\n".join(map(str, recs)), "\n".join(map(str, want))))
    check(code == 5, "exit %d" % code)


@scenario("setup_exit_zero")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_EXIT": "0"})
    path = win(folder) + "\\app\\Tarvelo.exe"
    check(stderr_lines(err) == ["Error: Tarvelo install failed: %s exited with exit code: 0" % path],
          "stderr %r" % stderr_lines(err))
    check(code == 0, "exit %d" % code)
    expect_record(env, "HKCU", 0, ENGLISH_UNKNOWN.format(0))


@scenario("setup_exit_two_record_states")
def _(env):
    folder = env.stage()
    for state in ("missing", "empty", "set"):
        env.reg_clear()
        if state == "empty":
            env.reg_set("HKCU", "InstallerResultUIString", "")
        if state == "set":
            env.reg_set("HKCU", "InstallerResultUIString", "written by the setup")
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"],
                                                  env={"TARVELO_FAKE_SETUP_EXIT": "2"})
        check(code == 2, "%s: exit %d" % (state, code))
        if state == "set":
            check(env.reg("HKCU", "InstallerResult") == "MISSING", "set: InstallerResult written")
            check(env.reg("HKCU", "InstallerError") == "MISSING", "set: InstallerError written")
            check(env.reg("HKCU", "InstallerResultUIString") == "SZ:written by the setup", "set: text replaced")
            check(not any("wrote install error" in l for l in env.log_lines()), "set: record logged")
        else:
            expect_record(env, "HKCU", 2, ENGLISH_UNKNOWN.format(2))


@scenario("setup_exception_code")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:MACHINE"],
                                              env={"TARVELO_FAKE_SETUP_EXIT": "3221225477"})
    check(code == 3221225477, "exit %d" % code)
    path = win(folder) + "\\app\\Tarvelo.exe"
    check(stderr_lines(err) == ["Error: Tarvelo install failed: %s exited with exit code: 0xc0000005" % path],
          "stderr %r" % stderr_lines(err))
    expect_record(env, "HKLM", 3221225477, ENGLISH_UNKNOWN.format(3221225477))


@scenario("corrupt_archive")
def _(env):
    folder = env.stage(archive=b"this is not a zip archive\n" * 4)
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    check(code == 1006, "exit %d" % code)
    check(setup is None, "setup ran")
    unz = win(folder) + "\\TarveloUnzipper_%s.x64.exe" % VERSION
    check(stderr_lines(err) == ["Error: failed to extract application archive: %s exited with exit code: 2" % unz],
          "stderr %r" % stderr_lines(err))
    check(("ERRO", "unzipper failed, path: %s, status: exit code: 2" % unz) in file_records(env.log_lines()),
          "no unzipper failed record")
    expect_record(env, "HKCU", 1006, ENGLISH["ExtractFailed"])


@scenario("no_archive_no_setup")
def _(env):
    folder = env.stage(archive=False)
    shutil.rmtree(env.unix_of(user_dir(env)), ignore_errors=True)
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    check(code == 1, "exit %d" % code)
    check(os.path.isdir(env.unix_of(user_dir(env))), "install directory not created")
    lines = stderr_lines(err)
    check(len(lines) == 1 and re.match(r"^Error: failed to run Tarvelo install command: .+ \(os error [23]\)$", lines[0]),
          "stderr %r" % lines)
    check(not any("extracting" in l for l in env.log_lines()), "extraction attempted")
    expect_record(env, "HKCU", 1, ENGLISH_UNKNOWN.format(1))


@scenario("leftover_setup_runs_without_archive")
def _(env):
    folder = env.stage(archive=False, setup_left=True)
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    check(code == 0, "exit %d" % code)
    check(setup == fixed_args(env, "USER", user_dir(env)), "setup %r" % setup)


def hold(env, what, name):
    """Another process holds the named kernel object (what: "mutex" or
    "section") until the returned release file appears."""
    ready = os.path.join(env.work, "held")
    release = os.path.join(env.work, "release")
    for f in (ready, release):
        if os.path.exists(f):
            os.remove(f)
    full_env = dict(os.environ)
    holder = subprocess.Popen([env.args.wine_run, env.args.tool, "hold-" + what, name,
                               win(ready), win(release)], env=full_env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while not os.path.exists(ready):
        check(time.time() < deadline and holder.poll() is None, "%s holder did not start" % what)
        time.sleep(0.05)
    return holder, release


@scenario("another_installer")
def _(env):
    folder = env.stage()
    holder, release = hold(env, "mutex", "NSIS_INSTALL_MUTEX_Tarvelo")
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
        check(code == 1005, "without /Omaha4: exit %d" % code)
        check(setup is None, "setup ran")
        check(stderr_lines(err) == ["Error: another installer is already running (omaha4=false)"],
              "stderr %r" % stderr_lines(err))
        expect_record(env, "HKCU", 1005, ENGLISH["AnotherInstallerRunning"])
        env.reg_clear()
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER", "/Omaha4"])
        check(code == 1618, "with /Omaha4: exit %d" % code)
        check(stderr_lines(err) == ["Error: another installer is already running (omaha4=true)"],
              "stderr %r" % stderr_lines(err))
        expect_no_record(env)
    finally:
        open(release, "w").close()
        holder.wait(timeout=60)
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    check(code == 0, "after release: exit %d" % code)


@scenario("refused_arguments")
def _(env):
    folder = env.stage()
    cases = [
        (["/InstallType:machine"], {}, "failed to parse arguments: /InstallType must be USER or MACHINE, got: machine"),
        (["/InstallType:USER"], {"TarveloUpdateIsMachine": "1"},
         "failed to parse arguments: /InstallType:USER conflicts with TarveloUpdateIsMachine=MACHINE"),
        ([], {}, "failed to parse arguments: must provide install type through /InstallType argument or "
                 "TarveloUpdateIsMachine environment variable"),
    ]
    for args, extra_env, text in cases:
        code, out, err, setup = env.run_installer(folder, args, env=extra_env)
        check(code == 1, "%r: exit %d" % (args, code))
        check(stdout_lines(out) == ["Logging to folder: " + temp_folder(env)], "%r: stdout %r" % (args, out))
        check(stderr_lines(err) == ["Error: " + text], "%r: stderr %r" % (args, stderr_lines(err)))
        check(setup is None, "%r: setup ran" % args)
        check(log_records(out) == [], "%r: records %r" % (args, log_records(out)))
        check(not os.path.exists(env.log_folder()) or os.listdir(env.log_folder()) == [], "%r: log written" % args)
        expect_no_record(env)


@scenario("log_folder_unavailable")
def _(env):
    folder = env.stage()
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_EXIT": "7"},
                                                  log_folder_is_file=True)
    finally:
        os.remove(env.log_folder())
    check(code == 7, "exit %d" % code)
    lines = stderr_lines(err)
    check(len(lines) == 6 and lines[0].startswith("Warning: failed to initialize logging: ")
          and lines[-1].startswith("Error: Tarvelo install failed: "), "stderr %r" % lines)
    # Both upload passes report the unreadable folder and go on.
    for i in (1, 3):
        check(lines[i].startswith("Warning: failed to read log directory "), "pruning warning %r" % lines[i])
        check(lines[i + 1].startswith("Warning: failed to upload logs: failed to read directory "),
              "upload warning %r" % lines[i + 1])
    check(upload_lines(out)[1:] == ["Number of files pruned: 0"] * 2, "stdout %r" % upload_lines(out))
    # Without a logger the flow's records reach the console.
    check(("main", "INFO") in [(r[1], r[0]) for r in log_records(out)], "no console records: %r" % out)


@scenario("environment_install_type")
def _(env):
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, [], env={"TarveloUpdateIsMachine": "1"})
    check(code == 0, "exit %d" % code)
    check(setup[1] == "/InstallType:MACHINE", "setup %r" % setup)


LOCALE_TEXTS = {
    # locale environment -> expected start of the localized unknown-error text (None: English)
    "de_DE.UTF-8": "de",
    "ja_JP.UTF-8": "ja",
    "pt_PT.UTF-8": None,
    "zh_HK.UTF-8": "zh_TW",
}


@scenario("localized_record")
def _(env):
    folder = env.stage()
    for locale, expected in LOCALE_TEXTS.items():
        env.reg_clear()
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"],
                                                  env={"TARVELO_FAKE_SETUP_EXIT": "2", "LC_ALL": locale,
                                                       "LANG": locale})
        check(code == 2, "%s: exit %d" % (locale, code))
        got = env.reg("HKCU", "InstallerResultUIString")
        want = ENGLISH_UNKNOWN.format(2) if expected is None else localized_unknown(env, expected, 2)
        check(got == "SZ:" + want, "%s: %r, want %r" % (locale, got, want))


def localized_unknown(env, locale, code):
    out = os.path.join(env.work, "message.txt")
    texts = []
    for key in range(3):
        env.wine([env.args.tool, "message", locale, str(key), win(out)])
        texts.append(open(out, encoding="utf-8").read())
    return "%s (%s: %d). %s" % (texts[0], texts[1], code, texts[2])


@contextlib.contextmanager
def private_prefix(env):
    """The scenario runs on a copy of the prefix with a Wine server of its own,
    so that what it leaves there reaches no other scenario."""
    shared = env.prefix
    prefix = os.path.join(env.work, "prefix")
    subprocess.run(["cp", "-a", "--reflink=auto", shared, prefix], check=True)
    env.prefix, env.prefix_env = prefix, {"TARVELO_WINEPREFIX": prefix, "WINEPREFIX": prefix}
    try:
        yield
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), check=False)
        env.prefix, env.prefix_env = shared, {}
        shutil.rmtree(prefix, ignore_errors=True)


def in_private_volume(env, volume, script):
    """Runs the shell script in a private mount namespace, where it can mount a
    small tmpfs over $VOLUME, the folder `volume` of the prefix. The wine server
    opens files for its clients, so the script runs on a private prefix, whose
    server starts inside the namespace. $RUN and $TOOL are the Wine wrapper and
    the e2e tool."""
    with private_prefix(env):
        full_env = dict(os.environ, VOLUME=os.path.join(env.prefix, volume), RUN=env.args.wine_run,
                        TOOL=env.args.tool, **env.prefix_env)
        subprocess.run(["unshare", "-m", "sh", "-c", script], env=full_env, timeout=240, check=True)


@scenario("disk_space")
def _(env):
    """The Roaming folder on a small tmpfs."""
    folder = env.stage()
    run = []
    for i, size in enumerate((1048576000, 1048576000 - 4096)):
        # The copy may hold a record the shared prefix's server had not yet
        # saved as deleted: each run starts from none.
        run.append('"$RUN" "$TOOL" regdel HKCU "{key}"; '
                   'mount -t tmpfs -o size={size} tmpfs "$VOLUME" && '
                   '"$RUN" "$TOOL" run "{exit}" "{installer}" /InstallType:USER >"{out}" 2>"{err}"; '
                   '"$RUN" "$TOOL" regget HKCU "{key}" InstallerError "{reg}"; '
                   'wineserver -k; umount "$VOLUME"'.format(
                       size=size, exit=win(os.path.join(env.work, "exit%d" % i)),
                       installer=win(os.path.join(folder, "TarveloInstaller.exe")),
                       out=os.path.join(env.work, "out%d" % i), err=os.path.join(env.work, "err%d" % i),
                       key=CLIENT_STATE, reg=win(os.path.join(env.work, "reg%d" % i))))
    in_private_volume(env, "drive_c/users/%s/AppData/Roaming" % env.user, "; ".join(run))

    def result(i):
        code = int(open(os.path.join(env.work, "exit%d" % i)).read())
        err = open(os.path.join(env.work, "err%d" % i), encoding="utf-8", errors="replace").read()
        reg = open(os.path.join(env.work, "reg%d" % i), encoding="utf-8").read()
        return code, stderr_lines(err), reg

    code, err, reg = result(0)
    check(code == 0, "1048576000 bytes free: exit %d, stderr %r" % (code, err))
    check(reg == "MISSING", "1048576000 bytes free: record %r" % reg)
    code, err, reg = result(1)
    check(code == 1003, "1048571904 bytes free: exit %d, stderr %r" % (code, err))
    check(err == ["Error: insufficient disk space at %s: 1048571904 bytes available, 1048576000 required"
                  % env.roaming], "stderr %r" % err)
    check(reg == "DWORD:1003", "record %r" % reg)


PAGE = 4096


@scenario("log_volume_fills_then_frees")
def _(env):
    """The log folder is a small volume that is full when the big stream of
    "running Tarvelo install" is appended, and is freed while the setup runs;
    the setup's second trace record meets the full volume too. Each write
    fails part-way. What is lost is lost whole: the files a reader gets hold
    only whole zlib streams and whole trace lines, the records after the
    failure among them."""
    folder = env.stage()
    rng = random.Random(19)
    # Letters and digits compress to three quarters: far more than the room left.
    data = "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(12000))
    copy = os.path.join(env.work, "log-folder")
    out, err, exit_file = (os.path.join(env.work, n) for n in ("out", "err", "exit"))
    # 64 pages: 62 taken by one filler and 1 by another, which the setup
    # deletes first; the log file's first stream takes the one page left.
    script = ('mkdir -p "$VOLUME" && mount -t tmpfs -o size={size} tmpfs "$VOLUME" && '
              'head -c {rest} /dev/zero >"$VOLUME/filler-rest" && head -c {page} /dev/zero >"$VOLUME/filler-page" && '
              'TARVELO_FAKE_SETUP_TRACE=1 TARVELO_FAKE_SETUP_FREE="{winvol}" '
              '"$RUN" "$TOOL" run "{exit}" "{installer}" /InstallType:USER --installerdata={data} >"{out}" 2>"{err}"; '
              'wineserver -k; cp -r "$VOLUME" "{copy}"; umount "$VOLUME"').format(
                  size=64 * PAGE, rest=62 * PAGE, page=PAGE, winvol=temp_folder(env), exit=win(exit_file),
                  installer=win(os.path.join(folder, "TarveloInstaller.exe")), data=data, out=out, err=err, copy=copy)
    in_private_volume(env, "drive_c/users/%s/Temp/Tarvelo" % env.user, script)
    code = int(open(exit_file).read())
    out = open(out, encoding="utf-8", errors="replace").read()
    err = open(err, encoding="utf-8", errors="replace").read()
    check(code == 0, "exit %d, stderr %r" % (code, err))
    appends = [l for l in err.splitlines() if l.startswith("installer logging: ")]
    check(len(appends) == 1 and re.match(r"^installer logging: failed to append to log file: .+ \(os error 112\)$",
                                         appends[0]), "stderr %r" % err)
    lost = [m for level, thread, m in log_records(out) if "[TraceIngestor] failed to write trace record" in m]
    check(len(lost) == 1 and lost[0].endswith("(os error 112)"), "trace records %r" % log_records(out))

    names = sorted(os.listdir(copy))
    logs = [n for n in names if LOG_NAME.match(n)]
    traces = [n for n in names if TRACE_NAME.match(n)]
    check(len(logs) == 1 and len(traces) == 1 and len(names) == 2, "log folder %r" % names)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import log_endpoint
    data = open(os.path.join(copy, logs[0]), "rb").read()
    text = log_endpoint.inflate_all(data)
    check(text is not None, "the log is not whole zlib streams from first byte to last: %d bytes" % len(data))
    recs = [m for _, m in file_records(text.splitlines())]
    check(any(m.startswith("extracting application archive, ") for m in recs), "records %r" % recs)
    check(not any(m.startswith("running Tarvelo install, ") for m in recs), "the cut stream came back: %r" % recs)
    check(any(m.startswith("Tarvelo install command finished, ") for m in recs), "records %r" % recs)
    trace = open(os.path.join(copy, traces[0]), "rb").read().decode("utf-8")
    check(trace == "(1): %s\r\n(3): after the volume freed\r\n" % ("\u20ac" * 1000), "trace lines %r"
          % [l[:40] for l in trace.split("\r\n")])


@scenario("failure_record_unwritable")
def _(env):
    """The product's key cannot be made (its parent is volatile, os error
    1021): each of the three values is reported in turn, then the record's
    closing line, and the exit code is the failure's. The volatile key stays
    in a private prefix."""
    folder = env.stage()
    parent = CLIENT_STATE.rsplit("\\", 1)[0]
    with private_prefix(env):
        env.wine([env.args.tool, "regdel", "HKCU", parent])
        rc = env.wine([env.args.tool, "regvolatile", "HKCU", parent]).returncode
        check(rc == 0, "volatile key not made: %d" % rc)
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_EXIT": "2"})
        lines = env.log_lines()
        expect_no_record(env)
    check(code == 2, "exit %d, stderr %r" % (code, stderr_lines(err)))
    recs = file_records(lines)
    written = recs[[m for _, m in recs].index("Tarvelo install failed, path: %s\\app\\Tarvelo.exe, status: exit code: 2"
                                              % win(folder)) + 1:]
    failed = r"^failed to write %s registry value, key: %s, error: failed to open registry key %s: .+ \(os error 1021\)$"
    key = re.escape(CLIENT_STATE)
    check(len(written) == 4, "records after the failure %r" % written)
    for (level, m), value in zip(written, ("InstallerResult", "InstallerError", "InstallerResultUIString")):
        check(level == "ERRO" and re.match(failed % (value, key, key), m), "%s: %r" % (value, m))
    check(written[3] == ("INFO", "wrote install error to registry, key: %s, code: 2" % CLIENT_STATE),
          "closing record %r" % (written[3],))
    check(stderr_lines(err) == ["Error: Tarvelo install failed: %s\\app\\Tarvelo.exe exited with exit code: 2"
                                % win(folder)], "stderr %r" % stderr_lines(err))


@scenario("install_dir_blocked")
def _(env):
    """A file stands where the install directory must go."""
    folder = env.stage()
    blocker = env.unix_of(user_dir(env))
    shutil.rmtree(blocker, ignore_errors=True)
    os.makedirs(os.path.dirname(blocker), exist_ok=True)
    open(blocker, "w").close()
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    finally:
        os.remove(blocker)
    check(code == 1, "exit %d" % code)
    check(setup is None, "setup ran")
    lines = stderr_lines(err)
    check(len(lines) == 1 and re.match(r"^Error: failed to create install directory: .+ \(os error 183\)$", lines[0]),
          "stderr %r" % lines)
    expect_record(env, "HKCU", 1, ENGLISH_UNKNOWN.format(1))


@scenario("trace_channel_taken")
def _(env):
    """An old setup still holds the trace channel: the ingestor cannot start,
    which is logged, and the install goes on and succeeds."""
    folder = env.stage()
    holder, release = hold(env, "section", "ZARERU_BUFFER")
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"])
    finally:
        open(release, "w").close()
        holder.wait(timeout=60)
    check(code == 0, "exit %d, stderr %r" % (code, stderr_lines(err)))
    check(setup == fixed_args(env, "USER", user_dir(env)), "setup %r" % setup)
    recs = file_records(env.log_lines())
    check(re.match(r"^failed to start trace ingestor, error: create ZARERU file mapping: .+ \(os error 183\)$",
                   recs[0][1]) and recs[0][0] == "ERRO", "first record %r" % (recs[0],))
    check(any(m.startswith("Tarvelo install command finished, ") for _, m in recs), "records %r" % recs)
    expect_no_record(env)


UPDATER_KEY = "Software\\TarveloUpdate\\Update"
LOG_NAME = re.compile(r"^\d+-[0-9a-f]{4}-[0-9a-f]{8}$")
TRACE_NAME = re.compile(r"^tvl_trace_\d+-[0-9a-f]{4}-[0-9a-f]{8}$")
TRACE_TEXT = "(1): setup started\r\n(2a): Gr\u00fc\u00dfe from the setup\r\n"


def start_endpoint(env):
    """The local log endpoint on the port the build's log host names; None when
    the build points elsewhere."""
    m = re.match(r"^localhost:(\d+)$", env.args.log_host)
    if not m:
        return None
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import log_endpoint
    certs = env.args.certs
    return log_endpoint.Endpoint(int(m.group(1)), os.path.join(certs, "localhost.pem"),
                                 os.path.join(certs, "localhost.key"))


def upload_lines(out):
    lines = stdout_lines(out)
    start = [i for i, l in enumerate(lines) if l.startswith("Uploading using the updater id: ")]
    check(len(start) == 1, "no upload line: %r" % lines)
    return lines[start[0]:]


@scenario("upload_endpoint_up")
def _(env):
    ep = start_endpoint(env)
    if ep is None:
        print("skipped: the build's log host is not local")
        return
    try:
        folder = env.stage()
        env.wine([env.args.tool, "regset", "HKCU", UPDATER_KEY, "uid", "e2e-updater"])
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_TRACE": "1"})
    finally:
        ep.stop()
        env.wine([env.args.tool, "regdel", "HKCU", UPDATER_KEY])
    check(code == 0, "exit %d, stderr %r" % (code, stderr_lines(err)))
    check(stderr_lines(err) == [], "stderr %r" % stderr_lines(err))
    logs = [u for u in ep.uploads if LOG_NAME.match(u[1] or "")]
    traces = [u for u in ep.uploads if TRACE_NAME.match(u[1] or "")]
    check(len(logs) == 1 and len(traces) == 1 and len(ep.uploads) == 2, "uploads %r" % [u[:2] for u in ep.uploads])
    check(all(u[0] == "e2e-updater" for u in ep.uploads), "updater ids %r" % [u[0] for u in ep.uploads])
    import log_endpoint
    text = log_endpoint.inflate_all(logs[0][2])
    check(text is not None and "INFO running Tarvelo install, path: " in text, "log content %r" % text)
    check(traces[0][2].decode("utf-8") == TRACE_TEXT, "trace content %r" % traces[0][2])
    want = ["Uploading using the updater id: e2e-updater",
            "Number of files pruned: 0", "Upload succeeded for %s: 200" % logs[0][1], "Number of files uploaded: 1",
            "Number of files pruned: 0", "Upload succeeded for %s: 200" % traces[0][1], "Number of files uploaded: 1"]
    check(upload_lines(out) == want, "stdout %r" % upload_lines(out))
    check(os.listdir(env.log_folder()) == [], "left in the log folder: %r" % os.listdir(env.log_folder()))


@scenario("upload_endpoint_down_then_up")
def _(env):
    if not re.match(r"^localhost:\d+$", env.args.log_host):
        print("skipped: the build's log host is not local")
        return
    folder = env.stage()
    code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_TRACE": "1"})
    check(code == 0, "first run: exit %d" % code)
    kept = sorted(os.listdir(env.log_folder()))
    check(len(kept) == 2 and LOG_NAME.match(kept[0]) and TRACE_NAME.match(kept[1]), "kept %r" % kept)
    lines = upload_lines(out)
    for name in kept:
        check(any(l.startswith("Upload failed for %s: " % name) for l in lines), "no failure line for %s: %r"
              % (name, lines))
    ep = start_endpoint(env)
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env={"TARVELO_FAKE_SETUP_TRACE": "1"},
                                                  keep_logs=True)
    finally:
        ep.stop()
    check(code == 0, "second run: exit %d" % code)
    names = sorted(u[1] for u in ep.uploads)
    check(len(names) == 4 and all(n in names for n in kept), "uploaded %r, kept before %r" % (names, kept))
    check(os.listdir(env.log_folder()) == [], "left in the log folder: %r" % os.listdir(env.log_folder()))
    check(upload_lines(out).count("Number of files uploaded: 2") == 2, "stdout %r" % upload_lines(out))


@scenario("setup_command_line_too_long")
def _(env):
    """A setup command line beyond the system's limit of 32,767 units is
    refused, not cut: the install fails as for a setup that cannot start. The
    installer runs straight under Wine, as the wrapper's longer line would not
    fit, with a channel id that its own line holds and the setup's does not."""
    folder = env.stage()
    installer = win(os.path.join(folder, "TarveloInstaller.exe"))
    own = "%s /InstallType:USER --channel-id=" % installer
    channel = "c" * (32767 - 1 - len(own) - 16)
    setup_path = win(folder) + "\\app\\Tarvelo.exe"
    setup_line = '"%s" %s /ChannelId:%s' % (setup_path, " ".join(fixed_args(env, "USER", user_dir(env))), channel)
    check(len(setup_line) + 1 > 32767, "the setup line would fit: %d units" % len(setup_line))
    shutil.rmtree(env.log_folder(), ignore_errors=True)
    record = os.path.join(env.work, "setup-cmdline.txt")
    p = env.wine([installer, "/InstallType:USER", "--channel-id=" + channel],
                 env={"TARVELO_FAKE_SETUP_RECORD": win(record)})
    code, err = p.returncode, p.stderr.decode("utf-8", "replace")
    if os.path.exists(record):
        got = split_setup_cmdline(open(record, "rb").read().decode("utf-16-le"))
        fail("the setup ran, its last argument %d units long" % len(got[-1]))
    check(code == 1, "exit %d, stderr %r" % (code, stderr_lines(err)))
    lines = stderr_lines(err)
    check(len(lines) == 1 and re.match(r"^Error: failed to run Tarvelo install command: .+ \(os error 206\)$", lines[0]),
          "stderr %r" % lines)
    recs = file_records(env.log_lines())
    check(any(l == "INFO" and m.startswith("running Tarvelo install, path: %s, args: " % setup_path) for l, m in recs),
          "no running record: %r" % [r[:80] for r in recs])
    check(not any("Tarvelo install command finished" in m for _, m in recs), "records %r" % [r[:80] for r in recs])
    expect_record(env, "HKCU", 1, ENGLISH_UNKNOWN.format(1))


def wine_pids(prefix, exe_name):
    """Linux pids of the Wine processes in this prefix running an exe of this name."""
    pids = []
    want = ("WINEPREFIX=" + prefix).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            argv0 = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")[0].decode("utf-8", "replace")
            environ = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
        except OSError:
            continue
        # Wine shows a Windows program as its Windows path.
        if want in environ and argv0.replace("/", "\\").split("\\")[-1].lower() == exe_name.lower():
            pids.append(int(pid))
    return pids


def kill_hard(prefix, exe_name):
    for pid in wine_pids(prefix, exe_name):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


@scenario("killed_during_setup")
def _(env):
    """An updater kills a hanging install: what was logged up to the setup's
    start is on disk, and the next install takes the files up."""
    folder = env.stage()
    shutil.rmtree(env.log_folder(), ignore_errors=True)
    hold = os.path.join(env.work, "setup-holds")
    run_env = dict(os.environ, TARVELO_FAKE_SETUP_HOLD=win(hold), TARVELO_FAKE_SETUP_TRACE="1")
    exit_file = os.path.join(env.work, "exit.txt")
    child = subprocess.Popen([env.args.wine_run, env.args.tool, "run", win(exit_file),
                              win(os.path.join(folder, "TarveloInstaller.exe")), "/InstallType:USER"],
                             env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(hold):
            check(time.monotonic() < deadline and child.poll() is None, "the setup never started waiting")
            time.sleep(0.05)
        kill_hard(env.prefix, "TarveloInstaller.exe")
        child.wait(timeout=60)
    finally:
        # The setup sleeps on; it must not outlive the scenario.
        kill_hard(env.prefix, "Tarvelo.exe")
        if child.poll() is None:
            child.kill()
    names = sorted(os.listdir(env.log_folder()))
    open_logs = [n for n in names if n[0] == "~" and LOG_NAME.match(n[1:])]
    open_traces = [n for n in names if n[0] == "~" and TRACE_NAME.match(n[1:])]
    check(len(open_logs) == 1 and len(open_traces) == 1 and len(names) == 2, "left by the killed run: %r" % names)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import log_endpoint
    data = open(os.path.join(env.log_folder(), open_logs[0]), "rb").read()
    text = log_endpoint.inflate_all(data)
    check(text is not None, "the open log is not whole zlib streams: %d bytes" % len(data))
    check("INFO extraction completed successfully" in text, "log text %r" % text)
    check("INFO running Tarvelo install, path: " in text, "log text %r" % text)
    trace = open(os.path.join(env.log_folder(), open_traces[0]), "rb").read().decode("utf-8")
    check(trace == TRACE_TEXT, "trace text %r" % trace)

    ep = start_endpoint(env)
    try:
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], keep_logs=True)
    finally:
        if ep:
            ep.stop()
    check(code == 0, "next run: exit %d, stderr %r" % (code, stderr_lines(err)))
    lines = upload_lines(out)
    for stale in open_logs + open_traces:
        closed = stale[1:]
        if ep:
            sent = [u for u in ep.uploads if u[1] == closed]
            check(len(sent) == 1 and "Upload succeeded for %s: 200" % closed in lines,
                  "%s not uploaded: %r, %r" % (closed, [u[1] for u in ep.uploads], lines))
        else:
            check(any(l.startswith("Upload failed for %s: " % closed) for l in lines), "no line for %s: %r"
                  % (closed, lines))
    if ep:
        uploaded = [u for u in ep.uploads if u[1] == open_logs[0][1:]][0][2]
        check(log_endpoint.inflate_all(uploaded) == text, "the uploaded log differs from the killed run's")
        check(os.listdir(env.log_folder()) == [], "left in the log folder: %r" % os.listdir(env.log_folder()))


@scenario("fresh_prefix_setup_starts_promptly")
def _(env):
    """The first install in a newly made Wine prefix: the setup, a GUI program,
    must not wait on a second service manager left by the prefix's creation."""
    folder = env.stage()
    prefix = os.path.join(env.work, "prefix")
    fresh = {"TARVELO_WINEPREFIX": prefix, "WINEPREFIX": prefix}
    try:
        env.wine([env.args.tool, "regdel", "HKCU", CLIENT_STATE], env=fresh)
        # Inside the first Wine session, after its desktop has gone.
        time.sleep(2)
        started = time.monotonic()
        code, out, err, setup = env.run_installer(folder, ["/InstallType:USER"], env=fresh)
        took = time.monotonic() - started
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **fresh), check=False)
        shutil.rmtree(prefix, ignore_errors=True)
    check(code == 0, "exit %d, stderr %r" % (code, stderr_lines(err)))
    check(took < 6, "the install took %.1f s" % took)


def main():
    global VERSION
    p = argparse.ArgumentParser()
    p.add_argument("scenario")
    p.add_argument("--wine-run", required=True)
    p.add_argument("--wineprefix", required=True)
    p.add_argument("--package", required=True)
    p.add_argument("--archive", required=True)
    p.add_argument("--setup", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--log-host", default="")
    p.add_argument("--certs", default="")
    args = p.parse_args()
    VERSION = re.search(r"Tarvelo_app_(.+)\.x64\.zip$", args.archive).group(1)
    env = Env(args)
    env.reg_clear()
    try:
        SCENARIOS[args.scenario](env)
    finally:
        env.reg_clear()
    print("PASS: " + args.scenario)


VERSION = ""

if __name__ == "__main__":
    main()
