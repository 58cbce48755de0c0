"""render_batch: jobs over several worker processes on this machine.

Each worker is a process of its own (started with "spawn", so nothing of the
caller's state is inherited), runs one job at a time on a fresh host, and is
replaced when a job kills it or runs past its time."""

import multiprocessing
import multiprocessing.connection
import os
import time

from . import _jobs


def _worker(connection):
    while True:
        try:
            message = connection.recv()
        except EOFError:
            return
        if message is None:
            return
        number, job = message
        connection.send(_jobs.run_job(job, number=number))


class _Worker:
    def __init__(self, context):
        self.connection, child = context.Pipe()
        self.process = context.Process(target=_worker, args=(child,), daemon=True)
        self.process.start()
        child.close()
        self.job = None
        self.started = 0.0

    def give(self, position, number, job):
        self.job = position
        self.started = time.monotonic()
        self.connection.send((number, job))

    def stop(self, kill=False):
        try:
            if kill:
                self.process.kill()
            else:
                self.connection.send(None)
        except (OSError, ValueError):
            pass
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()
        self.connection.close()


def render_batch(jobs, workers=None, timeout=None, progress=None):
    """Runs every job (dicts in the batch format, or the path of a JSON-lines
    file of them) in `workers` processes (default: the number of cores), and
    answers one result per job, in the jobs' order. A job that fails, kills
    its worker or runs longer than `timeout` seconds is reported as such and
    the others go on. progress(done, total), if given, is called as jobs end."""
    numbered = _jobs.numbered_jobs(jobs)
    numbers = [number for number, _ in numbered]
    jobs = [job for _, job in numbered]
    workers = max(1, min(int(workers or os.cpu_count() or 1), len(jobs) or 1))
    context = multiprocessing.get_context("spawn")
    results = [None] * len(jobs)
    pending = list(range(len(jobs)))
    pending.reverse()
    pool = [_Worker(context) for _ in range(workers)]
    done = 0
    try:
        while done < len(jobs):
            for worker in pool:
                if worker.job is None and pending:
                    number = pending.pop()
                    worker.give(number, numbers[number], jobs[number])
            busy = [w for w in pool if w.job is not None]
            wait = None
            if timeout is not None:
                now = time.monotonic()
                wait = max(0.0, min(w.started + timeout - now for w in busy))
            ready = multiprocessing.connection.wait(
                [w.connection for w in busy] + [w.process.sentinel for w in busy], wait)
            for position, worker in enumerate(pool):
                if worker.job is None:
                    continue
                result = None
                if worker.connection in ready:
                    try:
                        result = worker.connection.recv()
                    except (EOFError, OSError):
                        result = None
                if result is None:
                    elapsed = time.monotonic() - worker.started
                    dead = worker.process.sentinel in ready and not worker.process.is_alive()
                    late = timeout is not None and elapsed >= timeout
                    if not dead and not late:
                        continue
                    worker.stop(kill=True)
                    code = worker.process.exitcode
                    error = (f"took longer than {timeout:g} s and was stopped" if late and not dead else
                             f"its worker process died (exit status {code}): a plug-in took it down")
                    result = {"job": numbers[worker.job], "status": "timeout" if late and not dead else "crashed",
                              "seconds": round(elapsed, 6), "peak": None, "rms": None, "error": error,
                              "out": jobs[worker.job].get("out") if isinstance(jobs[worker.job], dict) else None,
                              "frames": 0}
                    results[worker.job] = result
                    pool[position] = _Worker(context)
                else:
                    results[worker.job] = result
                    worker.job = None
                done += 1
                if progress:
                    progress(done, len(jobs))
    finally:
        for worker in pool:
            worker.stop(kill=worker.job is not None)
    return results
