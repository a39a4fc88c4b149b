#!/usr/bin/env bash
# The whole program in a real window on a virtual X display, driven like a user: it
# renders the sample sequence ./run.sh solves and starts kalvex on it. On the page
# "3. Mask Edit" it draws a polygon mask over the left wall with the mouse; then it opens
# "4. Tracking" and clicks Track, waits for the "Tracking result" box and checks its text.
# F1 then opens the manual in the program's own help window (there is no desktop browser),
# which must show the manual's headings and close again, the main window staying.
# On "6. Export" it saves the camera path as text and COLLADA and the 2D tracks as ft2d
# through the save dialogs, and checks the files: a camera for every frame, COLLADA read by
# assimp with the same cameras and points as the text, no track point under the mask while
# the same area of the other wall has many; a save to /proc must end in "Export failed".
# On "5. Test Scene" it shows the scene view, goes back to the image view, selects the
# floor's 3D points with a rectangle and adds a box from them, which must show over the
# frame. Back on "4. Tracking" it clicks a tracked feature in the image view, drags the
# splitter handle above the time bar up until the bar leaves its compact strip, and checks
# that the bar is higher, its height kept in the settings, and that it draws the selected
# track's curves. Ctrl+L then opens the load dialog, where a text file typed into the Path
# field must be refused in the preview with OK disabled; after Escape the frames, the
# Status tab's number of images and the title must be as before. Save Project As writes
# mask.kpz, which the title must then name. It closes the window (answering a save question
# with No) and checks that the program ended with code 0; kalvex started on mask.kpz must
# open it as a project: titled "mask.kpz - …", its 30 frames shown; Refine then marks it
# unsaved ("mask.kpz* - …") and closing must ask to save it. The same project with its frame
# folder renamed is opened (OK on "Unable to load images!", Cancel in the file dialog): Track
# must be refused with the missing frame named and "Find Frames...", leaving the title and
# the solve as they were and a project saved then as large as the opened one; "Find
# Frames..." pointed at the frames must let the run solve all 30 frames, and closing ask.
# Before that, -h on a display must show the usage window, which OK closes with code 0;
# after it, Track on the sample with one frame of another size must be refused with a box.
# On a longer sequence a run is stopped with Stop: the result box must say "stopped", and
# the text export after it must ask which frames to write (the frames without a solved
# camera named) and then hold only the solved frames, or refuse when nothing was solved.
# The solved frames A-B are then exported as COLLADA too, and all frames as text and
# COLLADA: the range's keys must sit where the export of all frames keys those frames (the
# text's frame numbers and rows, COLLADA's times t = frame / fps and positions), and the
# frames the question names as placeholders or an earlier reconstruction's must hold just
# that in the file of all frames. A new run is then started and the window closed while it
# still goes; the program must end with code 0. Last, the sample with frame 15 cut short is
# tracked after "Track anyway?": frame 15 is left out, every other frame solved (the result
# box and the export of all frames say so); and the sample with frame 7 of another size is
# named by "Track anyway?" with its size. A shot cut in two (the sample's first 25 frames,
# then 15 of a pan rendered apart) is tracked: the box names the split and the rotation-only
# solve of the pan's frames; saved as split.kpz and refined, then opened from the command line and
# refined again, the box must say the same, word for word and figure for figure. A pan whose
# camera travels one unit sideways is tracked: the box gives a quality figure for all 40 frames
# and no word of rotation-only or of one position; tracked again and stopped in its search over
# the whole shot, the run must end within moments, showing "Stopping..." meanwhile, and the
# box say "stopped".
# Then the window in German (settings of its own, UI_Language 2) on the sample numbered from
# 1 with its last file cut short: the question before the run (one frame, in the singular),
# the result box (the question's reason for that frame, frames counted as on the time bar,
# frame 0's file named), a text export into a folder locked against every change (chattr +i
# as root; /proc otherwise) and one of every frame (which must hold the files' numbers 1-29),
# undistorted images into the locked folder, the load dialog's refusal at the browse and at
# OK (frames removed meanwhile); a longer shot numbered from 1, stopped, whose export asks
# about the unsolved frames; and kalvex on a project cut in half. Every box must name the
# file and why, with no English left.
#
# Controls are found by their visible texts through the accessibility bus (AT-SPI) and
# clicked with the mouse or the keyboard (xdotool), as a user would. Screenshots are checked
# for not being blank (the number of distinct colours) and for the views differing.
#
# Usage: scripts/gui_smoke.sh [build folder with app/kalvex and testing/kx_render_sequence]
# (default build/release). Writes build/gui-smoke/: the frames, kalvex's output, the
# driver's log, the exports (exports/) and the screenshots 0-mask.png (the mask drawn),
# 1-image-view.png (after tracking, with the features), 2-result-box.png, 3-scene-view.png
# (camera path and point cloud), 4-test-scene-box.png (the box over the frame),
# 5-stopped-box.png and 5-stopped-view.png (after Stop), 6-export-question.png,
# 6-export-all-question.png (the question before the export of all frames),
# 9-damaged-asked.png, 9-damaged-result.png and 9-damaged-exported.png (the sample with a
# frame cut short),
# 7-help.png (the help window), 8-timebar-compact.png, 8-track-selected.png (a track
# selected, the time bar still a strip) and 8-timebar-curves.png (the time bar enlarged,
# with the track's x and y curves), 10-sequence-page.png and 10-load-refused.png (the load
# dialog refusing readme.txt), 10-load-cancelled.png (the window after it) and
# 10-project-reopened.png (mask.kpz opened from the command line), 11-refined.png and
# 11-refined-close.png (after Refine, and the question on closing), 12-missing-refused.png,
# 12-missing-found.png and 12-missing-close.png (the project without its frames), in German
# 11-de-track-anyway.png, 11-de-result.png, 11-de-tracking-page.png and
# 11-de-export-page.png (the window), 11-de-export-failed.png, 11-de-undistorted-failed.png,
# 11-de-stopped.png, 11-de-export-question.png, 11-de-load-refused.png,
# 11-de-load-refused-at-ok.png and 11-de-open-failed.png; 13-split-refined.png and
# 13-split-reopened-refined.png (the split shot refined before its save and after a reopen),
# 14-travelling-pan.png (a pan whose camera travels, solved in free motion),
# 15-travelling-stopped.png (the same pan stopped in its search over the whole shot),
# with the questions on closing; on a failure failed-<step>.png,
# the whole screen.
# Exit 0 when every check passed; otherwise the failed check, or exactly what is missing,
# is printed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=build/gui-smoke
python=/usr/bin/python3  # the system's Python: the AT-SPI bindings are Debian packages

if [ "${2:-}" != "--inside" ]; then
  missing=()
  for tool in xvfb-run Xvfb xdotool import identify compare dbus-run-session "$python"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  "$python" -c "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi" \
    2>/dev/null || missing+=("the AT-SPI Python bindings (gir1.2-atspi-2.0, python3-gi)")
  [ -x "$build/app/kalvex" ] || missing+=("$build/app/kalvex")
  [ -x "$build/testing/kx_render_sequence" ] || missing+=("$build/testing/kx_render_sequence")
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'gui smoke: missing: %s\n' "${missing[@]}"
    exit 1
  fi
  chattr -i "$out/locked" 2>/dev/null
  rm -rf "$out"
  mkdir -p "$out"
  source scripts/sample.sh
  "$build/testing/kx_render_sequence" --out="$out/frames" "${kalvex_sample[@]}" --frames=30 \
    >"$out/render.log" 2>&1 ||
    { echo "gui smoke: the sample sequence could not be rendered:"; cat "$out/render.log"; exit 1; }
  # One frame of another size: Track names it as a damaged frame before tracking.
  cp -r "$out/frames" "$out/odd"
  convert "$out/frames/img0007.png" -resize 320x180! "$out/odd/img0007.png" ||
    { echo "gui smoke: the odd-sized frame could not be made"; exit 1; }
  # One frame cut short: tracked when the user agrees, solved after it only.
  cp -r "$out/frames" "$out/damaged"
  head -c 60000 "$out/frames/img0015.png" >"$out/damaged/img0015.png"
  # For the German run: the sample numbered from 1 with its last file cut short; two empty
  # frames; two frames that go before OK; a folder locked against every change (root), or
  # /proc, where nothing can be made either.
  mkdir -p "$out/de" "$out/long-de" "$out/empties" "$out/vanish"
  for k in $(seq 0 29); do
    cp "$out/frames/img$(printf %04d "$k").png" "$out/de/img$(printf %04d $((k + 1))).png"
  done
  head -c 60000 "$out/frames/img0029.png" >"$out/de/img0030.png"
  : >"$out/empties/img0001.png"
  : >"$out/empties/img0002.png"
  cp "$out/frames/img0000.png" "$out/vanish/img0001.png"
  cp "$out/frames/img0001.png" "$out/vanish/img0002.png"
  mkdir -p "$out/locked"
  chattr +i "$out/locked" 2>/dev/null || { rmdir "$out/locked"; ln -s /proc "$out/locked"; }
  # A shot cut in two: frames 0-24 of the sample, 25-39 of a pan rendered apart.
  "$build/testing/kx_render_sequence" --out="$out/split-pan" --shot=pan --seed=7 --frames=40 \
    --width=640 --height=360 >>"$out/render.log" 2>&1 &&
    "$build/testing/kx_render_sequence" --out="$out/split-free" --shot=free --frames=25 \
      --width=640 --height=360 --focal=500 >>"$out/render.log" 2>&1 ||
    { echo "gui smoke: the split shot could not be rendered:"; cat "$out/render.log"; exit 1; }
  # A pan whose centre travels one unit sideways over the shot, in the sample's room.
  "$build/testing/kx_render_sequence" --out="$out/travelling" --shot=pan --travel=1 \
    --frames=40 --width=640 --height=360 --focal=1000 >>"$out/render.log" 2>&1 ||
    { echo "gui smoke: the travelling pan could not be rendered:"; cat "$out/render.log"; exit 1; }
  mkdir -p "$out/split"
  for k in $(seq 0 39); do
    from=split-pan
    [ "$k" -lt 25 ] && from=split-free
    cp "$out/$from/img$(printf %04d "$k").png" "$out/split/"
  done
  # Long enough that the window can be closed while its run still goes.
  "$build/testing/kx_render_sequence" --out="$out/long" --shot=free --frames=200 \
    --width=640 --height=360 --focal=500 >>"$out/render.log" 2>&1 ||
    { echo "gui smoke: the long sequence could not be rendered:"; cat "$out/render.log"; exit 1; }
  # The long shot numbered from 1, for the German run.
  for k in $(seq 0 199); do
    ln -s "../long/img$(printf %04d "$k").png" "$out/long-de/img$(printf %04d $((k + 1))).png"
  done
  # A display of its own (the first free number) and a session bus for the accessibility
  # bus, both gone when the run ends.
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- "$0" "$build" --inside
fi

