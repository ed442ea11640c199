#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command beside a private node_exporter and Prometheus server.

node_exporter (only its textfile collector, reading a fresh temporary
directory) and Prometheus (a temporary configuration and storage directory,
scraping that node_exporter every second) listen on free ports of 127.0.0.1
only. The command gets

  IOTALLY_TEST_TEXTFILE_DIR   the directory node_exporter reads *.prom from
  IOTALLY_TEST_NODE_EXPORTER  host:port of node_exporter
  IOTALLY_TEST_PROMETHEUS     host:port of Prometheus

Both servers are stopped when the command ends, when the harness gets
SIGINT, SIGTERM or SIGHUP, and, through the parent-death signal, when the
harness itself is killed. The command is killed after --timeout seconds.

usage: with-prometheus.py [--timeout SECONDS] -- command [args...]
"""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

LOOPBACK = "127.0.0.1"
START_SECONDS = 20


def fail(message):
    print(f"with-prometheus: {message}", file=sys.stderr)
    sys.exit(1)


def die_with_parent():
    # PR_SET_PDEATHSIG: a killed harness must not leave servers behind.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=1) as response:
            return response.status == 200
    except OSError:
        return False


class Servers:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="iotally-prometheus.")
        self.textfile_dir = os.path.join(self.dir, "textfile")
        os.mkdir(self.textfile_dir)
        self.running = []  # (name, process, log path)

    def start(self, name, argv, ready_path):
        """Starts a server on a free port; a port taken meanwhile gets another try."""
        for _ in range(5):
            port = free_port()
            log = os.path.join(self.dir, f"{name}.log")
            with open(log, "ab") as sink:
                process = subprocess.Popen(argv(port), stdin=subprocess.DEVNULL, stdout=sink, stderr=sink,
                                           start_new_session=True, preexec_fn=die_with_parent)
            self.running.append((name, process, log))
            deadline = time.monotonic() + START_SECONDS
            while time.monotonic() < deadline and process.poll() is None:
                if answers(f"http://{LOOPBACK}:{port}{ready_path}"):
                    return f"{LOOPBACK}:{port}"
                time.sleep(0.05)
            if process.poll() is None:
                self.dump_logs()
                fail(f"{name} did not answer within {START_SECONDS}s")
            self.running.pop()
        self.dump_logs()
        fail(f"{name} did not start")

    def start_node_exporter(self):
        return self.start("node_exporter", lambda port: [
            "prometheus-node-exporter", f"--web.listen-address={LOOPBACK}:{port}",
            "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={self.textfile_dir}"], "/metrics")

    def start_prometheus(self, node_exporter):
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                      f"      - targets: ['{node_exporter}']\n")
        return self.start("prometheus", lambda port: [
            "prometheus", f"--config.file={config}", f"--storage.tsdb.path={os.path.join(self.dir, 'data')}",
            f"--web.listen-address={LOOPBACK}:{port}"], "/-/ready")

    def dump_logs(self):
        for name, _, log in self.running:
            with open(log, errors="replace") as text:
                tail = text.read()[-4000:]
            print(f"--- {name} log ---\n{tail}", file=sys.stderr)

    def stop(self):
        for _, process, _ in self.running:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for _, process, _ in self.running:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_command(command, servers, node_exporter, prometheus, timeout):
    env = dict(os.environ, IOTALLY_TEST_TEXTFILE_DIR=servers.textfile_dir,
               IOTALLY_TEST_NODE_EXPORTER=node_exporter, IOTALLY_TEST_PROMETHEUS=prometheus)
    child = subprocess.Popen(command, env=env, preexec_fn=die_with_parent)
    try:
        return child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"with-prometheus: command still running after {timeout}s, killed", file=sys.stderr)
        return 124
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def main():
    args = sys.argv[1:]
    timeout = 90.0
    if args[:1] == ["--timeout"]:
        timeout = float(args[1])
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        fail("no command given\n" + __doc__)
    for program in ("prometheus-node-exporter", "prometheus"):
        if shutil.which(program) is None:
            fail(f"{program} not found (Debian package {'prometheus-node-exporter' if 'node' in program else 'prometheus'})")

    def stop_on_signal(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    servers = Servers()
    try:
        node_exporter = servers.start_node_exporter()
        prometheus = servers.start_prometheus(node_exporter)
        status = run_command(args, servers, node_exporter, prometheus, timeout)
        if status != 0:
            servers.dump_logs()
        return status
    finally:
        servers.stop()


sys.exit(main())
