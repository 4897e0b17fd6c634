# Sourced by the whole-process benchmarks (live.sh, startup.sh): a scratch
# folder `work` for the run's state and the user's folders, and a virtual
# display of Xvfb's own choosing that does not reset between programs
# (DISPLAY set once it answers; `screen` chooses its size). `cleanup_more`
# (optional) runs at exit first.
work=$(mktemp -d)
Xvfb -displayfd 3 -noreset -screen 0 "${screen:-1024x768x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
xvfb=$!
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
cleanup() {
  declare -F cleanup_more >/dev/null && cleanup_more
  "$build/bin/usblab-board" stop >/dev/null 2>&1 || true
  kill $xvfb 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do
  [ -s "$work/display" ] && export DISPLAY=":$(head -1 "$work/display")" &&
    xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