# ---- inside the virtual display
kalvex=$build/app/kalvex
mkdir -p "$out/config/TORBANE GmbH" "$out/run"
chmod 700 "$out/run"
# No update check over the network from a test.
printf '[UpdateSettings]\nAutomaticallyCheckForUpdates=false\n' >"$out/config/TORBANE GmbH/Kalvex.ini"
export XDG_CONFIG_HOME="$PWD/$out/config" XDG_RUNTIME_DIR="$PWD/$out/run"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset NFY_LEVEL

# drive <step> <kalvex pid>: the accessibility driver below.
drive() {
  "$python" - "$@" "$out" <<'PY'
import ctypes, math, os, re, subprocess, sys, time
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

step, pid, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
started = time.time()

def log(text):
    print(f'gui smoke [{time.time() - started:6.1f} s] {text}', flush=True)

def fail(text):
    log('FAILED: ' + text)
    # The whole screen as it was, for whoever reads the failure.
    subprocess.run(['import', '-window', 'root', os.path.join(out, f'failed-{step}.png')])
    sys.exit(1)

def alive():
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False

def app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except Exception:
            pass
    return None

def nodes(root):
    """Every showing node under root, depth first."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            if node is not root and not node.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            yield node
            stack.extend(node.get_child_at_index(i) for i in reversed(range(node.get_child_count())))
        except Exception:  # a node that went away while we looked
            continue

def find(test, what, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not alive():
            fail(f'kalvex ended while waiting for {what}')
        root = app()
        if root is not None:
            for node in nodes(root):
                try:
                    if test(node):
                        return node
                except Exception:
                    pass
        time.sleep(0.5)
    fail(f'no {what} within {timeout} s')

def named(name, roles=None):
    def test(node):
        return node.get_name() == name and (roles is None or node.get_role_name() in roles)
    return test

def enabled(node):
    return node.get_state_set().contains(Atspi.StateType.ENABLED)

def click(node, what):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    log(f'click {what} at {x},{y}')
    # Not --sync: it waits forever when the pointer is already there.
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'sleep', '0.2', 'click', '1'],
                   check=True)

def window_ids(title_pattern):
    """The program's shown X windows whose title matches the regular expression, oldest
    first. --all: by default xdotool takes any one condition, and every window of the
    program matches --pid."""
    found = subprocess.run(['xdotool', 'search', '--all', '--onlyvisible', '--pid', str(pid),
                            '--name', title_pattern], capture_output=True, text=True)
    return found.stdout.split()

def window_id(title_pattern, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = window_ids(title_pattern)
        if ids:
            return ids[-1]
        time.sleep(0.5)
    fail(f'no window named like "{title_pattern}"')

def screenshot(window, name):
    path = os.path.join(out, name)
    subprocess.run(['import', '-window', window, path], check=True)
    colours = int(subprocess.run(['identify', '-format', '%k', path], capture_output=True,
                                 text=True, check=True).stdout)
    size = subprocess.run(['identify', '-format', '%wx%h', path], capture_output=True,
                          text=True, check=True).stdout
    log(f'{name}: {size}, {colours} colours')
    if colours < 64:
        fail(f'{name} is blank ({colours} colours)')
    return path

def close_window(window):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                    ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                    ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5),
                    ('pad', ctypes.c_long * 12)]  # an XEvent is 24 longs

    display = x11.XOpenDisplay(None)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window)
    event.message_type = x11.XInternAtom(display, b'WM_PROTOCOLS', 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)

def close_like_a_user(window):
    """Closes the window. The tracked project is unsaved, so the program may ask; No
    discards it."""
    close_window(window)
    deadline = time.time() + 30
    while alive() and time.time() < deadline:
        root = app()
        question = None
        if root is not None:
            question = next((n for n in nodes(root) if 'save your project' in n.get_name() or
                             'Ihr Projekt speichern' in n.get_name()), None)
        if question is not None:
            log('asked: ' + question.get_name())
            no = 'Nein' if 'speichern' in question.get_name() else 'No'
            click(find(named(no, ['push button']), f'"{no}" button', 10), f'"{no}"')
            return
        time.sleep(0.5)
    if alive():
        fail('the window does not close')
    log('closed without a question to save the project')

def close_expecting_question(window, shot):
    """Closes the window, which has unsaved changes: the question to save must come; No
    discards them."""
    close_window(window)
    question = find(lambda n: 'save your project' in n.get_name(),
                    'the question to save the project on closing', 30)
    log('asked: ' + question.get_name())
    screenshot(window_id('.', 10), shot)
    click(find(named('No', ['push button']), '"No" button', 10), '"No"')

def start_tracking(track_name='Track'):
    """Opens the tracking page and clicks Track (track_name in the interface's language); the
    page header."""
    header = page('4. Tracking', 30)
    click(header, 'page "4. Tracking"')
    track = reveal(lambda n: n.get_name() == track_name and n.get_role_name() == 'push button',
                   f'"{track_name}" button', header)
    if not enabled(track):
        fail(f'missing: the "{track_name}" button is shown but disabled on the opened page '
             '"4. Tracking" (the page\'s controls stay disabled when the window enables the '
             'project pages)')
    click(track, f'"{track_name}"')
    return header

def stop_some_way_in(stop_name, result_prefix):
    """Presses Stop (stop_name) once the run is some way in, far from its end: 30 % by the
    progress bar."""
    stop = find(lambda n: n.get_name() == stop_name and n.get_role_name() == 'push button',
                f'"{stop_name}" button of a running run', 30)
    bar = find(lambda n: n.get_role_name() == 'progress bar', 'the tracking progress bar', 10)
    deadline = time.time() + 120
    while Atspi.Value.get_current_value(bar) < 30:
        if time.time() > deadline:
            fail('the run made no progress to stop it at')
        if any(n.get_name().startswith(result_prefix) for n in nodes(app())):
            fail('the run ended before it could be stopped')
        time.sleep(0.1)
    log(f'progress {Atspi.Value.get_current_value(bar):.0f} %')
    click(stop, f'"{stop_name}"')

if step == 'usage':
    find(named('Command line output'), 'usage window', 60)
    text = find(lambda n: n.get_role_name() == 'text', 'usage text', 10)
    content = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    if 'usage:' not in content:
        fail('the usage window does not show the usage: ' + content[:200])
    click(find(named('OK', ['push button']), 'OK button', 10), 'OK')
    sys.exit(0)

# ---- steps 'track' and 'stop': the main window with a sequence
# The title names the project before the program: "Untitled - Kalvex 1.x" for frames not
# yet saved as a project.
main = find(lambda n: n.get_role_name() == 'frame' and
            re.search(r'(^| - )Kalvex 1\.', n.get_name()) is not None,
            'main window "… - Kalvex 1.…"', 120)
log(f'main window "{main.get_name()}"')
if step not in ('project', 'missing', 'split-reopened', 'german', 'german-stop', 'german-open') and \
        not main.get_name().startswith('Untitled - Kalvex 1.'):
    fail(f'the window on a sequence not yet saved is titled "{main.get_name()}", not '
         '"Untitled - Kalvex 1.…"')
window = window_id(r'(^| - )Kalvex 1\.')
if step == 'track':
    screenshot(window, '0-start.png')

def page(name, timeout):
    """The tool-box page header, once it is enabled; says what is missing otherwise."""
    header = find(named(name), f'page "{name}"', 30)
    deadline = time.time() + timeout
    while not enabled(header):
        if time.time() > deadline:
            fail(f'missing: the page "{name}" stays disabled {timeout} s after start-up with '
                 'a sequence on the command line (the window does not enable the project '
                 'pages when the sequence is set)')
        time.sleep(0.5)
    return header

def reveal(test, what, near):
    """Scrolls the page under the header `near` down, with the arrow of its scroll bar, until
    a node that passes test is inside the page's visible part: a page taller than its room
    shows only its top, and a control below that is "showing" but cannot be clicked."""
    header = near.get_extents(Atspi.CoordType.SCREEN)
    for attempt in range(60):
        root = app()
        shown = next((n for n in nodes(root) if test(n)), None)
        bars = []
        for n in nodes(root):
            if n.get_role_name() != 'scroll bar':
                continue
            box = n.get_extents(Atspi.CoordType.SCREEN)
            if box.height > box.width and header.x <= box.x <= header.x + header.width and \
                    box.y > header.y:
                bars.append(box)
        bar = min(bars, key=lambda b: b.y) if bars else None
        if shown is not None:
            box = shown.get_extents(Atspi.CoordType.SCREEN)
            if bar is None or bar.y <= box.y and box.y + box.height <= bar.y + bar.height:
                return shown
        if bar is None:
            break
        subprocess.run(['xdotool', 'mousemove', str(bar.x + bar.width // 2),
                        str(bar.y + bar.height - 4), 'sleep', '0.2', 'click', '--repeat', '3',
                        '1'], check=True)
        time.sleep(0.3)
    shown = sorted({f'{n.get_role_name()} "{n.get_name()}"' for n in nodes(app())
                    if 'button' in n.get_role_name()})
    fail(f'no {what} on the page, also after scrolling it; buttons shown: ' + ', '.join(shown))

def viewer_area(path, right):
    """The viewer's part of a window screenshot: left of the tool box, above the playback
    bar (the lowest eighth)."""
    size = subprocess.run(['identify', '-format', '%w %h', path], capture_output=True,
                          text=True, check=True).stdout.split()
    crop = path[:-4] + '-viewer.png'
    subprocess.run(['convert', path, '-crop', f'{right}x{int(size[1]) * 7 // 8}+0+0', '+repage',
                    crop], check=True)
    colours = int(subprocess.run(['identify', '-format', '%k', crop], capture_output=True,
                                 text=True, check=True).stdout)
    return crop, colours

def differing(a, b):
    result = subprocess.run(['compare', '-metric', 'AE', a, b, 'null:'], capture_output=True,
                            text=True)
    return float((result.stderr.split() or ['0'])[0])

def titled(prefix, what):
    """Waits for the main window's title to start with prefix."""
    deadline = time.time() + 10
    while not main.get_name().startswith(prefix):
        if time.time() > deadline:
            fail(f'{what}: the window is titled "{main.get_name()}", not "{prefix}…"')
        time.sleep(0.3)
    log(f'{what}: titled "{main.get_name()}"')

def status_images():
    """The Status tab's "Number of Images"."""
    field = find(lambda n: n.get_role_name() == 'spin button' and
                 n.get_description() == 'Total number of images in current sequence',
                 'the Status tab\'s "Number of Images"', 10)
    return round(Atspi.Value.get_current_value(field))

def viewer_right_edge():
    """The viewer's right edge in window pixels: the tool box's left."""
    return find(named('3. Mask Edit'), 'page "3. Mask Edit"', 10).get_extents(
        Atspi.CoordType.SCREEN).x - main.get_extents(Atspi.CoordType.SCREEN).x - 4

def fill_save_dialog(title, path):
    window_id('^' + re.escape(title) + '$', 20)
    log(f'save dialog "{title}"')
    # The name field has the focus. Its text is set through the accessibility bus: typed
    # keys race with the completion popup, which opens on the way ("/pro" for "/proc").
    def name_field(node):
        states = node.get_state_set()
        return node.get_role_name() == 'text' and states.contains(Atspi.StateType.FOCUSED) \
            and states.contains(Atspi.StateType.EDITABLE)
    field = find(name_field, f'file name field of "{title}"', 10)
    Atspi.EditableText.set_text_contents(field, path)
    typed = Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field))
    if typed != path:
        fail(f'the file name field of "{title}" holds "{typed}", not "{path}"')
    time.sleep(0.5)
    subprocess.run(['xdotool', 'key', 'Return'], check=True)

