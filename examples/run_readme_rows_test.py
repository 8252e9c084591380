#!/usr/bin/env python3
"""Runs the rows of the README's "Trying it without a camera" as they are printed there, so that the
README and the kit cannot drift apart.

The section's shell block (the programs on PATH) runs first, then per row the commands its second column
starts in the background (`... &`) or runs `once`, then the command of its third column, with a smaller
count of images (-n) for speed; the summary must say that every image arrived complete and none was lost,
and the rate line must follow it. The commands run in a folder that stands for the clone, whose
build/release/out is the build tree's out folder, with a data directory, registry store and IPC directory
of their own and no other variable of the kit, and in a network namespace of their own (the GigE Vision
cameras answer on its loopback; nothing reaches the machine's interfaces).

Arguments: README.md, the build tree's out folder. Exit status 77 when no network namespace can be made."""
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

IMAGES = int(os.environ.get("ZO_README_ROWS_IMAGES", "100"))
SECTION = "## Trying it without a camera"
SKIP = 77


def in_own_namespace():
    """Re-runs this script in a network namespace of its own with its loopback up; False when none can be made."""
    if os.environ.get("ZO_README_ROWS_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return True
    env = dict(os.environ, ZO_README_ROWS_NETNS="1")
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: no network namespace (needs root): " + probe.stderr.decode().strip())
        sys.exit(SKIP)
    sys.exit(subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv, env=env).returncode)


def section(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def setup_block(text):
    """The section's first shell block: what a user types before the rows."""
    match = re.search(r"```sh\n(.*?)```", text, re.S)
    if not match:
        sys.exit("FAILED: the section has no shell block that puts the programs on PATH")
    return match.group(1)


def rows(text):
    """(camera, background commands, commands run once, acquire command) per row of the table."""
    found = []
    lines = [line for line in text.splitlines() if line.startswith("|")]
    for line in lines[2:]:  # the header and its separator
        cells = [cell.strip() for cell in line.strip().strip("|").split(" | ")]
        if len(cells) != 3:
            sys.exit("FAILED: a row of the table does not have three columns: " + line)
        camera, start, acquire = cells
        snippets = re.findall(r"`([^`]+)`( once)?", start)
        background = [code[:-1].strip() for code, _ in snippets if code.endswith(" &")]
        once = [code for code, after in snippets if after]
        commands = re.findall(r"`([^`]+)`", acquire)
        if len(commands) != 1 or "zo-capture" not in commands[0]:
            sys.exit("FAILED: the row of %s names no single zo-capture command: %s" % (camera, acquire))
        found.append((camera, background, once, commands[0]))
    if not found:
        sys.exit("FAILED: the section has no table rows")
    return found


def fewer_images(command):
    if not re.search(r"(^|\s)-n 1000(\s|$)", command):
        sys.exit("FAILED: the command does not acquire 1,000 images (-n 1000): " + command)
    return re.sub(r"(^|\s)-n 1000(\s|$)", r"\1-n %d\2" % IMAGES, command)


def run_row(clone, env, setup, camera, background, once, command):
    """The problems of one row; an empty list when it gave every image complete with the rate."""
    started = []
    problems = []
    try:
        for code in once:
            done = subprocess.run(["bash", "-c", setup + code], cwd=clone, env=env, capture_output=True, text=True,
                                  timeout=60)
            if done.returncode != 0:
                return ["`%s` exited with %d: %s" % (code, done.returncode, done.stdout + done.stderr)]
        for code in background:
            log = open(os.path.join(clone, "background.log"), "a")
            started.append(subprocess.Popen(["bash", "-c", setup + "exec " + code], cwd=clone, env=env, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True))
        if started:
            time.sleep(2)  # until the camera answers discovery
            for process in started:
                if process.poll() is not None:
                    return ["`%s` ended at once with %d" % (background, process.returncode)]
        acquire = fewer_images(command)
        try:
            done = subprocess.run(["bash", "-c", setup + acquire], cwd=clone, env=env, capture_output=True, text=True,
                                  timeout=300)
        except subprocess.TimeoutExpired as e:
            return ["`%s` did not end within %d s" % (acquire, e.timeout)]
        output = done.stdout + done.stderr
        summary = re.search(r"^summary: (\d+) of (\d+) image\(s\) complete, (\d+) incomplete or failed, (\d+) lost;.*$",
                            output, re.M)
        rate = re.search(r"^rate: [0-9.]+ frames/s by the device's time stamps, [0-9.]+ frames/s by the host clock.*$",
                         output, re.M)
        print("%s: `%s`\n  %s\n  %s" % (camera, acquire, summary.group(0) if summary else "no summary",
                                         rate.group(0) if rate else "no rate line"))
        if done.returncode != 0:
            problems.append("exit status %d" % done.returncode)
        if not summary or summary.groups() != (str(IMAGES), str(IMAGES), "0", "0"):
            problems.append("not %d of %d images complete with none lost" % (IMAGES, IMAGES))
        if not rate:
            problems.append("no rate line")
        if problems:
            problems.append("output:\n" + "\n".join(output.splitlines()[-30:]))
        return problems
    finally:
        for process in started:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def main():
    readme, out = sys.argv[1], os.path.abspath(sys.argv[2])
    in_own_namespace()
    text = section(readme)
    setup = setup_block(text)
    table = rows(text)
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        clone = os.path.join(tmp, "clone")
        os.makedirs(os.path.join(clone, "build", "release"))
        os.symlink(out, os.path.join(clone, "build", "release", "out"))
        for name in ("data/Logs", "ipc", "registry"):
            os.makedirs(os.path.join(tmp, name))
        # A user's environment: no variable of the kit but its own folders, which keep the run off the machine's.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("ZO_", "ZOORVANT_", "GENICAM_")) and key != "LD_LIBRARY_PATH"}
        env.update(ZOORVANT_DUZUDAV_DATA_DIR=os.path.join(tmp, "data"), ZO_PLATFORM_IPC_DIR=os.path.join(tmp, "ipc"),
                   ZO_REGISTRY_ROOT=os.path.join(tmp, "registry"), PATH="/usr/sbin:/usr/bin:/sbin:/bin")
        for camera, background, once, command in table:
            problems = run_row(clone, env, setup, camera, background, once, command)
            for problem in problems:
                print("FAILED: %s: %s" % (camera, problem))
                status = 1
    print("%d row(s) run" % len(table))
    return status


if __name__ == "__main__":
    sys.exit(main())
