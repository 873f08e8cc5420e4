# Sourced: without a display, starts a private Xvfb for the rest of the
# calling script, exports DISPLAY, and stops the server when the script exits.
# -noreset: otherwise the server resets each time its last client leaves,
# and a test connecting just then has its connection closed under it (the
# tests open and close connections all the time, two at once).
if [[ -z "${DISPLAY:-}" ]]; then
    exec 3< <(Xvfb -noreset -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
fi