def wait_for_file(title, path):
    deadline = time.time() + 20
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.time() > deadline:
            fail(f'"{title}" wrote no {path}')
        time.sleep(0.5)
    time.sleep(0.5)  # written in one go; let the writer finish
    log(f'wrote {path} ({os.path.getsize(path)} bytes)')

def close_result_box(prefix):
    click(find(lambda n: n.get_name() == 'OK' and n.get_role_name() == 'push button',
               'OK button', 10), 'OK of the result box')
    deadline = time.time() + 10
    while any(n.get_name().startswith(prefix) for n in nodes(app())):
        if time.time() > deadline:
            fail('the result box stays open')
        time.sleep(0.5)

if step == 'project':
    # The project saved by the step 'track', given on the command line: opened as a
    # project, its frames shown and its name in the title.
    titled('mask.kpz - Kalvex 1.', 'the project given on the command line')
    images = status_images()
    if images != 30:
        fail(f'the opened project has {images} images in the Status tab, not 30')
    deadline = time.time() + 20
    while True:
        time.sleep(1)
        viewer, _ = viewer_area(screenshot(window, '10-project-reopened.png'),
                                viewer_right_edge())
        # The middle of the viewer: the frame, or one grey where there is none.
        colours = int(subprocess.run(['convert', viewer, '-gravity', 'center', '-crop',
                                      '30%x30%+0+0', '+repage', '-format', '%k', 'info:'],
                                     capture_output=True, text=True, check=True).stdout)
        if colours >= 64:
            break
        if time.time() > deadline:
            fail(f'the viewer shows no frame of the opened project ({colours} colours)')
    log(f'the frames of the project show ({colours} colours mid-viewer), {images} images')
    # Refine is a step of the project: the title marks it unsaved and closing asks.
    header = page('4. Tracking', 10)
    click(header, 'page "4. Tracking"')
    click(reveal(lambda n: n.get_name() == 'Refine' and n.get_role_name() == 'push button',
                 '"Refine" button', header), '"Refine"')
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box after Refine', 300)
    log('refined: ' + ' '.join(result.get_name().split()))
    close_result_box('Tracking result:')
    titled('mask.kpz* - Kalvex 1.', 'after Refine')
    screenshot(window, '11-refined.png')
    close_expecting_question(window, '11-refined-close.png')
    sys.exit(0)

if step == 'missing':
    # A tracked project whose frame folder was renamed: opened with OK on "Unable to load
    # images!" and Cancel in the file dialog, it keeps its solve. Track is refused with the
    # reason and "Find Frames...", and nothing of the project changes; Find Frames then
    # points it at the frames, and the run solves every frame.
    told = find(lambda n: 'Unable to load images' in n.get_name(), '"Unable to load images!"',
                60)
    log('told: ' + ' '.join(told.get_name().split()))
    click(find(named('OK', ['push button']), 'OK of "Unable to load images!"', 10), 'OK')
    window_id('^Select Input Files$', 20)
    subprocess.run(['xdotool', 'key', 'Escape'], check=True)
    titled('missing.kpz - Kalvex 1.', 'opened without its frames')
    points = find(lambda n: n.get_role_name() == 'spin button' and
                  n.get_description() == 'number of 3D points in current frame',
                  'the Status tab\'s "Number of 3D Points"', 10)
    solved_points = round(Atspi.Value.get_current_value(points))
    if solved_points < 50 or not enabled(points):
        fail(f'the project opened without its frames shows {solved_points} 3D points')
    header = start_tracking()
    refused = find(lambda n: 'No frame of the sequence can be read' in n.get_name(),
                   'the box refusing to track without frames', 60)
    text = ' '.join(refused.get_name().split())
    log('told: ' + text[:300])
    screenshot(window_id('.', 10), '12-missing-refused.png')
    if 'Find Frames...' not in text or 'img0000.png' not in text:
        fail('the refusal does not name the missing frame or the way to find the frames: ' + text)
    click(find(named('OK', ['push button']), 'OK of the refusal', 10), 'OK')
    time.sleep(1)
    if any(n.get_name() == 'Stop' and n.get_role_name() == 'push button' for n in nodes(app())):
        fail('a run started on a project without frames')
    titled('missing.kpz - Kalvex 1.', 'after the refused Track')
    if round(Atspi.Value.get_current_value(points)) != solved_points or not enabled(points):
        fail('the refused Track changed the solve: '
             f'{Atspi.Value.get_current_value(points):.0f} 3D points')
    saved = os.path.abspath(os.path.join(out, 'missing-saved.kpz'))
    click(find(lambda n: n.get_description() == 'Save Project As' and enabled(n),
               'the enabled "Save Project As" button', 10), '"Save Project As"')
    fill_save_dialog('Save As...', saved)
    wait_for_file('Save As...', saved)
    before = os.path.getsize(os.path.join(out, 'missing.kpz'))
    log(f'saved after the refused Track: {os.path.getsize(saved)} bytes (opened: {before})')
    if abs(os.path.getsize(saved) - before) > before // 100:
        fail(f'the project saved after the refused Track has {os.path.getsize(saved)} bytes, '
             f'the opened one {before}')

    start_tracking()
    find(lambda n: 'No frame of the sequence can be read' in n.get_name(),
         'the refusal again', 60)
    click(find(named('Find Frames...', ['push button']), '"Find Frames..."', 10),
          '"Find Frames..."')
    fill_save_dialog('Select Input Files', os.path.abspath(os.path.join(out, 'frames',
                                                                         'img0003.png')))
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box after Find Frames', 300)
    text = ' '.join(result.get_name().split())
    log('result: ' + text)
    if 'solved 30 of 30 frames' not in text:
        fail('the frames found again are not all solved: ' + text)
    close_result_box('Tracking result:')
    titled('missing-saved.kpz* - Kalvex 1.', 'after Find Frames and Track')
    screenshot(window, '12-missing-found.png')
    close_expecting_question(window, '12-missing-close.png')
    sys.exit(0)

if step == 'split' or step == 'split-reopened':
    # A shot cut in two, its second part a pan rendered apart: the run solves the pan's
    # frames rotation-only, the rest stay an earlier reconstruction's. Saved, then refined
    # ('split'); the saved project opened and refined ('split-reopened'): the same box.
    if step == 'split':
        start_tracking()
        result = find(lambda n: n.get_name().startswith('Tracking result:'),
                      '"Tracking result" box of the split shot', 300)
        text = ' '.join(result.get_name().split())
        log('result: ' + text)
        for words in ('the result is split', 'are rotation-only: no two of them',
                      'the exports hold the pure-rotation (tripod) solve for them'):
            if words not in text:
                fail(f'the result of the split shot does not say "{words}": ' + text)
        close_result_box('Tracking result:')
        project = os.path.abspath(os.path.join(out, 'split.kpz'))
        click(find(lambda n: n.get_description() == 'Save Project As' and enabled(n),
                   'the enabled "Save Project As" button', 10), '"Save Project As"')
        fill_save_dialog('Save As...', project)
        wait_for_file('Save As...', project)
        titled('split.kpz - Kalvex 1.', 'after Save As')
    else:
        titled('split.kpz - Kalvex 1.', 'the split project given on the command line')
    header = page('4. Tracking', 10)
    click(header, 'page "4. Tracking"')
    click(reveal(lambda n: n.get_name() == 'Refine' and n.get_role_name() == 'push button',
                 '"Refine" button', header), '"Refine"')
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box after Refine', 300)
    text = ' '.join(result.get_name().split())
    log('refined: ' + text)
    before = os.path.join(out, 'split-refined.txt')
    if step == 'split':
        with open(before, 'w') as f:
            f.write(text)
        shot = '13-split-refined.png'
    else:
        with open(before) as f:
            expected = f.read()
        if text != expected:
            fail('Refine on the reopened split project says\n  ' + text +
                 '\nwhere Refine before the save said\n  ' + expected)
        shot = '13-split-reopened-refined.png'
    screenshot(window_id('.', 10), shot)
    close_result_box('Tracking result:')
    close_expecting_question(window, shot.replace('.png', '-close.png'))
    sys.exit(0)

if step == 'travelling':
    # A pan whose camera moves: no turn explains its tracks, and the search over the whole
    # shot finds its free-motion path; the box gives it a quality figure, never one position.
    start_tracking()
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box of the travelling pan', 300)
    text = ' '.join(result.get_name().split())
    log('result: ' + text)
    if 'finished with quality' not in text or 'solved 40 of 40 frames' not in text:
        fail('the travelling pan is not solved whole with a quality figure: ' + text)
    for words in ('rotation-only', 'no camera path', 'one position'):
        if words in text:
            fail(f'the travelling pan\'s result says "{words}": ' + text)
    screenshot(window_id('.', 10), '14-travelling-pan.png')
    close_result_box('Tracking result:')
    close_expecting_question(window, '14-travelling-pan-close.png')
    sys.exit(0)

