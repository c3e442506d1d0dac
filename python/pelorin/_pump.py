"""Events from the library's threads to an event loop.

A handler on a library thread appends its event to the pump's queue and asks
the loop for a wake-up only when none is pending, so a burst of events costs
one call_soon_threadsafe and one wake-up; the loop then runs every queued
event in order. The queue has no bound: a slow loop delays events, it never
loses one.

The events of a stream (advertisements, notified values) that trickle in, a
stack handing them over one at a time faster than a wake-up costs, would
still cost a wake-up each. So a wake-up for stream events alone that comes
less than WINDOW after the last run waits out the rest of the window and
takes everything that came meanwhile. Any other event (the end of a call, a
read's answer, the link going down) is run at once, and takes the stream
events queued before it along.
"""

from __future__ import annotations

import asyncio
import collections
import threading
from typing import Any, Callable, Deque, Dict, Optional, Tuple

Event = Tuple[Callable[..., None], Tuple[Any, ...]]

#: Seconds: how long the events of a stream may wait to be run together.
WINDOW = 0.001


class Pump:
    """The queue of one event loop."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self.loop = loop
        self._queue: Deque[Event] = collections.deque()
        self._scheduled = False
        self._urgent = False
        self._waiting: Optional[asyncio.TimerHandle] = None
        self._last = -1.0
        #: Wake-ups asked of the loop so far (for tests of the batching).
        self.wakeups = 0

    def post(self, handler: Callable[..., None], *args: Any) -> None:
        """Queues handler(*args) to run on the loop soon; callable from any thread."""
        # The event is queued before the flag is read, and the loop clears the
        # flag before it takes events: an event is either taken by a run under
        # way or finds the flag clear and asks for one.
        self._queue.append((handler, args))
        self._urgent = True
        if not self._scheduled or self._waiting is not None:
            self._scheduled = True
            self._wake()

    def post_stream(self, handler: Callable[..., None], *args: Any) -> None:
        """Queues one event of a stream: it may wait up to WINDOW for others."""
        self._queue.append((handler, args))
        if not self._scheduled:
            self._scheduled = True
            self._wake()

    def _wake(self) -> None:
        self.wakeups += 1
        try:
            self.loop.call_soon_threadsafe(self._drain)
        except RuntimeError:
            pass  # the loop is closed: nothing is waiting for the event any more

    def _drain(self) -> None:
        loop = self.loop
        now = loop.time()
        if self._waiting is None and not self._urgent and now - self._last < WINDOW:
            # Stream events only, soon after the last run: the flag stays
            # set, so those that follow ask for no wake-up of their own.
            self._waiting = loop.call_at(self._last + WINDOW, self._drain)
            return
        if self._waiting is not None:
            self._waiting.cancel()
            self._waiting = None
        self._urgent = False
        self._last = now
        self._scheduled = False
        queue = self._queue
        popleft = queue.popleft
        while queue:
            handler, args = popleft()
            try:
                handler(*args)
            except Exception as e:  # a handler's fault must not stop the others
                loop.call_exception_handler(
                    {"message": f"pelorin: an event handler raised ({handler!r})", "exception": e})


_pumps: Dict[asyncio.AbstractEventLoop, Pump] = {}
_lock = threading.Lock()


def pump_of(loop: asyncio.AbstractEventLoop) -> Pump:
    """The pump of a loop (one per loop, dropped when the loop is closed)."""
    pump = _pumps.get(loop)
    if pump is None:
        with _lock:
            for old in [l for l in _pumps if l.is_closed()]:
                del _pumps[old]
            pump = _pumps.setdefault(loop, Pump(loop))
    return pump


def call_user(loop: asyncio.AbstractEventLoop, function: Callable[..., Any], *args: Any) -> None:
    """Calls a user's callback; what it raises goes to the loop's exception
    handler and stops nothing else."""
    try:
        result = function(*args)
        if asyncio.iscoroutine(result):
            task = loop.create_task(result)
            task.add_done_callback(report_failure)
    except Exception as e:
        loop.call_exception_handler({"message": f"pelorin: a callback raised ({function!r})", "exception": e})


def report_failure(task: "asyncio.Task[Any]") -> None:
    if not task.cancelled() and task.exception() is not None:
        task.get_loop().call_exception_handler(
            {"message": "pelorin: a callback's coroutine raised", "exception": task.exception(), "task": task})
