"""Runs the builder's independent steps (one patch format of one file, the
packed size of a whole file) on the machine's cores, as many at once as their
estimated memory allows. The steps run helpers or liblzma, which release
Python's lock, so threads are enough."""

import os
import threading

class Step:
    def __init__(self, work, memory, later=False, after=()):
        self.work = work        # a callable; its result is the step's
        self.memory = memory    # estimated peak bytes while it runs
        self.later = later      # starts after every step without it
        self.after = after      # steps that must have ended before it starts


def core_count():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def default_budget(steps):
    """The largest step's own need: using more cores then costs no more peak
    memory than running one step at a time."""
    return max([0] + [step.memory for step in steps])


def run_steps(steps, workers=None, budget=None):
    """Runs every step; returns their results in the steps' order. A step
    starts when a worker is free and its estimate fits beside those running;
    one larger than the budget runs alone, and none before the steps it
    comes after (those among `steps`) have ended. Steps marked later start
    last; among the others the largest start first, so that small ones fill
    the gaps. The first step to fail (in the steps' order) raises its error
    once all that started have ended; none starts after a failure."""
    workers = workers or core_count()
    budget = default_budget(steps) if budget is None else budget
    results = [None] * len(steps)
    errors = {}
    pending = sorted(range(len(steps)),
                     key=lambda index: (steps[index].later, -steps[index].memory))
    state = {"used": 0, "running": 0}
    changed = threading.Condition()
    position_of = {id(step): index for index, step in enumerate(steps)}
    waits_for = [[position_of[id(first)] for first in step.after if id(first) in position_of]
                 for step in steps]
    ended = set()

    def ready(index):
        return all(first in ended for first in waits_for[index])

    def take():
        with changed:
            while True:
                if errors or not pending:
                    return None
                for position, index in enumerate(pending):
                    if not ready(index):
                        continue
                    if state["used"] + steps[index].memory <= budget or not state["running"]:
                        del pending[position]
                        state["used"] += steps[index].memory
                        state["running"] += 1
                        return index
                if not state["running"]:
                    # Nothing left to end: the remaining steps wait on each other.
                    errors[min(pending)] = ValueError("steps that wait on each other")
                    changed.notify_all()
                    return None
                changed.wait()

    def worker():
        while True:
            index = take()
            if index is None:
                return
            try:
                results[index] = steps[index].work()
            except BaseException as error:  # handed to the caller's thread
                with changed:
                    errors[index] = error
            with changed:
                state["used"] -= steps[index].memory
                state["running"] -= 1
                ended.add(index)
                changed.notify_all()

    threads = [threading.Thread(target=worker, daemon=True)
               for _ in range(max(1, min(workers, len(steps))))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[min(errors)]
    return results