if step == 'travelling-stop':
    # Stop in the search over the whole shot (its frames are tracked in a few seconds, the
    # search takes the rest of the run): the run ends at once, the window shows it ending
    # until then (Stop greyed as "Stopping..."), and the box says "stopped", never "finished".
    start_tracking()
    find(lambda n: n.get_name() == 'Stop' and n.get_role_name() == 'push button',
         '"Stop" button of the running run', 30)
    # The window follows the frame being tracked: once the time bar's frame box reaches the
    # last frame, the frames are tracked and the search over the whole shot follows.
    frame_box = find(lambda n: n.get_role_name() == 'spin button' and
                     n.get_description() == 'Current frame', 'the time bar\'s frame box', 10)
    deadline = time.time() + 120
    while Atspi.Value.get_current_value(frame_box) < 39:
        if time.time() > deadline:
            fail('the run did not reach the last frame')
        time.sleep(0.05)
    time.sleep(0.5)
    if any(n.get_name().startswith('Tracking result:') for n in nodes(app())):
        fail('the travelling pan ended before it could be stopped in its search')
    stop = find(lambda n: n.get_name() == 'Stop' and n.get_role_name() == 'push button',
                '"Stop" button of the run in its search', 10)
    click(stop, '"Stop" in the search')
    stopped_at = time.time()
    ending = [n for n in nodes(app()) if n.get_name() == 'Stopping...']
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box after Stop in the search', 60)
    latency = time.time() - stopped_at
    text = ' '.join(result.get_name().split())
    log(f'result {latency:.1f} s after Stop: ' + text)
    screenshot(window_id('.', 10), '15-travelling-stopped.png')
    if not ending and latency > 1.0:
        fail('after Stop the window did not show the run ending ("Stopping...")')
    if not re.match(r'Tracking result:\s*stopped', text) or 'finished' in text:
        fail('the run stopped in its search is not said to be stopped: ' + text)
    if 'no free-motion solve' in text:
        fail('the run stopped in its search claims a search it did not finish: ' + text)
    if latency > 5.0:
        fail(f'the run stopped in its search ended {latency:.1f} s after Stop')
    close_result_box('Tracking result:')
    close_expecting_question(window, '15-travelling-stopped-close.png')
    sys.exit(0)

if step == 'odd':
    # One frame of another size among frames of the shot's is a damaged frame of the shot:
    # named with its size in the question before tracking, like a frame that cannot be read.
    start_tracking()
    asked = find(lambda n: 'Track anyway?' in n.get_name(), '"Track anyway?" question', 60)
    asked_text = ' '.join(asked.get_name().split())
    log('asked: ' + asked_text[:200])
    if 'img0007.png' not in asked_text or \
            "is 320 x 180, not the sequence's 640 x 360" not in asked_text:
        fail('the question does not name frame 7 and its size: ' + asked_text)
    click(find(named('No', ['push button']), '"No" of the question', 10), '"No"')
    time.sleep(1)
    if any(n.get_name() == 'Stop' and n.get_role_name() == 'push button' for n in nodes(app())):
        fail('a run started although the user said No')
    close_like_a_user(window)
    sys.exit(0)

def choose(tip, letter, near, what):
    """Opens the combo box with tool tip `tip` on the page under `near` and picks the item
    whose text starts with `letter` (the only one), as a user would with the keyboard."""
    combo = reveal(lambda n: n.get_role_name() == 'combo box' and n.get_description() == tip,
                   f'combo box "{tip}"', near)
    click(combo, f'combo box "{tip}"')
    time.sleep(0.5)
    subprocess.run(['xdotool', 'type', letter], check=True)
    subprocess.run(['xdotool', 'key', 'Return'], check=True)
    time.sleep(0.5)
    log(f'chose {what}')

def answer_save_dialog(near, title, path):
    """Clicks the page's Save and answers the save dialog titled `title` with `path`."""
    click_save(near)
    fill_save_dialog(title, path)

def click_save(near):
    save = reveal(lambda n: n.get_name() == 'Save' and n.get_role_name() == 'push button',
                  '"Save" button', near)
    click(save, '"Save"')

def save_as(near, title, path):
    """Saves through the page's Save and waits for the file."""
    answer_save_dialog(near, title, path)
    wait_for_file(title, path)

def frame_numbers(text):
    """The numbers of "0-10, 12" as a set."""
    numbers = set()
    for part in text.split(','):
        first, _, last = part.strip().partition('-')
        numbers.update(range(int(first), int(last or first) + 1))
    return numbers

def export_frames(near, letter, fmt, title, path, button, shot=None):
    """Saves the camera path in the format chosen by `letter` through the question that
    names the unsolved frames, answered with the button whose name starts with `button`."""
    choose('Choose export format', letter, near, fmt)
    click_save(near)
    told = find(lambda n: re.search(r'ha(s|ve) no solved camera', n.get_name()),
                'the export question', 20)
    told = ' '.join(told.get_name().split())  # read while the question is open
    if shot:
        screenshot(window_id('.', 10), shot)
    click(find(lambda n: n.get_role_name() == 'push button' and n.get_name().startswith(button),
               f'"{button}…" of the question', 10), f'"{button}…"')
    fill_save_dialog(title, path)
    wait_for_file(title, path)
    return told

def text_cameras(path):
    """frame number -> the camera's row of a text export."""
    with open(path) as f:
        lines = f.read().splitlines()
    return {int(line.split()[1]): lines[i + 1] for i, line in enumerate(lines)
            if line.startswith('#timeindex ')}

def collada_keys(path, name):
    """The key times and the values of the animation `name` of a COLLADA export."""
    with open(path) as f:
        doc = f.read()
    arrays = []
    for suffix in ('input', 'output'):
        m = re.search(f'id="{name}-{suffix}-array">([^<]*)<', doc)
        if not m:
            fail(f'{path} has no {name}-{suffix} keys')
        arrays.append([float(v) for v in m.group(1).split()])
    return arrays

