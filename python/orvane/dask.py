"""Rendering a corpus across machines with Dask's distributed scheduler.

    from distributed import Client
    import orvane.dask

    client = Client("tcp://scheduler:8786")
    results = orvane.dask.render(jobs, client)

Each job is one task. A worker process renders its tasks one at a time, each
on a fresh host state, so results do not depend on which worker ran a job or
what it ran before; a job whose plug-in fails is reported in its result, and
the tasks of a worker that dies are run again elsewhere by the scheduler.
Paths in the jobs (plug-ins, MIDI files, outputs) must mean the same on every
worker: a shared folder, or the same layout on every machine."""

import threading
import uuid

from . import _jobs

# A worker may run several tasks at once on threads; the library's host is
# one per process, so they take turns.
_worker_lock = threading.Lock()


def run_on_worker(number, job):
    """The task a worker runs for one job."""
    with _worker_lock:
        return _jobs.run_job(job, number=number)


def submit(jobs, client, retries=2):
    """One future per job, in the jobs' order."""
    numbered = _jobs.numbered_jobs(jobs)
    batch = uuid.uuid4().hex[:12]
    return client.map(run_on_worker, [number for number, _ in numbered], [job for _, job in numbered],
                      pure=False, retries=retries,
                      key=[f"orvane-job-{batch}-{number}" for number, _ in numbered])


def render(jobs, client, retries=2):
    """Runs the jobs (dicts in the batch format, or the path of a JSON-lines
    file) on the client's cluster and answers their results in the jobs'
    order, as orvane.run_job gives them. retries: how often a task is run
    again after a failure of the task itself (the scheduler also reruns the
    tasks of a worker that died, up to its allowed-failures setting)."""
    futures = submit(jobs, client, retries=retries)
    return client.gather(futures)
