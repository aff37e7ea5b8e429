#!/usr/bin/python3
"""The page's places beside other tabs of the same site that hold or delete
its cache of tiles (the browser's IndexedDB), in Debian's headless Chromium.

usage: web/test_place_cache.py [--site DIR] [--build DIR] [--only NAME]

A tab whose place is made keeps its place maker, and with it the cache's
database open. Another tab asking to delete that database (as a newer page
upgrading it would) must not be blocked by it, and a place asked for in a
third tab must be made, not wait for ever behind the blocked request; where
the storage does not answer at all, the place is made without it.
Prints one line a test and "N passed, N failed"; exits 1 when any failed.
"""
import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_page  # noqa: E402  (the page's test context: servers, browser, fixture buckets)

# Deletes the cache's database from the page's own thread; the request's
# state in window.deletion: pending, blocked, deleted or failed.
DELETE = """window.deletion = 'pending';
const asked = indexedDB.deleteDatabase('/cache');
asked.onblocked = () => { if (window.deletion === 'pending') window.deletion = 'blocked'; };
asked.onsuccess = () => { window.deletion = 'deleted'; };
asked.onerror = () => { window.deletion = 'failed'; };"""


def place_in(c, where, timeout):
    started = time.time()
    c.js("location.hash = arguments[0]", "place=" + where)
    test_page.wait_for_place(c, timeout)
    return time.time() - started


def new_tab(c, base):
    c.driver.switch_to.new_window("tab")
    c.open(base, "500,500,0,0")


@contextlib.contextmanager
def tabs(c):
    """The fixture buckets and their site, in the first tab; the tabs opened
    meanwhile are closed after."""
    places = test_page.Places(c)
    first = c.driver.current_window_handle
    try:
        yield places, first
    finally:
        for handle in c.driver.window_handles:
            if handle != first:
                c.driver.switch_to.window(handle)
                c.driver.close()
        c.driver.switch_to.window(first)
        places.close()


def a_place_in_a_new_tab(c, places, where, timeout, what):
    new_tab(c, places.base)
    print("    %s: %.1f s" % (what, place_in(c, where, timeout)))


def test_a_tab_deleting_the_cache_is_not_blocked_and_the_next_place_is_made(c):
    """Tab 1 makes a place (its maker keeps the cache open); tab 2 deletes
    the cache's database: tab 1's maker lets go, so the deletion is done,
    and a place asked for then in tab 3 is made (it used to wait for ever,
    saying "Finding the data")."""
    with tabs(c) as (places, first):
        c.open(places.base, "place=46.5,7.5,5")
        test_page.wait_for_place(c, 120)
        new_tab(c, places.base)
        c.js(DELETE)
        c.wait("window.deletion === 'deleted'", "the deletion of the cache to be done, not blocked by tab 1", 15)
        a_place_in_a_new_tab(c, places, "46.5,7.5,6", 60, "the place in tab 3")
        # Tab 1 goes on: another place there is made too, its cache opened anew.
        c.driver.switch_to.window(first)
        place_in(c, "46.5,7.5,4", 60)


def test_a_place_is_made_where_the_storage_does_not_answer(c):
    """Tab 1 holds the database open from its own thread and asks to delete
    it, which stays blocked for as long as the tab lives; every opening of
    the database after it waits. A place asked for in tab 2 is made all the
    same, without the cache, once the storage has not answered for a while."""
    with tabs(c) as (places, first):
        c.open(places.base, "500,500,0,0")
        c.driver.execute_async_script("""const done = arguments[arguments.length - 1];
            const opened = indexedDB.open('/cache');
            opened.onsuccess = () => { window.held = opened.result; done(); };
            opened.onerror = () => done();""")
        c.js(DELETE)
        c.wait("window.deletion === 'blocked'", "the deletion to be blocked by this tab's own connection", 15)
        a_place_in_a_new_tab(c, places, "46.5,7.5,5", 90, "the place without the storage")
        c.driver.switch_to.window(first)
        assert c.js("return window.deletion") == "blocked", c.js("return window.deletion")


TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_") and callable(value)]

if __name__ == "__main__":
    test_page.TESTS = TESTS  # the page's own runner, over these tests
    sys.exit(test_page.main())