def collada_frame_turn(path):
    """The turn of the COLLADA export's frame node (its rotate elements composed in document
    order), which the export chooses from the path it holds: two exports of one solve may
    place the camera in differently turned frames."""
    with open(path) as f:
        doc = f.read()
    m = re.search(r'<node id="CameraFrame"[^>]*>(.*?)<node', doc, re.S)
    if not m:
        fail(f'{path} has no CameraFrame node')
    turn = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
    for axis_angle in re.findall(r'<rotate>([^<]*)</rotate>', m.group(1)):
        x, y, z, angle = (float(v) for v in axis_angle.split())
        c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        r = [[c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s],
             [y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s],
             [z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)]]
        turn = [[sum(turn[i][k] * r[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return turn

def collada_centres(path):
    """The key times and the camera's centre at each key, in the document's world (above
    the frame node) of a COLLADA export."""
    times, xyz = collada_keys(path, 'Camera-translate')
    turn = collada_frame_turn(path)
    centres = []
    for k in range(len(times)):
        t = xyz[3 * k:3 * k + 3]
        centres += [sum(turn[i][j] * t[j] for j in range(3)) for i in range(3)]
    return times, centres

def check_range_export(near, exports, range_txt, solved):
    """The export of the solved frames A-B only keys each frame where the export of all
    frames keys it: the text export's frame numbers and rows, COLLADA's key times (t =
    frame / fps, the frames counted from the first of the sequence) and positions. The
    question's split (cameras of an earlier reconstruction, placeholders) is what the file
    of all frames holds."""
    all_txt = os.path.join(exports, 'all.txt')
    told = export_frames(near, 'T', '"Text File"', 'Save Text File', all_txt, 'Export All Frames',
                         '6-export-all-question.png')
    everything = text_cameras(all_txt)
    ranged = text_cameras(range_txt)
    for frame, row in ranged.items():
        if everything.get(frame) != row:
            fail(f'frame {frame}: the range export writes "{row}", the export of all frames '
                 f'"{everything.get(frame)}"')
    log(f'text: frames {min(ranged)}-{max(ranged)} keyed as in all.txt')
    # The placeholders the question names all stand where a new solve starts; no frame it
    # counts as an earlier reconstruction's does.
    placeholders = re.search(r'frames? ([0-9, -]+) holds? only the initial placeholder', told)
    earlier = re.search(r'frames? ([0-9, -]+) holds? (a camera|cameras) from an earlier', told)
    start_rows = {everything[f] for f in frame_numbers(placeholders.group(1))} if placeholders \
        else set()
    if len(start_rows) > 1:
        fail(f'the frames named placeholders hold {len(start_rows)} different cameras: {told}')
    if earlier and start_rows & {everything[f] for f in frame_numbers(earlier.group(1))}:
        fail(f'a frame named an earlier reconstruction\'s holds the placeholder: {told}')
    named = frame_numbers(placeholders.group(1)) if placeholders else set()
    if earlier:
        named |= frame_numbers(earlier.group(1))
    if named | solved != set(everything):
        fail(f'the question\'s split does not cover the frames of all.txt: {told}')
    log(f'split: {len(solved)} solved, {len(named)} unsolved, '
        f'{len(frame_numbers(placeholders.group(1))) if placeholders else 0} placeholders')

    all_dae = os.path.join(exports, 'all.dae')
    range_dae = os.path.join(exports, 'range.dae')
    export_frames(near, 'C', '"Collada"', 'Save Collada File', all_dae, 'Export All Frames')
    export_frames(near, 'C', '"Collada"', 'Save Collada File', range_dae, 'Export Frames ')
    all_times, all_xyz = collada_centres(all_dae)
    times, xyz = collada_centres(range_dae)
    order = sorted(everything)
    fps = 1.0 / (all_times[1] - all_times[0])
    wanted = [all_times[order.index(f)] for f in sorted(ranged)]
    if len(times) != len(wanted) or any(abs(a - b) > 1e-3 for a, b in zip(times, wanted)):
        fail(f'range.dae keys frames {min(ranged)}-{max(ranged)} at t = {times[:1]}..{times[-1:]} s,'
             f' the export of all frames at t = {wanted[0]:.3f}..{wanted[-1]:.3f} s '
             f'(frame / {fps:g} fps)')
    for k, f in enumerate(sorted(ranged)):
        p = order.index(f)
        if any(abs(a - b) > 1e-3 * (1 + abs(b)) for a, b in zip(xyz[3 * k:3 * k + 3],
                                                               all_xyz[3 * p:3 * p + 3])):
            fail(f'range.dae places frame {f} elsewhere than all.dae')
    log(f'COLLADA: frames {min(ranged)}-{max(ranged)} keyed at t = {times[0]:.3f}..{times[-1]:.3f} s'
        f' as in all.dae ({fps:g} fps)')

if step == 'damaged':
    # Track anyway past a frame cut short: it is left out, and every other frame is solved
    # across the gap. The export of all frames holds a solved camera for each of them and
    # nothing for the frame left out (as the batch's does): no frame is unsolved there, so
    # nothing is asked.
    start_tracking()
    asked = find(lambda n: 'Track anyway?' in n.get_name(), '"Track anyway?" question', 60)
    asked_text = ' '.join(asked.get_name().split())
    log('asked: ' + asked_text[:160])
    screenshot(window_id('.', 10), '9-damaged-asked.png')
    if 'left out' not in asked_text or 'img0015.png' not in asked_text:
        fail('the question does not say that frame 15 is left out: ' + asked_text)
    click(find(named('Yes', ['push button']), '"Yes" of the question', 10), '"Yes"')
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box', 300)
    result_text = ' '.join(result.get_name().split())
    log('result: ' + result_text)
    screenshot(window_id('.', 10), '9-damaged-result.png')
    if 'solved 29 of 30 frames' not in result_text or \
            'frame 15 is not part of the solved camera path' not in result_text or \
            'left out of the run' not in result_text:
        fail('the result does not solve every frame but 15, or does not name 15: ' + result_text)
    close_result_box('Tracking result:')
    time.sleep(1)
    exports = os.path.abspath(os.path.join(out, 'exports', 'damaged'))
    os.makedirs(exports, exist_ok=True)
    export_page = page('6. Export', 10)
    click(export_page, 'page "6. Export"')
    all_txt = os.path.join(exports, 'all.txt')
    choose('Choose export format', 'T', export_page, '"Text File"')
    save_as(export_page, 'Save Text File', all_txt)
    screenshot(window_id('.', 10), '9-damaged-exported.png')
    if any(re.search(r'ha(s|ve) no solved camera', n.get_name()) for n in nodes(app())):
        fail('the export asks about unsolved frames, though every frame it writes is solved')
    everything = text_cameras(all_txt)
    if sorted(everything) != [f for f in range(30) if f != 15]:
        fail(f'all.txt holds frames {sorted(everything)}, not 0-14, 16-29')
    rows = list(everything.values())
    if len(set(rows)) != len(rows):
        fail('all.txt: the solved frames do not each hold a camera of their own')
    log('all.txt: 29 solved cameras, none for frame 15')
    close_like_a_user(window)
    sys.exit(0)

if step == 'stop':
    # Stop during a run: the result box says "stopped" and what was solved; the camera
    # path export then asks (which frames have no camera) or refuses (no camera at all),
    # and what it writes holds no placeholder for an unsolved frame.
    start_tracking()
    stop_some_way_in('Stop', 'Tracking result:')
    result = find(lambda n: n.get_name().startswith('Tracking result:'),
                  '"Tracking result" box after Stop', 120)
    text = result.get_name()
    log('result: ' + ' '.join(text.split()))
    screenshot(window_id('.', 10), '5-stopped-box.png')
    if not re.match(r'Tracking result:\s*stopped', text) or 'finished' in text:
        fail('a stopped run is not said to be stopped: ' + ' '.join(text.split()))
    close_result_box('Tracking result:')
    time.sleep(1)
    screenshot(window, '5-stopped-view.png')

    exports = os.path.abspath(os.path.join(out, 'exports'))
    os.makedirs(exports, exist_ok=True)
    stopped_txt = os.path.join(exports, 'stopped.txt')
    export_page = page('6. Export', 10)
    click(export_page, 'page "6. Export"')
    choose('Choose export format', 'T', export_page, '"Text File"')
    click_save(export_page)
    told = find(lambda n: re.search(r'ha(s|ve) no solved camera', n.get_name()) or
                'no solved camera path to export' in n.get_name(),
                'the export\'s question or refusal', 20)
    told_text = ' '.join(told.get_name().split())
    log('told: ' + told_text)
    only = None
    screenshot(window_id('.', 10), '6-export-question.png')
    if 'no solved camera path to export' in told_text:
        close_result_box('There is no solved camera path')
        time.sleep(1)
        if os.path.exists(stopped_txt):
            fail('the refused export wrote ' + stopped_txt)
        log('refused: no camera path to export')
    else:
        unsolved = re.search(r'no solved camera: frames? ([0-9, -]+)\.', told_text)
        if not unsolved:
            fail('the question names no frames: ' + told_text)
        only = next((n for n in nodes(app()) if n.get_role_name() == 'push button' and
                     n.get_name().startswith('Export Frames ')), None)
        if only is None:
            # The solved frames are not one run (a hole inside them): nothing but all
            # frames could be written, so the user cancels, and nothing is.
            click(find(named('Cancel', ['push button']), '"Cancel" of the question', 10),
                  '"Cancel"')
            time.sleep(2)
            if os.path.exists(stopped_txt):
                fail('a cancelled export wrote ' + stopped_txt)
            log('cancelled: the solved frames are not one run')
    if 'no solved camera path to export' not in told_text and only is not None:
        solved = re.match(r'Export Frames ([0-9, -]+) Only', only.get_name())
        if not solved:
            fail('the question names no frames: ' + only.get_name())
        click(only, '"' + only.get_name() + '"')
        fill_save_dialog('Save Text File', stopped_txt)
        wait_for_file('Save Text File', stopped_txt)
        with open(stopped_txt) as f:
            written = [int(line.split()[1]) for line in f if line.startswith('#timeindex ')]
        wanted, missing = frame_numbers(solved.group(1)), frame_numbers(unsolved.group(1))
        log(f'stopped.txt: cameras of frames {min(written)}-{max(written)} ({len(written)}); '
            f'{len(missing)} frames named unsolved')
        if set(written) != wanted or set(written) & missing:
            fail(f'stopped.txt holds frames {sorted(set(written))}, not the solved {sorted(wanted)}')
        check_range_export(export_page, exports, stopped_txt, wanted)

    # Then on as before: a new run, and the window closed while it goes.
    start_tracking()
    find(lambda n: n.get_name() == 'Stop' and n.get_role_name() == 'push button',
         '"Stop" button of a running run', 30)
    time.sleep(1)
    if any(n.get_name().startswith('Tracking result:') for n in nodes(app())):
        fail('the run ended before the window could be closed during it')
    log('closing the window during the run')
    close_like_a_user(window)
    sys.exit(0)

def open_load_dialog(title):
    """Ctrl+L in the main window: the load dialog's X window and its accessibility node."""
    log(f'focus the main window and press Ctrl+L ({title})')
    subprocess.run(['xdotool', 'windowfocus', window, 'sleep', '0.3', 'key', '--clearmodifiers',
                    'ctrl+l'], check=True)
    load_window = window_id('^' + re.escape(title) + '$', 20)
    dialog = find(lambda n: n.get_role_name() in ('dialog', 'frame') and n.get_name() == title,
                  f'the load dialog "{title}" on the accessibility bus', 10)
    return load_window, dialog

def box_text(test, what, timeout=60):
    """The text of the message-box label that passes test, read while the box is open."""
    return ' '.join(find(lambda n: n.get_role_name() == 'label' and test(n.get_name()), what,
                         timeout).get_name().split())

def press(name, what):
    click(find(named(name, ['push button']), f'"{name}" ({what})', 10), f'"{name}"')

def english_left(text, what):
    """Fails on words of the English texts in a German box."""
    for word in ('frame', 'cannot', 'failed', 'could not', 'Operation not', 'No such', 'the '):
        if word in text:
            fail(f'{what} is not German ("{word}"): {text}')

if step == 'german':
    # The window in German (UI_Language 2) on a shot whose files start at 1 and whose last
    # file is cut short: the question before the run, the result, the failed exports into a
    # locked folder, the load dialog's refusals.
    locked = os.path.abspath(os.path.join(out, 'locked'))
    start_tracking('Verfolgen')
    asked = box_text(lambda t: 'Trotzdem tracken?' in t, '"Trotzdem tracken?" question')
    log('asked: ' + asked)
    screenshot(window_id('.', 10), '11-de-track-anyway.png')
    if not asked.startswith('Ein Bild der Sequenz kann nicht gelesen werden; es wird') or \
            'Bild 29 ' not in asked or 'img0030.png' not in asked or 'endet bei Zeile' not in asked:
        fail('the question does not name frame 29 (img0030.png) in German, in the singular: ' + asked)
    press('Ja', 'the question')
    result = box_text(lambda t: t.startswith('Tracking-Ergebnis:'), 'the result box', 300)
    log('result: ' + result)
    screenshot(window_id('.', 10), '11-de-result.png')
    english_left(result, 'the result box')
    for words in ('29 von 30 Bildern gelöst: 0-28', 'Bild 29 gehört nicht zum berechneten Kamerapfad',
                  'Bild 29 kann nicht gelesen werden („', 'img0030.png“ endet bei Zeile',
                  'und die Exporte enthalten keine Kamera dafür',
                  'Bild 0 ist die Datei „img0001.png“'):
        if words not in result:
            fail(f'the result box does not say "{words}": {result}')
    if 'dekodiert' in result or 'während des Laufs' in result:
        fail('the run names frame 29 with another reason than the question: ' + result)
    press('OK', 'the result box')
    time.sleep(1)
    screenshot(window, '11-de-tracking-page.png')

    # An export into the locked folder, then one of every frame: no frame it writes is
    # unsolved (the one left out is written by no export), so nothing is asked.
    export_page = page('6. Export', 10)
    click(export_page, 'page "6. Export"')
    time.sleep(1)
    screenshot(window, '11-de-export-page.png')
    choose('Exportformat wählen', 'T', export_page, '"Textdatei"')
    exports = os.path.abspath(os.path.join(out, 'exports'))
    os.makedirs(exports, exist_ok=True)
    save = reveal(named('Speichern', ['push button']), '"Speichern" button', export_page)
    click(save, '"Speichern"')
    fill_save_dialog('Textdatei speichern', os.path.join(locked, 'kamera.txt'))
    failed = box_text(lambda t: t.startswith('Export fehlgeschlagen'), 'the failed export', 20)
    log('told: ' + failed)
    screenshot(window_id('.', 10), '11-de-export-failed.png')
    english_left(failed, 'the failed export')
    if os.path.join(locked, 'kamera.txt') not in failed or 'Datei angelegt werden' not in failed:
        fail('the failed export does not say which file and why: ' + failed)
    press('OK', 'the failed export')
    de_txt = os.path.join(exports, 'de.txt')
    click(save, '"Speichern"')
    fill_save_dialog('Textdatei speichern', de_txt)
    wait_for_file('Textdatei speichern', de_txt)
    written = sorted(text_cameras(de_txt))
    if written != list(range(1, 30)):
        fail(f'the export of frames 0-28 holds the numbers {written[:3]}…{written[-3:]}, not their '
             'files\' 1-29')
    log('de.txt: frames 0-28 keyed by their files\' numbers 1-29')

    # Undistorted images into the locked folder.
    click(reveal(named('Entzerrte Bilder speichern', ['push button']),
                 '"Entzerrte Bilder speichern" button', export_page), '"Entzerrte Bilder speichern"')
    dialog_window = window_id('^Entzerrte Bilder exportieren$', 20)
    folder = find(lambda n: n.get_role_name() == 'text' and
                  n.get_description() == 'Ausgabeverzeichnis', 'the folder field', 10)
    Atspi.EditableText.set_text_contents(folder, locked)
    press('Exportieren', 'the undistorted-image dialog')
    failed = box_text(lambda t: t.startswith('Der Export der entzerrten Bilder'),
                      'the failed undistorted export', 60)
    log('told: ' + failed)
    screenshot(window_id('.', 10), '11-de-undistorted-failed.png')
    english_left(failed, 'the failed undistorted export')
    if 'konnte nicht geschrieben werden' not in failed or locked not in failed or \
            'Protokoll' in failed:
        fail('the failed undistorted export does not say which file and why: ' + failed)
    press('OK', 'the failed undistorted export')
    press('Schließen', 'the undistorted-image dialog')

    # The load dialog's refusals: at the browse, and at OK for frames gone meanwhile.
    load_window, dialog = open_load_dialog('Sequenz laden')
    def type_path(path):
        field = next(n for n in nodes(dialog) if n.get_role_name() == 'text' and
                     n.get_state_set().contains(Atspi.StateType.EDITABLE))
        click(field, 'the Path field')
        subprocess.run(['xdotool', 'key', 'ctrl+a', 'BackSpace'], check=True)
        subprocess.run(['xdotool', 'type', '--delay', '5', path], check=True)
        subprocess.run(['xdotool', 'key', 'Return'], check=True)
    type_path(os.path.abspath(os.path.join(out, 'empties', 'img0001.png')))
    refused = box_text(lambda t: 'enthält kein lesbares Bild' in t, 'the refusal', 10)
    log('told: ' + refused)
    screenshot(load_window, '11-de-load-refused.png')
    english_left(refused, 'the load dialog')
    type_path(os.path.abspath(os.path.join(out, 'vanish', 'img0001.png')))
    # A sequence found: the tracked project is not saved, so the program asks first.
    box_text(lambda t: 'Ihr Projekt speichern' in t, 'the question to save the project', 10)
    press('Nein', 'the question to save the project')
    ok = find(lambda n: n.get_name() == 'OK' and n.get_role_name() == 'push button' and enabled(n),
              'the enabled OK of the load dialog', 10)
    for name in os.listdir(os.path.join(out, 'vanish')):
        os.remove(os.path.join(out, 'vanish', name))
    click(ok, 'OK')
    refused = box_text(lambda t: t.startswith('Die Sequenz konnte nicht geladen werden'),
                       'the refusal at OK', 10)
    log('told: ' + refused)
    screenshot(load_window, '11-de-load-refused-at-ok.png')
    english_left(refused, 'the load dialog at OK')
    subprocess.run(['xdotool', 'key', 'Escape'], check=True)
    close_like_a_user(window)
    sys.exit(0)

if step == 'german-stop':
    # A longer shot numbered from 1, stopped: the export asks about the frames without a
    # solved camera, by the time bar's numbers, with buttons as wide as their German texts.
    start_tracking('Verfolgen')
    stop_some_way_in('Stopp', 'Tracking-Ergebnis:')
    result = box_text(lambda t: t.startswith('Tracking-Ergebnis:'), 'the result box', 120)
    log('result: ' + result)
    screenshot(window_id('.', 10), '11-de-stopped.png')
    english_left(result, 'the result box of a stopped run')
    press('OK', 'the result box')
    time.sleep(1)
    export_page = page('6. Export', 10)
    click(export_page, 'page "6. Export"')
    choose('Exportformat wählen', 'T', export_page, '"Textdatei"')
    click(reveal(named('Speichern', ['push button']), '"Speichern" button', export_page),
          '"Speichern"')
    question = box_text(lambda t: 'keine berechnete Kamera' in t or 'keinen berechneten' in t,
                        'the export question or refusal', 20)
    log('asked: ' + question)
    screenshot(window_id('.', 10), '11-de-export-question.png')
    english_left(question, 'the export question')
    if 'Bild 0 ist die Datei „img0001.png“' not in question and 'keinen berechneten' not in question:
        fail('the export question does not say how the frames are numbered: ' + question)
    buttons = sorted(n.get_name() for n in nodes(app()) if n.get_role_name() == 'push button' and
                     ('exportieren' in n.get_name() or n.get_name() == 'Abbrechen'))
    log('buttons: ' + ', '.join(buttons))
    press('Abbrechen' if 'Abbrechen' in buttons else 'OK', 'the export question')
    close_like_a_user(window)
    sys.exit(0)

if step == 'german-open':
    # A project cut in half, opened in German: the box says which file and why.
    text = box_text(lambda t: 'wurde abgeschnitten' in t or 'Projekt' in t and '.kpz' in t,
                    'the reason the project was not opened', 30)
    log('told: ' + text)
    screenshot(window_id('.', 10), '11-de-open-failed.png')
    english_left(text, 'the failed open')
    if 'half.kpz' not in text or 'die Datei wurde abgeschnitten' not in text:
        fail('the failed open does not say which file and why: ' + text)
    press('OK', 'the failed open')
    close_like_a_user(window)
    sys.exit(0)

# ---- a mask over the left wall before tracking; the same area on the right wall stays
# open, so features found there and none under the mask show that the mask kept them out.
# A small one: masking a third of the tracks leaves the sample's focal length loosely fixed.
WIDTH, HEIGHT = 640, 360  # the rendered frames
MASK = [(20, 60), (120, 60), (120, 180), (20, 180)]  # image pixels, clockwise

def pixel_row(path, x, y, w, h, columns=False):
    """(position along the strip, r, g, b) of a one-pixel strip of a screenshot; with
    columns, (column, r, g, b) of every pixel of the w x h area."""
    text = subprocess.run(['convert', path, '-crop', f'{w}x{h}+{x}+{y}', '+repage', '-depth',
                           '8', 'txt:-'], capture_output=True, text=True, check=True).stdout
    strip = []
    for line in text.splitlines()[1:]:
        m = re.match(r'(\d+),(\d+):\s*\((\d+),(\d+),(\d+)', line)
        if m:
            px, py, r, g, b = map(int, m.groups())
            strip.append((px if h == 1 or columns else py, r, g, b))
    return strip

def blue_lines(strip):
    """Centres of the runs of the viewer's frame-border blue along a strip."""
    centres, run = [], []
    for pos, r, g, b in strip + [(-1, 0, 0, 0)]:
        if b - max(r, g) > 40:
            run.append(pos)
        elif run:
            centres.append(sum(run) / len(run))
            run = []
    return centres

def image_frame(path, right, bottom):
    """The frame's rectangle (left, top, right, bottom) in window pixels: the blue border
    the image view draws around it, crossed by a row above the frame and a column right of
    it."""
    xs = blue_lines(pixel_row(path, 0, bottom // 8, right, 1))
    ys = blue_lines(pixel_row(path, right - 3, 0, 1, bottom))
    if len(xs) < 2 or len(ys) < 2:
        fail(f'the frame border is not where the image view draws it (columns {xs}, rows {ys})')
    return xs[0], ys[0], xs[-1], ys[-1]

def screen_point(frame, u, v):
    """The screen pixel of image pixel (u, v) in the frame's rectangle."""
    left, top, right, bottom = frame
    return (window_box.x + round(left + u * (right - left) / WIDTH),
            window_box.y + round(top + v * (bottom - top) / HEIGHT))

def click_image(frame, u, v, what):
    x, y = screen_point(frame, u, v)
    log(f'click {what} at {x},{y} (image {u},{v})')
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'sleep', '0.2', 'click', '1'],
                   check=True)
    time.sleep(0.3)

window_box = main.get_extents(Atspi.CoordType.SCREEN)
mask_page = page('3. Mask Edit', 30)
click(mask_page, 'page "3. Mask Edit"')
viewer_right = mask_page.get_extents(Atspi.CoordType.SCREEN).x - window_box.x - 4
viewer_bottom = window_box.height * 7 // 8
time.sleep(1)
frame = image_frame(screenshot(window, '0-mask-page.png'), viewer_right, viewer_bottom)
log(f'the frame on screen: {frame}')
click(reveal(named('New Mask', ['push button']), '"New Mask" button', mask_page), '"New Mask"')
for i, (u, v) in enumerate(MASK):
    click_image(frame, u, v, f'mask point {i + 1}')
click(find(named('Close Mask', ['push button']), '"Close Mask" button', 10), '"Close Mask"')
find(named('New Mask', ['push button']), '"New Mask" button after closing the mask', 10)
time.sleep(1)
screenshot(window, '0-mask.png')

tracking_page = start_tracking()

result = find(lambda n: n.get_name().startswith('Tracking result:'), '"Tracking result" box', 600)
text = result.get_name()
log('result: ' + ' '.join(text.split()))
box_window = window_id('.', 10)  # the newest window of the program: the box
screenshot(box_window, '2-result-box.png')
match = re.search(r'finished with quality ([0-9.]+)\s*%', text)
if not match:
    fail('the run found no camera path: ' + ' '.join(text.split()))
quality = float(match.group(1))
if quality < 50:
    fail(f'quality {quality} % is below 50 % for a clean rendered sequence')
ok = find(lambda n: n.get_name() == 'OK' and n.get_role_name() == 'push button', 'OK button', 10)
click(ok, 'OK of the result box')
deadline = time.time() + 10
while any(n.get_name().startswith('Tracking result:') for n in nodes(app())):
    if time.time() > deadline:
        fail('the result box stays open')
    time.sleep(0.5)

time.sleep(1)  # the views redraw after the box closed
image_view = screenshot(window, '1-image-view.png')
image_area, colours = viewer_area(image_view, viewer_right)
if colours < 64:
    fail(f'the viewer shows nothing in the image view ({colours} colours)')

# ---- the manual: F1 in the main window. With no desktop browser on this display the
# program shows it in its own help window, which closes again like any window.
# Without a window manager nothing gives the window the keyboard focus a click gives it
# on a desktop; a key shortcut needs it.
log('focus the main window and press F1 (the manual)')
subprocess.run(['xdotool', 'windowfocus', window, 'sleep', '0.3', 'key', '--clearmodifiers',
                'F1'], check=True)
help_window = window_id('^Kalvex Help$', 20)
if help_window == window:
    fail('the help window is the main window')
help_node = find(lambda n: n.get_role_name() in ('dialog', 'frame') and
                 n.get_name() == 'Kalvex Help', 'help window on the accessibility bus', 10)
def manual_text(node):
    count = Atspi.Text.get_character_count(node)
    return Atspi.Text.get_text(node, 0, count) if count > 0 else ''
manual = ''
deadline = time.time() + 10
while 'The six pages' not in manual:
    if time.time() > deadline:
        fail('the help window does not show the manual; it shows: ' +
             ' '.join(manual.split())[:300])
    for node in nodes(help_node):
        try:
            text = manual_text(node)
        except Exception:  # a node without text
            continue
        if len(text) > len(manual):
            manual = text
    time.sleep(0.5)
log(f'the help window shows the manual ({len(manual)} characters): '
    + ' '.join(manual.split())[:60] + '…')
screenshot(help_window, '7-help.png')
close_window(help_window)
deadline = time.time() + 10
while window_ids('^Kalvex Help$'):
    if time.time() > deadline:
        fail('the help window stays open after it was asked to close')
    time.sleep(0.3)
if not alive() or not main.get_state_set().contains(Atspi.StateType.SHOWING):
    fail('the main window went with the help window')
log('the help window closed; the main window stays')

def scene_view_shown():
    """Screenshot after the views redrew: the viewer's colours and whether it changed."""
    time.sleep(2)
    scene_area, colours = viewer_area(screenshot(window, '3-scene-view.png'), viewer_right)
    changed = differing(image_area, scene_area)
    log(f'{changed:.0f} viewer pixels differ between the image and the scene view')
    return colours, changed >= 5000

# ---- the export page: the camera path as text and COLLADA, the 2D tracks as ft2d
exports = os.path.abspath(os.path.join(out, 'exports'))
os.makedirs(exports, exist_ok=True)
export_page = page('6. Export', 10)
click(export_page, 'page "6. Export"')
choose('Choose export format', 'T', export_page, '"Text File"')
save_as(export_page, 'Save Text File', os.path.join(exports, 'camera.txt'))
choose('Choose export format', 'C', export_page, '"Collada"')
save_as(export_page, 'Save Collada File', os.path.join(exports, 'camera.dae'))
click(reveal(named('2D-Export'), '"2D-Export" button',
             export_page), '"2D-Export"')
choose('Choose export format', 'K', export_page, '"Kalvex Ft2d"')
save_as(export_page, 'Save Kalvex ft2d File', os.path.join(exports, 'tracks.ft2d'))

def check_exports():
    """The text export has a camera for every frame and the points; COLLADA, read by
    assimp, holds the same cameras and points; no 2D track point lies under the mask."""
    frames = len([f for f in os.listdir(os.path.join(out, 'frames')) if f.endswith('.png')])
    with open(os.path.join(exports, 'camera.txt')) as f:
        text = f.read()
    if not text.startswith('# Text export'):
        fail('camera.txt is not a text export: ' + text[:80])
    rows = [line.split() for line in text.splitlines() if line and not line.startswith('#')]
    cameras = [list(map(float, r)) for r in rows if len(r) == 16]
    points = [r for r in rows if len(r) == 3]
    if len(cameras) != frames or not points:
        fail(f'camera.txt holds {len(cameras)} cameras for {frames} frames and '
             f'{len(points)} points')
    log(f'camera.txt: {len(cameras)} cameras, {len(points)} points, focal '
        f'{cameras[0][12]:.4f} mm')

    dae = os.path.join(exports, 'camera.dae')
    info = subprocess.run(['assimp', 'info', dae], capture_output=True, text=True)
    summary = dict(re.findall(r'^(Cameras|Animations|Nodes):\s+(\d+)', info.stdout, re.M))
    log(f'assimp info camera.dae: exit {info.returncode}, {summary}')
    if info.returncode != 0 or summary.get('Cameras') != '1' or summary.get('Animations') != '1':
        fail('assimp does not read camera.dae as one animated camera: ' + info.stdout[-400:])
    with open(dae) as f:
        collada = f.read()
    def array(name):
        m = re.search(f'id="Camera-{name}-output-array">([^<]*)<', collada)
        return list(map(float, m.group(1).split())) if m else []
    translate, xfov = array('translate'), array('xfov')
    if len(translate) != 3 * frames or len(xfov) != frames:
        fail(f'camera.dae keys {len(translate) // 3} positions and {len(xfov)} fields of view '
             f'for {frames} frames')
    # COLLADA is y up, the camera looking down -z: y and z turn over; the camera's keys are
    # in its frame node, turned by -90 degrees about X, where the world's (x, -y, -z) is
    # (x, z, -y).
    worst = max(max(abs(translate[3 * i] - c[9]), abs(translate[3 * i + 1] - c[11]),
                    abs(translate[3 * i + 2] + c[10]), abs(xfov[i] - c[13]))
                for i, c in enumerate(cameras))
    cloud = len(re.findall(r'<node id="auto_\d+"', collada))
    log(f'camera.dae against camera.txt: largest difference {worst:.2g}, {cloud} points')
    if worst > 1e-5 or cloud != len(points):
        fail('camera.dae and camera.txt differ')

    def inside(u, v, corners, margin):
        (u0, v0), (u1, v1) = corners[0], corners[2]
        return u0 + margin < u < u1 - margin and v0 + margin < v < v1 - margin
    mirror = [(WIDTH - u, v) for u, v in MASK]
    mirror = [mirror[1], mirror[0], mirror[3], mirror[2]]  # left to right again
    under, opposite, total = [], 0, 0
    with open(os.path.join(exports, 'tracks.ft2d')) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5:
                continue
            u, v, frame_index = float(fields[1]), float(fields[2]), int(fields[4])
            total += 1
            if inside(u, v, MASK, 2):
                under.append(f'frame {frame_index}: {u:.1f},{v:.1f}')
            if inside(u, v, mirror, 2):
                opposite += 1
    log(f'tracks.ft2d: {total} track points, {len(under)} under the mask, {opposite} in the '
        'same area on the other side')
    if under:
        fail('features under the mask: ' + '; '.join(under[:10]))
    if opposite < 20:
        fail('too few features on the unmasked side to tell what the mask did')

check_exports()

# A place nothing can be written to, not even by root: the page must say so.
answer_save_dialog(export_page, 'Save Kalvex ft2d File', '/proc/kalvex-tracks.ft2d')
failed = find(lambda n: n.get_name().startswith('Export failed'), '"Export failed" box', 20)
log('told: ' + ' '.join(failed.get_name().split()))
click(find(named('OK', ['push button']), 'OK of the "Export failed" box', 10), 'OK')

click(page('5. Test Scene', 10), 'page "5. Test Scene"')
colours, switched = scene_view_shown()
if not switched:
    # The page did not switch the view: the view toggle's shortcut, as a user would.
    log('the page left the viewer in the image view; Ctrl+V (the view toggle)')
    subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+v'], check=True)
    colours, switched = scene_view_shown()
    if not switched:
        fail('missing: neither the page "5. Test Scene" nor the view toggle (Ctrl+V) switches '
             'the viewer to the scene view')
if colours < 16:
    fail(f'the viewer shows nothing in the scene view ({colours} colours)')

# ---- a box on the floor: back in the image view, the 3D points on the floor of the first
# frame are selected with a rectangle and a box is added from them, as a user checks a
# solve; the box must show over the frame.
scene_page = page('5. Test Scene', 10)
log('Ctrl+V (the view toggle) back to the image view')
subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+v'], check=True)
time.sleep(2)
before = screenshot(window, '4-test-scene-image.png')
before_area, _ = viewer_area(before, viewer_right)
if differing(before_area, os.path.join(out, '3-scene-view-viewer.png')) < 5000:
    fail('the view toggle (Ctrl+V) leaves the viewer in the scene view')
frame = image_frame(before, viewer_right, viewer_bottom)
FLOOR = [(230, 230), (560, 330)]  # image pixels: corners of the selection rectangle
(x0, y0), (x1, y1) = (screen_point(frame, u, v) for u, v in FLOOR)
log(f'select the floor points from {x0},{y0} to {x1},{y1}')
subprocess.run(['xdotool', 'mousemove', str(x0), str(y0), 'sleep', '0.2', 'mousedown', '1',
                'sleep', '0.2', 'mousemove', str((x0 + x1) // 2), str((y0 + y1) // 2),
                'sleep', '0.2', 'mousemove', str(x1), str(y1), 'sleep', '0.2', 'mouseup', '1'],
               check=True)
time.sleep(1)
click(reveal(named('Add Object'), '"Add Object" button', scene_page), '"Add Object"')
time.sleep(1)
# The menu lists Cone, Box, Plane, Mesh, Textured Mesh; the second with the keyboard (Qt's
# popup menus do not show their items on the accessibility bus).
log('"Box" from the menu')
subprocess.run(['xdotool', 'key', 'Down', 'Down', 'Return'], check=True)
time.sleep(2)
box_area, _ = viewer_area(screenshot(window, '4-test-scene-box.png'), viewer_right)
changed = differing(before_area, box_area)
log(f'{changed:.0f} viewer pixels changed with the box')
if changed < 2000:
    fail('the added box does not show over the frame')

# ---- the time bar: a track selected in the image view on the tracking page, then the time
# bar dragged higher by its splitter handle, as a user makes room for the track's curves.
def timebar_and_handle():
    """The time bar (the splitter's part under the viewer that holds the current frame's
    field), the splitter handle above it and the current frame's field."""
    field = find(lambda n: n.get_role_name() == 'spin button' and
                 n.get_description() == 'Current frame', 'the time bar\'s current frame field',
                 10)
    bar = field
    while bar.get_parent() is not None and bar.get_parent().get_role_name() != 'split pane':
        bar = bar.get_parent()
    splitter = bar.get_parent()
    if splitter is None:
        fail('the time bar is not in a splitter under the viewer')
    top = bar.get_extents(Atspi.CoordType.SCREEN).y
    parts = [splitter.get_child_at_index(i) for i in range(splitter.get_child_count())]
    handles = [p for p in parts if p.get_role_name() not in ('filler', 'panel', 'frame') and
               p.get_extents(Atspi.CoordType.SCREEN).y < top]
    if not handles:
        fail('no splitter handle above the time bar; the splitter holds: ' +
             ', '.join(p.get_role_name() for p in parts))
    return bar, max(handles, key=lambda h: h.get_extents(Atspi.CoordType.SCREEN).y), field

def curve_columns(path, box):
    """The number of columns of the time bar's part of a window screenshot that hold the
    pure green of a selected feature's y curve; nothing else in the time bar has it (the
    x curve's red is also the current frame's and the key frames' marks)."""
    return len({x for x, r, g, b in pixel_row(path, box.x - window_box.x, box.y - window_box.y,
                                              box.width, box.height, columns=True)
                if g > 200 and r < 80 and b < 80})

tracking_page = page('4. Tracking', 10)
click(tracking_page, 'page "4. Tracking"')
time.sleep(1)
bar, handle, field = timebar_and_handle()
compact = bar.get_extents(Atspi.CoordType.SCREEN)
current = round(Atspi.Value.get_current_value(field))
before = screenshot(window, '8-timebar-compact.png')
frame = image_frame(before, viewer_right, compact.y - window_box.y - 8)
# A feature of the current frame far from the others, so that the click picks one track,
# in the upper half, away from the box on the floor, on a track of ten frames or more.
with open(os.path.join(exports, 'tracks.ft2d')) as f:
    rows = [r for r in (line.split() for line in f) if len(r) >= 5]
lengths = {}
for r in rows:
    lengths[r[0]] = lengths.get(r[0], 0) + 1
shown = [(float(r[1]), float(r[2])) for r in rows if int(r[4]) == current]
candidates = [(float(r[1]), float(r[2])) for r in rows if int(r[4]) == current and
              lengths[r[0]] >= 10 and 40 < float(r[1]) < WIDTH - 40 and
              40 < float(r[2]) < HEIGHT / 2]
if not candidates:
    fail(f'no feature of frame {current} in the upper half on a track of ten frames')
u, v = max(candidates, key=lambda p: min((math.dist(p, q) for q in shown if q != p),
                                          default=WIDTH))
click_image(frame, u, v, f'the tracked feature of frame {current}')
time.sleep(1)
selected_area, _ = viewer_area(screenshot(window, '8-track-selected.png'), viewer_right)
changed = differing(viewer_area(before, viewer_right)[0], selected_area)
log(f'{changed:.0f} viewer pixels changed with the selection')
if changed < 50:
    fail('a click on a tracked feature selects nothing (the viewer stays as it was)')

handle_box = handle.get_extents(Atspi.CoordType.SCREEN)
x, y = handle_box.x + handle_box.width // 2, handle_box.y + handle_box.height // 2
log(f'drag the splitter handle at {x},{y} up by 200 pixels')
subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'sleep', '0.2', 'mousedown', '1',
                'sleep', '0.2', 'mousemove', str(x), str(y - 100), 'sleep', '0.2',
                'mousemove', str(x), str(y - 200), 'sleep', '0.2', 'mouseup', '1'], check=True)
deadline = time.time() + 10
while True:
    enlarged = timebar_and_handle()[0].get_extents(Atspi.CoordType.SCREEN)
    if enlarged.height >= compact.height + 150:
        break
    if time.time() > deadline:
        fail(f'the time bar stays {enlarged.height} pixels high after its handle was dragged '
             f'200 pixels up (it was {compact.height})')
    time.sleep(0.3)
log(f'the time bar is {enlarged.height} pixels high (was {compact.height})')
# The next start shows it as high.
with open(os.path.join(out, 'config', 'TORBANE GmbH', 'Kalvex.ini')) as f:
    kept = re.search(r'^TimebarHeight=(\d+)', f.read(), re.M)
if not kept or int(kept.group(1)) != enlarged.height:
    fail('the settings do not keep the time bar\'s height: ' +
         (kept.group(0) if kept else 'no TimebarHeight'))
time.sleep(1)
curves = screenshot(window, '8-timebar-curves.png')
green = curve_columns(curves, enlarged)
log(f'the enlarged time bar: {green} columns with the selected track\'s y curve')
if green < 20:
    fail('the enlarged time bar draws no curve of the selected track')

# ---- the user's file actions: a text file typed into the load dialog is refused and the
# shot stays; Save As names the project in the title (the step 'project' opens it again).
title, images = main.get_name(), status_images()
readme = os.path.abspath(os.path.join(out, 'readme.txt'))
with open(readme, 'w') as f:
    f.write('hello\n')
# Ctrl+L is the shortcut of the page's Load Sequence button: it works while the page shows.
click(page('1. Sequence', 10), 'page "1. Sequence"')
time.sleep(1)
shown, _ = viewer_area(screenshot(window, '10-sequence-page.png'), viewer_right)
load_window, dialog = open_load_dialog('Load Sequence')
path_field = next((n for n in nodes(dialog) if n.get_role_name() == 'text' and
                   n.get_state_set().contains(Atspi.StateType.EDITABLE)), None)
if path_field is None:
    fail('the load dialog has no Path field to type in')
click(path_field, 'the Path field')
# Typed, not set over the bus: the dialog takes what the user edited.
subprocess.run(['xdotool', 'type', '--delay', '5', readme], check=True)
subprocess.run(['xdotool', 'key', 'Return'], check=True)
refusal = '"readme.txt" gives no frame that can be read'
told = find(lambda n: refusal in n.get_name(), f'the preview saying {refusal}', 10)
log('told: ' + ' '.join(told.get_name().split()))
ok = next((n for n in nodes(dialog) if n.get_name() == 'OK' and
           n.get_role_name() == 'push button'), None)
if ok is None or enabled(ok):
    fail('OK of the load dialog is ' + ('missing' if ok is None else 'enabled') +
         ' after the refusal')
screenshot(load_window, '10-load-refused.png')
subprocess.run(['xdotool', 'key', 'Escape'], check=True)
deadline = time.time() + 10
while window_ids('^Load Sequence$'):
    if time.time() > deadline:
        fail('the load dialog stays open after Escape')
    time.sleep(0.3)
time.sleep(1)
after, _ = viewer_area(screenshot(window, '10-load-cancelled.png'), viewer_right)
changed = differing(shown, after)
log(f'after Cancel: "{main.get_name()}", {status_images()} images, {changed:.0f} viewer pixels '
    'changed')
if main.get_name() != title or status_images() != images:
    fail(f'the refused file changed the window: "{main.get_name()}" with {status_images()} '
         f'images (was "{title}" with {images})')
if changed > 2000:
    fail('the frame shown before the refused file has gone from the viewer')

project = os.path.abspath(os.path.join(out, 'mask.kpz'))
click(find(lambda n: n.get_description() == 'Save Project As' and enabled(n),
           'the enabled "Save Project As" button', 10), '"Save Project As"')
fill_save_dialog('Save As...', project)
wait_for_file('Save As...', project)
titled('mask.kpz - Kalvex 1.', 'after Save As')

close_like_a_user(window)
PY
}

# finish <pid> <name>: waits for the program to end by itself; its exit code.
finish() {
  local i
  for i in $(seq 1 120); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "gui smoke: FAILED: $2 did not end; stopped"
    kill "$1"
  fi
  wait "$1"
}

# run <step> <log> <kalvex arguments...>: kalvex driven through the step; its exit code must
# be 0. A failed step stops the program at once.
run() {
  local step=$1 log=$2 pid code
  shift 2
  "$kalvex" "$@" >"$out/$log" 2>&1 &
  pid=$!
  if drive "$step" "$pid" | tee -a "$out/driver.log"; then
    finish "$pid" kalvex
    code=$?
  else
    kill "$pid" 2>/dev/null
    wait "$pid"
    return 1
  fi
  if [ "$code" != 0 ]; then
    echo "gui smoke: FAILED: kalvex $step ended with code $code; its output:"
    tail -n 30 "$out/$log"
    return 1
  fi
}

# The accessibility bus first: a program registers with it only when it is there at start.
"$python" -c "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi; Atspi.get_desktop(0)"

status=0
run usage usage.log -h || status=1
run track kalvex.log "$out/frames/img####.png" || status=1
# The project the step 'track' saved, given on the command line.
[ -f "$out/mask.kpz" ] && { run project kalvex-project.log "$out/mask.kpz" || status=1; }
# The same project with its frame folder renamed: its "Path" names a folder that is not there.
if [ -f "$out/mask.kpz" ]; then
  sed 's|^\(\tPath ".*\)/frames"$|\1/frames-moved"|' "$out/mask.kpz" >"$out/missing.kpz"
  if grep -q 'frames-moved"$' "$out/missing.kpz"; then
    run missing kalvex-missing.log "$out/missing.kpz" || status=1
  else
    echo "gui smoke: FAILED: mask.kpz names no frame folder to rename"
    status=1
  fi
fi
run odd kalvex-odd.log "$out/odd/img####.png" || status=1
# The split shot tracked, saved and refined; the saved project reopened and refined.
run split kalvex-split.log "$out/split/img####.png" || status=1
[ -f "$out/split.kpz" ] && { run split-reopened kalvex-split-reopened.log "$out/split.kpz" ||
  status=1; }
run travelling kalvex-travelling.log "$out/travelling/img####.png" || status=1
run travelling-stop kalvex-travelling-stop.log "$out/travelling/img####.png" || status=1
run stop kalvex-stop.log "$out/long/img####.png" || status=1
run damaged kalvex-damaged.log "$out/damaged/img####.png" || status=1
# The window in German, with settings of its own.
mkdir -p "$out/config-de/TORBANE GmbH"
printf '[UpdateSettings]\nAutomaticallyCheckForUpdates=false\n[Language_Settings]\nUI_Language=2\n' \
  >"$out/config-de/TORBANE GmbH/Kalvex.ini"
XDG_CONFIG_HOME="$PWD/$out/config-de" run german kalvex-german.log "$out/de/img####.png" ||
  status=1
XDG_CONFIG_HOME="$PWD/$out/config-de" run german-stop kalvex-german-stop.log \
  "$out/long-de/img####.png" || status=1
if [ -f "$out/mask.kpz" ]; then
  head -c $(($(stat -c %s "$out/mask.kpz") / 2)) "$out/mask.kpz" >"$out/half.kpz"
  XDG_CONFIG_HOME="$PWD/$out/config-de" run german-open kalvex-german-open.log "$out/half.kpz" ||
    status=1
fi
chattr -i "$out/locked" 2>/dev/null
if grep -q "runtime error\|Sanitizer\|QObject::connect:" "$out"/*.log; then
  echo "gui smoke: FAILED: kalvex reported:"
  grep -A5 "runtime error\|Sanitizer\|QObject::connect:" "$out"/*.log | head -n 40
  status=1
fi
[ $status = 0 ] && echo "gui smoke: passed; screenshots in $out"
exit $status
